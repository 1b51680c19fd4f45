// The network layer (LNP), the link driver interface and the binding to the serial driver.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "protocols/Packet.h"

namespace tkv::proto {

class ProtocolStack;
class Transport;
class Driver;
class DriverLibrary;

// One entry of the routing table.
struct Route {
    std::uint16_t destination;
    std::uint16_t driverId;
};

class Network {
public:
    Network(ProtocolStack& stack, std::string name, std::uint32_t ownAddress, std::uint16_t overhead);
    virtual ~Network();
    Network(const Network&) = delete;
    Network& operator=(const Network&) = delete;

    // From the transport: a packet to send; the network owns it from here.
    virtual void Send(Packet* packet) = 0;
    // From the driver binding: a received frame.
    virtual void Notify(Packet* packet) = 0;
    // From the driver binding: a transmit status.
    virtual void Status(Packet* packet) = 0;

    const std::string& name() const { return name_; }
    std::uint32_t ownAddress() const { return ownAddress_; }
    // A further destination taken up here rather than forwarded.
    void AddOwnAddress(std::uint32_t address);
    bool IsOwnAddress(std::uint32_t address) const;
    std::uint16_t overhead() const { return overhead_; }
    void SetTransport(Transport* transport) { transport_ = transport; }
    Transport* transport() const { return transport_; }

    // Routing table, newest first.
    void AddRoute(std::uint16_t destination, std::uint16_t driverId);
    void RemoveRoute(std::uint16_t destination);
    const std::vector<Route>& routes() const { return routes_; }
    const Route* FindRoute(std::uint16_t destination) const;

protected:
    ProtocolStack& stack_;
    std::string name_;
    std::uint32_t ownAddress_;
    std::vector<std::uint32_t> alsoOwn_;
    Transport* transport_ = nullptr;
    std::vector<Route> routes_;
    std::uint16_t overhead_;
    std::uint16_t sequence_ = 0;
};

class LnpNetwork : public Network {
public:
    LnpNetwork(ProtocolStack& stack, std::uint32_t ownAddress);
    void Send(Packet* packet) override;
    void Notify(Packet* packet) override;
    void Status(Packet* packet) override;

    std::uint16_t sequence() const { return sequence_; }
    void SetSequence(std::uint16_t value) { sequence_ = value; }

private:
    // Transmit path (forwarding false) or receive path (forwarding true).
    void RoutePacket(Packet* packet, bool forwarding);
};

class Driver {
public:
    // Links the driver into the stack's driver list (newest first).
    Driver(ProtocolStack& stack, std::string name, std::uint32_t id, std::uint16_t maxPacket);
    virtual ~Driver();
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    virtual void Send(Packet* packet) = 0;
    virtual void SetNetwork(Network* network) = 0;

    std::uint16_t maxPacketSize() const { return maxPacket_; }
    const std::string& name() const { return name_; }
    std::uint32_t id() const { return id_; }

protected:
    ProtocolStack& stack_;
    std::uint16_t maxPacket_;
    std::string name_;
    std::uint32_t id_;
    Network* network_ = nullptr;
};

// The driver in front of the serial driver library.
class TkvDriver : public Driver {
public:
    TkvDriver(ProtocolStack& stack, DriverLibrary& library);
    // Packets still in flight are deleted without a status (termination purges first).
    ~TkvDriver() override;

    void Send(Packet* packet) override;
    void SetNetwork(Network* network) override { network_ = network; }
    // WM_DRIVER_STATUS kinds 1 and 2: the packet's fate.
    void PacketStatus(bool delivered, std::uint32_t packetId);
    // Reports every packet in flight as not delivered.
    void Purge();
    std::size_t InFlight() const { return inFlight_.size(); }

private:
    DriverLibrary& library_;
    std::uint8_t transmit_[kMaxPacketSize] = {};
    std::map<std::uint16_t, Packet*> inFlight_;
    std::uint32_t counter_ = 0;
};

}  // namespace tkv::proto
