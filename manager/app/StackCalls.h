#pragma once
// StackCalls: the calls the application and the frame make into the stack library (Brannoc32)
// and the utilities' start (InitAmbrelDLL), behind one interface so that tests can put a
// recording fake in their place. The real one forwards to the exports; InitStack and
// TerminateStack must run on the thread that owns the core window (the GUI thread).
//
// Every call is made without the manager lock (the real one asserts it): the stack may send a
// result to the frame before it returns.
#include <cstdint>
#include <string>

namespace trellan {

struct KeptFtpCommand;

class StackCalls {
public:
    virtual ~StackCalls() = default;
    virtual int InitCoreDLL() = 0;  // 1 started, 0 not
    virtual void TerminateTKVCore() = 0;
    virtual void SetClientWindowHandle(std::uint32_t window) = 0;
    virtual int TKVConnectionType() = 0;  // 3 before the start and after termination
    virtual int ResyncPlatform(int platform) = 0;
    virtual int SetSerialPort(int open) = 0;
    virtual int SetDatalinkPing(int on) = 0;
    virtual int ShowCommConfigDlg() = 0;
    virtual int DialPhoneNumber(const std::string& number) = 0;
    virtual int RunRpcTests() = 0;
    virtual int FtpClientCall(const KeptFtpCommand& command) = 0;
    virtual int DiagSyncV1() = 0;
    virtual int DiagReadShutdownFaults() = 0;  // with the record {0, 0}
    virtual int InitAmbrelDLL() = 0;
};

// The exports of Brannoc32 and Ambrel32.
class RealStackCalls final : public StackCalls {
public:
    int InitCoreDLL() override;
    void TerminateTKVCore() override;
    void SetClientWindowHandle(std::uint32_t window) override;
    int TKVConnectionType() override;
    int ResyncPlatform(int platform) override;
    int SetSerialPort(int open) override;
    int SetDatalinkPing(int on) override;
    int ShowCommConfigDlg() override;
    int DialPhoneNumber(const std::string& number) override;
    int RunRpcTests() override;
    int FtpClientCall(const KeptFtpCommand& command) override;
    int DiagSyncV1() override;
    int DiagReadShutdownFaults() override;
    int InitAmbrelDLL() override;
};

}  // namespace trellan
