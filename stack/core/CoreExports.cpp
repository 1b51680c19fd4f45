// The stack library's start-up and set-up exports.
#include "Brannoc32.h"
#include "core/CoreApp.h"
#include "platform/profile.h"

using tkv::core::BrannocApp;

// The three arguments are unnamed and dropped, so their values don't matter; the core tests pass
// zeros.
int32_t InitCoreDLL(uint32_t, uint32_t, uint32_t) { return BrannocApp::Instance().InitCoreDLL(); }

void TerminateTKVCore(void) { BrannocApp::Instance().TerminateTKVCore(); }

void SetClientWindowHandle(uint32_t window) { BrannocApp::Instance().SetClientWindowHandle(window); }

// Answers without a run as well: the value starts at 3 and stays so until a start or another call
// changes it.
int32_t TKVConnectionType(void) { return BrannocApp::Instance().ConnectionType(); }

int32_t ResyncPlatform(int32_t platform) { return BrannocApp::Instance().ResyncPlatform(platform); }

void ResyncUIClient(void) { BrannocApp::Instance().ResyncUIClient(); }

int32_t SetSerialPort(int32_t open) { return BrannocApp::Instance().SetSerialPort(open); }

int32_t SetDatalinkPing(int32_t on) { return BrannocApp::Instance().SetDatalinkPing(on); }

int32_t ShowCommConfigDlg(void) { return BrannocApp::Instance().ShowCommConfigDlg(); }

int32_t DialPhoneNumber(const char* number) { return BrannocApp::Instance().DialPhoneNumber(number); }

int32_t RunRpcTests(void) { return BrannocApp::Instance().RunRpcTests(); }

int32_t AccessRuntime(void) { return BrannocApp::Instance().AccessRuntime(); }

int32_t FtpClientCall(void* transfer) { return BrannocApp::Instance().FtpClientCall(transfer); }

uint32_t GetTkvProfileString(const char* section, const char* key, const char* defaultValue, char* buffer,
                             uint32_t size) {
    // Callers choose the section and key but not the file, which is always kSetupFile, passed as a
    // bare name without a directory.
    return GetPrivateProfileString(section, key, defaultValue, buffer, size, tkv::core::kSetupFile);
}

// Shows nothing and touches no state: the answer is 1 whether or not the stack runs.
int32_t SetupDlg(void) { return 1; }
