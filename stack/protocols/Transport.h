// The transport layer (LTP): ports, endpoints, fragmentation and reassembly.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "protocols/Packet.h"
#include "runtime/Channel.h"
#include "runtime/ReactiveTask.h"

namespace tkv::proto {

class ProtocolStack;
class Network;

inline constexpr std::uint16_t kFirstAutomaticPort = 4096;
inline constexpr std::uint16_t kLtpMaxPayload = kMaxPacketSize - kLnpHeaderLength - kLtpHeaderLength;
inline constexpr std::uint16_t kLtpQueueDepth = 40;
inline constexpr std::uint8_t kLtpPacketMore = 1;
inline constexpr std::uint8_t kLtpPacketLast = 4;
// How long an incomplete reassembly is kept before it is dropped.
inline constexpr std::uint32_t kReassemblyAgeMs = 30000;

class TransportEndpoint {
public:
    enum State { New = 0, Bound = 1, Unbound = 2 };
    virtual ~TransportEndpoint() = default;

    // From the user: the endpoint owns the packet and returns it on the user's status channel.
    virtual void Send(Packet* packet) = 0;
    // From the transport: a received packet for this endpoint's port.
    virtual void Notify(Packet* packet) = 0;
    // From the transport: the transmit status of one of this endpoint's packets.
    virtual void Status(Packet* packet) = 0;
    virtual std::uint32_t TxCount() const = 0;
    virtual std::uint32_t TxDepth() const = 0;
    virtual void Bind(std::uint16_t port) {
        state_ = Bound;
        port_ = port;
    }
    virtual void Unbind() { state_ = Unbound; }

    std::uint16_t port() const { return port_; }
    State state() const { return state_; }

protected:
    std::uint16_t port_ = 0;
    State state_ = New;
};

class Transport {
public:
    Transport(ProtocolStack& stack, std::string name, Network* network);
    virtual ~Transport();
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    virtual void Send(Packet* packet) = 0;
    virtual void Notify(Packet* packet) = 0;
    virtual void Status(Packet* packet) = 0;
    // `ignored` is accepted for the callers' sake (they all pass 5000).
    virtual TransportEndpoint* CreateEndpoint(Channel* receive, Channel* status, int version, int ignored,
                                              int priority) = 0;

    // Binds to `port`, or to the next automatic port when 0; returns the port, 0 on failure.
    std::uint16_t Bind(TransportEndpoint* endpoint, std::uint16_t port);
    void Unbind(TransportEndpoint* endpoint);
    // Removes the endpoint from the list and deletes it.
    void Close(TransportEndpoint* endpoint);
    std::uint16_t NetworkOverhead() const;

    const std::string& name() const { return name_; }
    Network* network() const { return network_; }
    std::uint16_t nextAutomaticPort() const { return nextPort_; }

protected:
    TransportEndpoint* FindByPort(std::uint16_t port) const;
    bool Holds(const TransportEndpoint* endpoint) const;

    ProtocolStack& stack_;
    std::string name_;
    Network* network_;
    std::uint16_t nextPort_ = kFirstAutomaticPort;
    std::list<TransportEndpoint*> endpoints_;
};

class LtpTransport : public Transport {
public:
    LtpTransport(ProtocolStack& stack, Network* network);
    void Send(Packet* packet) override;
    void Notify(Packet* packet) override;
    void Status(Packet* packet) override;
    TransportEndpoint* CreateEndpoint(Channel* receive, Channel* status, int version, int ignored,
                                      int priority) override;
};

class LtpEndpointV2 : public tkv::ReactiveTask, public TransportEndpoint {
public:
    LtpEndpointV2(ProtocolStack& stack, Transport& transport, Channel* receive, Channel* status, int priority);
    ~LtpEndpointV2() override;

    void Send(Packet* packet) override;
    void Notify(Packet* packet) override;
    void Status(Packet* packet) override;
    std::uint32_t TxCount() const override { return txChannel_->count(); }
    std::uint32_t TxDepth() const override { return kLtpQueueDepth; }
    void Bind(std::uint16_t port) override;
    void Unbind() override;
    int React(int eventIndex, int value) override;

    bool busy() const { return busy_; }
    std::uint16_t nextMessageId() const { return nextMessageId_; }
    std::size_t reassemblies() const { return reassembly_.size(); }

private:
    struct Reassembly {
        std::uint16_t address;
        std::uint16_t port;
        std::uint16_t messageId;
        std::uint16_t nextFragment;
        std::uint64_t startedMs;
        std::uint32_t bytes;
        std::list<Packet*> fragments;
    };
    void TransmitNext();
    void SendMessage(Packet* message);
    void Receive(Packet* packet);
    void DropReassembly(std::list<Reassembly>::iterator entry);
    void AgeReassemblies();
    void ToUserStatus(Packet* packet, std::uint32_t status);

    ProtocolStack& stack_;
    Transport& transport_;
    bool busy_ = false;
    std::uint16_t inFlightId_ = 0;
    std::uint16_t fragmentsSent_ = 0;
    std::uint16_t fragmentStatuses_ = 0;
    bool failedFragments_ = false;
    std::uint16_t nextMessageId_ = 0;
    std::uint16_t maxPayload_ = kLtpMaxPayload;
    Channel* userReceive_;
    Channel* userStatus_;
    std::unique_ptr<Channel> txChannel_;
    std::unique_ptr<Channel> rxChannel_;
    Packet* sending_ = nullptr;
    std::list<Reassembly> reassembly_;
    std::uint8_t version_ = 2;
    [[maybe_unused]] std::uint16_t maxPacket_ = kMaxPacketSize;  // kept with the endpoint, read by nothing yet
};

}  // namespace tkv::proto
