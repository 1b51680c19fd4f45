/*
 * Forwards each interface call to the library export of the same name, after asserting that the
 * manager lock is not held. Results come back unchanged. Most arguments pass straight through, but
 * the file-transfer and shutdown-fault calls first build a record on the stack.
 */
#include "StackCalls.h"

#include <cstdint>
#include <string>

#include <OrvelXdr.hpp>

#include "Ambrel32.h"
#include "Brannoc32.h"
#include "ManagerLock.h"
#include "SessionFields.h"

namespace trellan {
namespace {

// The shutdown-fault request: two 16-bit zeros.
struct ShutdownFaultRequest {
    // The initialisers matter: without them a plain local of this type would hold indeterminate
    // values.
    std::uint16_t first = 0;
    std::uint16_t second = 0;
};

}  // namespace

int RealStackCalls::InitCoreDLL() {
    ManagerLock::AssertNotHeld("InitCoreDLL");
    // The export takes three arguments that the interface does not offer, so every start uses
    // these.
    return ::InitCoreDLL(0, 0, 1);
}
void RealStackCalls::TerminateTKVCore() {
    ManagerLock::AssertNotHeld("TerminateTKVCore");
    ::TerminateTKVCore();
}
void RealStackCalls::SetClientWindowHandle(std::uint32_t window) {
    ManagerLock::AssertNotHeld("SetClientWindowHandle");
    ::SetClientWindowHandle(window);
}
int RealStackCalls::TKVConnectionType() {
    ManagerLock::AssertNotHeld("TKVConnectionType");
    return ::TKVConnectionType();
}
int RealStackCalls::ResyncPlatform(int platform) {
    ManagerLock::AssertNotHeld("ResyncPlatform");
    // The leading :: is needed here and in the other methods: without it the name would find this
    // member, which would call itself without end.
    return ::ResyncPlatform(platform);
}
int RealStackCalls::SetSerialPort(int open) {
    ManagerLock::AssertNotHeld("SetSerialPort");
    return ::SetSerialPort(open);
}
int RealStackCalls::SetDatalinkPing(int on) {
    ManagerLock::AssertNotHeld("SetDatalinkPing");
    return ::SetDatalinkPing(on);
}
int RealStackCalls::ShowCommConfigDlg() {
    ManagerLock::AssertNotHeld("ShowCommConfigDlg");
    return ::ShowCommConfigDlg();
}
int RealStackCalls::DialPhoneNumber(const std::string& number) {
    ManagerLock::AssertNotHeld("DialPhoneNumber");
    return ::DialPhoneNumber(number.c_str());
}
int RealStackCalls::RunRpcTests() {
    ManagerLock::AssertNotHeld("RunRpcTests");
    return ::RunRpcTests();
}
int RealStackCalls::FtpClientCall(const KeptFtpCommand& command) {
    ManagerLock::AssertNotHeld("FtpClientCall");
    // The stack copies the record before it returns; the strings stay ours.
    std::string a = command.text, b = command.text2, c = command.text3;
    // The copies give writable pointers, which data() on the const command would not, and they
    // live until the call has returned. An unset text goes out as an empty string, not as null.
    // The fields are filled by position, so this order must match the record's.
    orvelxdr::FtpCommand record{command.flag, a.data(), b.data(), c.data(), command.flag2};
    return ::FtpClientCall(&record);
}
int RealStackCalls::DiagSyncV1() {
    ManagerLock::AssertNotHeld("DiagSyncV1");
    return ::DiagSyncV1();
}
int RealStackCalls::DiagReadShutdownFaults() {
    ManagerLock::AssertNotHeld("DiagReadShutdownFaults");
    ShutdownFaultRequest request;
    // The export gets the address of a local, which is good only until this method returns.
    return ::DiagReadShutdownFaults(&request);
}
int RealStackCalls::InitAmbrelDLL() {
    ManagerLock::AssertNotHeld("InitAmbrelDLL");
    return ::InitAmbrelDLL();
}

}  // namespace trellan
