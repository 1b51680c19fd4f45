// One stack's protocol state: its network, transport and driver, its RPC clients and servers,
// the port lookup, the transaction-id counter and the TFTP transfers. Everything that would be
// process-wide lives here, so two stacks can run back to back in one process.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "protocols/StackPorts.h"

namespace tkv {
class Runtime;
class ReferenceClock;
class Tracer;
}  // namespace tkv

namespace tkv::proto {

class Packet;
class Network;
class LnpNetwork;
class Transport;
class LtpTransport;
class Driver;
class TkvDriver;
class RpcClient;
class RpcServer;
class RpcBind;
class TftpUi;
class TftpFiles;
class FtpClient;
class FtpParent;

struct StackOptions {
    // The own network address: 3, or 4 over a Remote connection; 1 when playing the machine. The
    // port lookup's answers start with it ("3.0.lo.hi", "4.0.lo.hi").
    std::uint16_t ownAddress = 3;
    // Further destinations this node takes up as its own (the machine's node answers for the
    // ESS, IOT and UI addresses alike); empty: only ownAddress. Frames it sends carry ownAddress.
    std::vector<std::uint16_t> alsoOwn;
    // Destinations routed to driver 1, in the order they are added (the table reads newest first).
    std::vector<std::uint16_t> routes{1, 0, 2};
    // The millisecond tick count that traces carry.
    std::function<std::uint32_t()> tickCount;
};

class ProtocolStack {
public:
    // `driver` may be null (Stand Alone: no driver binding, the routes still exist). `ui` and
    // `files` serve TFTP and may be null when it is not used.
    ProtocolStack(tkv::Runtime& runtime, tkv::ReferenceClock& clock, DriverLibrary* driver, WindowSink& windows,
                  StackOptions options, TftpUi* ui = nullptr, TftpFiles* files = nullptr);
    // Termination: every object is deleted and nothing is reported.
    ~ProtocolStack();
    ProtocolStack(const ProtocolStack&) = delete;
    ProtocolStack& operator=(const ProtocolStack&) = delete;

    // Marks one entry into the runtime. Local-host packets sent meanwhile are queued and handled
    // when the outermost entry ends, one after another, never by recursion. Every public entry of
    // the stack opens one; the caller holds the stack's lock around it.
    class Entry {
    public:
        explicit Entry(ProtocolStack& stack);
        ~Entry();
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;

    private:
        ProtocolStack& stack_;
    };

    // Core window handlers.
    std::intptr_t OnDriverPacket(std::uintptr_t wParam, std::intptr_t lParam);
    std::intptr_t OnDriverStatus(std::uintptr_t wParam, std::intptr_t lParam);
    // TKV_COMM_MESSAGE with wParam 2: deletes the finished client (lParam 0) or server-side
    // transfer.
    std::intptr_t OnCommMessage(std::uintptr_t wParam, std::intptr_t lParam);
    // One step of the reference clock, as an entry.
    void TickStep();
    // Reports every packet in flight in the driver binding as not delivered.
    void Purge();

    void SetStarted(bool started) { started_ = started; }
    bool started() const { return started_; }

    tkv::Runtime& runtime() const { return runtime_; }
    tkv::ReferenceClock& clock() const { return clock_; }
    tkv::Tracer& tracer() const;
    WindowSink& windows() const { return windows_; }
    const StackOptions& options() const { return options_; }
    std::uint32_t TickCount() const;

    LnpNetwork* network() const { return network_.get(); }
    LtpTransport* transport() const { return transport_.get(); }
    TkvDriver* driver() const { return tkvDriver_; }
    // The network and transport found by name ("Lnp", "Ltp"), or null.
    Network* FindNetwork(const std::string& name) const;
    Transport* FindTransport(const std::string& name) const;
    Driver* FindDriver(std::uint32_t id) const;

    // Local-host turn-around: the flattened packet reaches the transport's Notify once the
    // outermost entry ends.
    void TurnAround(Packet* packet);

    // --- RPC (the transaction-id counter, the client, server and lookup lists) ---
    std::uint32_t NextXid() { return xid_++; }
    void SetXid(std::uint32_t value) { xid_ = value; }
    std::list<RpcClient*>& clients() { return clients_; }
    std::list<RpcServer*>& servers() { return servers_; }
    RpcBind* rpcBind() const { return rpcBind_; }
    RpcBind& EnsureRpcBind();

    // --- TFTP ---
    TftpUi* tftpUi() const { return ui_; }
    TftpFiles* tftpFiles() const { return files_; }
    FtpClient*& clientTransfer() { return clientTransfer_; }
    FtpClient*& serverTransfer() { return serverTransfer_; }
    FtpParent* ftpServer() const { return ftpServer_; }
    // Creates the TFTP server on port 69 (start-up).
    void StartTftpServer();

private:
    friend class Driver;
    friend class Entry;
    void DrainLocal();
    // Deletes the RPC clients, servers and the port lookup, reporting nothing.
    void TeardownRpc();
    // Deletes the TFTP transfers and server, reporting nothing.
    void TeardownTftp();

    tkv::Runtime& runtime_;
    tkv::ReferenceClock& clock_;
    WindowSink& windows_;
    StackOptions options_;
    TftpUi* ui_;
    TftpFiles* files_;
    bool started_ = false;
    int depth_ = 0;
    bool draining_ = false;
    std::deque<Packet*> local_;

    std::list<Driver*> drivers_;  // newest first
    std::unique_ptr<LnpNetwork> network_;
    std::unique_ptr<LtpTransport> transport_;
    std::unique_ptr<TkvDriver> tkvDriverOwned_;
    TkvDriver* tkvDriver_ = nullptr;

    std::uint32_t xid_ = 0;
    std::list<RpcClient*> clients_;
    std::list<RpcServer*> servers_;
    RpcBind* rpcBind_ = nullptr;

    FtpClient* clientTransfer_ = nullptr;
    FtpClient* serverTransfer_ = nullptr;
    FtpParent* ftpServer_ = nullptr;
};

}  // namespace tkv::proto
