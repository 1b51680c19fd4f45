// The serial driver library as the stack sees it: a small interface in front of its exports,
// so the start-up runs against a fake in tests.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/Types.h"
#include "protocols/StackPorts.h"

namespace tkv::core {

class CorbelDriver : public tkv::proto::DriverLibrary {
public:
    // The connection type: 0 Local, 1 Remote, 2 Stand Alone, 3 no connection.
    virtual int InitializeCorbel(HWND notifyWindow) = 0;
    virtual int ShutdownCorbel() = 0;
    // The library's explicit end, after ShutdownCorbel.
    virtual void LibraryEnd() = 0;
    virtual int SetSerialPortEx(int open) = 0;
    virtual int SetDatalinkPingEx(int flag) = 0;
    virtual int DialPhoneNumberEx(const char* number) = 0;
    virtual int ShowCommConfig() = 0;
    virtual int ShowAdvancedFeatures() = 0;
};

// The Corbelink library's exports (linked), for the start-up when no other driver is installed.
std::unique_ptr<CorbelDriver> LoadCorbelink();

}  // namespace tkv::core
