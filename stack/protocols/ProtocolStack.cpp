/*
 * Builds the network, transport and optional driver, connects them, and leads window messages and
 * clock ticks into them. Such work runs inside an Entry, which counts nesting in depth_. Packets
 * to the local host wait in local_ until the outermost Entry ends and then go to the transport.
 * The RPC and TFTP objects are held by raw pointer and freed by the teardown methods.
 */
#include "protocols/ProtocolStack.h"

#include <chrono>

#include "protocols/Network.h"
#include "protocols/Packet.h"
#include "protocols/Rpc.h"
#include "protocols/Tftp.h"
#include "protocols/Transport.h"
#include "runtime/ReferenceClock.h"
#include "runtime/Runtime.h"
#include "trace/Trace.h"

namespace tkv::proto {

ProtocolStack::ProtocolStack(tkv::Runtime& runtime, tkv::ReferenceClock& clock, DriverLibrary* driver,
                             WindowSink& windows, StackOptions options, TftpUi* ui, TftpFiles* files)
    : runtime_(runtime), clock_(clock), windows_(windows), options_(std::move(options)), ui_(ui), files_(files) {
    // The transport needs the network's pointer when it is built, so the link back is set
    // afterwards.
    network_ = std::make_unique<LnpNetwork>(*this, options_.ownAddress);
    for (std::uint16_t address : options_.alsoOwn) network_->AddOwnAddress(address);
    transport_ = std::make_unique<LtpTransport>(*this, network_.get());
    network_->SetTransport(transport_.get());
    if (driver) {
        tkvDriverOwned_ = std::make_unique<TkvDriver>(*this, *driver);
        tkvDriver_ = tkvDriverOwned_.get();
        tkvDriver_->SetNetwork(network_.get());
    }
    // Driver id 1 is the one TkvDriver registers. Without a driver the route is found but
    // FindDriver returns null, so a send comes back as not delivered.
    for (std::uint16_t destination : options_.routes) network_->AddRoute(destination, 1);
}

// The RPC and TFTP objects go while the layers still exist. The network goes last because the
// driver and the transport were both given its pointer.
ProtocolStack::~ProtocolStack() {
    TeardownTftp();
    TeardownRpc();
    for (Packet* packet : local_) delete packet;
    local_.clear();
    tkvDriverOwned_.reset();
    tkvDriver_ = nullptr;
    transport_.reset();
    network_.reset();
}

tkv::Tracer& ProtocolStack::tracer() const { return runtime_.tracer(); }

std::uint32_t ProtocolStack::TickCount() const {
    if (options_.tickCount) return options_.tickCount();
    using namespace std::chrono;
    // The 32-bit count wraps to 0 after 2^32 ms, about 49.7 days.
    return static_cast<std::uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

ProtocolStack::Entry::Entry(ProtocolStack& stack) : stack_(stack) { ++stack_.depth_; }

ProtocolStack::Entry::~Entry() {
    // Drains while depth_ is still 1, so an Entry opened by a handler during the drain reaches
    // depth 2 and does not start another one.
    if (stack_.depth_ == 1 && !stack_.draining_) stack_.DrainLocal();
    --stack_.depth_;
}

void ProtocolStack::DrainLocal() {
    draining_ = true;
    while (!local_.empty()) {
        Packet* packet = local_.front();
        // Removed before it is handled; packets queued meanwhile join the back and are taken by
        // this same loop.
        local_.pop_front();
        // Goes straight to the transport: the network's Notify would try to forward address 127
        // unless it had been added as an own address.
        if (transport_)
            transport_->Notify(packet);
        else
            delete packet;
    }
    draining_ = false;
}

void ProtocolStack::TurnAround(Packet* packet) {
    local_.push_back(packet);
    if (depth_ == 0) Entry entry(*this);  // sent from outside any entry: handle it now
}

std::intptr_t ProtocolStack::OnDriverPacket(std::uintptr_t wParam, std::intptr_t lParam) {
    // wParam is the frame length, 1 to 600, and lParam the address of its bytes. They are copied
    // below, so the caller's buffer need only last for this call.
    if (!started_ || wParam == 0 || wParam > kMaxPacketSize || lParam == 0) return 0;
    Entry entry(*this);
    Packet* packet =
        Packet::Received(reinterpret_cast<const std::uint8_t*>(lParam), static_cast<std::uint16_t>(wParam));
    network_->Notify(packet);
    windows_.PostClientStatus(0, 0);
    return 1;
}

std::intptr_t ProtocolStack::OnDriverStatus(std::uintptr_t wParam, std::intptr_t lParam) {
    Entry entry(*this);
    switch (wParam) {
        case 0: windows_.PostClientStatus(77, lParam); break;
        case 1:
        case 2:
            // lParam brings back the id that TkvDriver::Send gave to the library.
            if (tkvDriver_) tkvDriver_->PacketStatus(wParam == 1, static_cast<std::uint32_t>(lParam));
            break;
        default: tracer().TraceMessage("Unknown OnDriverStatus", kTraceNormal); break;
    }
    return 0;
}

void ProtocolStack::TickStep() {
    Entry entry(*this);
    clock_.TickStep();
}

void ProtocolStack::Purge() {
    // Local packets sent in answer to these statuses are handled before Purge returns.
    Entry entry(*this);
    if (tkvDriver_) tkvDriver_->Purge();
}

Network* ProtocolStack::FindNetwork(const std::string& name) const {
    return network_ && network_->name() == name ? network_.get() : nullptr;
}

Transport* ProtocolStack::FindTransport(const std::string& name) const {
    return transport_ && transport_->name() == name ? transport_.get() : nullptr;
}

Driver* ProtocolStack::FindDriver(std::uint32_t id) const {
    for (Driver* driver : drivers_)
        if (driver->id() == id) return driver;
    return nullptr;
}

RpcBind& ProtocolStack::EnsureRpcBind() {
    if (!rpcBind_) rpcBind_ = new RpcBind(*this);
    return *rpcBind_;
}

void ProtocolStack::TeardownRpc() {
    // The loop walks the list while deleting, so a client's destructor must not take itself out of
    // clients_; the same holds for the servers.
    for (RpcClient* client : clients_) delete client;
    clients_.clear();
    for (RpcServer* server : servers_) delete server;
    servers_.clear();
    delete rpcBind_;
    rpcBind_ = nullptr;
}

void ProtocolStack::StartTftpServer() {
    Entry entry(*this);
    // A repeated call keeps the existing server.
    if (!ftpServer_) ftpServer_ = new FtpParent(*this);
}

void ProtocolStack::TeardownTftp() {
    // A transfer's end is reported to the client window even at termination.
    delete clientTransfer_;
    clientTransfer_ = nullptr;
    delete serverTransfer_;
    serverTransfer_ = nullptr;
    delete ftpServer_;
    ftpServer_ = nullptr;
}

std::intptr_t ProtocolStack::OnCommMessage(std::uintptr_t wParam, std::intptr_t lParam) {
    if (wParam != 2) return 0;  // the core window handles its other commands itself
    Entry entry(*this);
    FtpClient*& slot = lParam == 0 ? clientTransfer_ : serverTransfer_;
    FtpClient* transfer = slot;
    // The slot is a reference to the member and is cleared first, so code run by the destructor
    // finds it empty and a repeated message deletes only null.
    slot = nullptr;
    delete transfer;
    return 0;
}

}  // namespace tkv::proto
