// The stack's edges: the serial driver library it hands packets to, and the windows it reports
// to. Both are small interfaces so the protocols run against fakes in tests.
#pragma once

#include <cstdint>
#include <string>

namespace tkv::proto {

// Window message numbers the protocols use.
inline constexpr std::uint32_t WM_DRIVER_STATUS = 1036;
inline constexpr std::uint32_t WM_DRIVER_PACKET = 1040;
inline constexpr std::uint32_t WM_TKV_COMM_STATUS = 1062;
inline constexpr std::uint32_t TKV_COMM_MESSAGE = 1125;

// The serial driver library's transmit entry. It copies the bytes and queues them; it later
// posts WM_DRIVER_STATUS (kind 1 acknowledged, kind 2 given up) for every packet it was given.
class DriverLibrary {
public:
    virtual ~DriverLibrary() = default;
    virtual int TXEltPacket(const std::uint8_t* bytes, std::uint16_t length, std::uint32_t packetId) = 0;
};

// The windows the stack talks to: the client window (set with SetClientWindowHandle) and the
// stack's own core window. Posts never wait; the send waits for the client window's handler,
// which never calls back into the stack synchronously.
class WindowSink {
public:
    virtual ~WindowSink() = default;
    // WM_TKV_COMM_STATUS posted to the client window.
    virtual void PostClientStatus(std::uintptr_t wParam, std::intptr_t lParam) = 0;
    // WM_TKV_COMM_STATUS sent to the client window.
    virtual void SendClientStatus(std::uintptr_t wParam, std::intptr_t lParam) = 0;
    // A message posted to the core window (TKV_COMM_MESSAGE); it comes back to the stack's
    // OnCommMessage on the core window's thread.
    virtual void PostCoreMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) = 0;
};

}  // namespace tkv::proto
