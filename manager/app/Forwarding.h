#pragma once
// The forwarding routine's parts in the program: the forwarder, the frame's intrusive path and
// the Warning dialog (or its stand-in), over the application's session fields, frame and
// DiagSessionState (AppForwardHost), and the stack seam bound to Brannoc32 (or a fake).
#include <memory>

#include "Forwarder.h"
#include "IntrusivePath.h"

namespace trellan {

class CTrellan32App;
class PendingRequestQueues;
class StackSeam;

// What the forwarding reads of the application: the session fields under the manager lock,
// the frame's handle, and the DiagSessionState once the link has been established.
class AppForwardHost final : public ForwardHost {
public:
    using ForwardHost::ReadSession;
    explicit AppForwardHost(CTrellan32App& app) : app_(app) {}
    ForwardSession ReadSession(const std::function<void(const ForwardSession&)>& underLock) override;
    HWND Frame() override;
    std::int32_t ReadShutdownFaults() override;

private:
    CTrellan32App& app_;
};

struct ForwardingParts {
    // dialog: the Warning dialog the intrusive path runs; null: the stand-in.
    ForwardingParts(CTrellan32App& app, StackSeam& stack, PendingRequestQueues& queues, WarningDialog* dialog = nullptr)
        : host(app), forwarder(host, stack, queues), intrusive(host, forwarder, dialog ? *dialog : warning) {}
    AppForwardHost host;
    StandinWarningDialog warning;
    Forwarder forwarder;
    IntrusivePath intrusive;
};

}  // namespace trellan
