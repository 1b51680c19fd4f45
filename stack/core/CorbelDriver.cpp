/*
 * Puts the linked serial driver library behind the CorbelDriver interface, each method passing its
 * arguments to an export and handing back the result unchanged.
 */
#include "core/CorbelDriver.h"

#include "Corbelink.h"

namespace tkv::core {

namespace {

// The serial driver library's exports, which this library links.
class LinkedCorbelink : public CorbelDriver {
public:
    // The leading :: picks the library's export. Without it the name would find this method first,
    // and the call would recurse without end.
    int InitializeCorbel(HWND window) override { return ::InitializeCorbel(window); }
    int TXEltPacket(const std::uint8_t* bytes, std::uint16_t length, std::uint32_t id) override {
        return ::TXEltPacket(bytes, length, id);
    }
    int ShutdownCorbel() override { return ::ShutdownCorbel(); }
    void LibraryEnd() override { ::CorbelLibraryEnd(); }
    int SetSerialPortEx(int open) override { return ::SetSerialPortEx(open); }
    int SetDatalinkPingEx(int flag) override { return ::SetDatalinkPingEx(flag); }
    int DialPhoneNumberEx(const char* number) override { return ::DialPhoneNumberEx(number); }
    int ShowCommConfig() override { return ::ShowCommConfig(); }
    int ShowAdvancedFeatures() override { return ::ShowAdvancedFeatures(); }
};

}  // namespace

std::unique_ptr<CorbelDriver> LoadCorbelink() { return std::make_unique<LinkedCorbelink>(); }

}  // namespace tkv::core
