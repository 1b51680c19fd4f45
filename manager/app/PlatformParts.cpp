/*
 * Adapts the platform layer's instance claim, RPC server and named event to what the application
 * expects. The server joins the interface table to a dispatcher over the manager's routines, which
 * it uses by reference. Bind hands its failure reason to the caller, while Listen returns nothing
 * and so reports its own on standard error.
 */
#include "PlatformParts.h"

#include "Phases.h"
#include "TrellanDispatch.h"
#include "TrellanRpcInterface.h"
#include "platform/NamedEvent.h"
#include "platform/Rpc.h"
#include "platform/SingleInstance.h"

namespace trellan {
namespace {

class ClassClaim final : public InstanceClaim {
public:
    explicit ClassClaim(std::function<void()> onBringForward) : instance_(kFrameClass, std::move(onBringForward)) {}
    Result Claim(std::string* reason) override {
        // Everything but the two named results becomes Failed, including a result added to the
        // platform's enum later.
        switch (instance_.Claim(reason)) {
            case platform::SingleInstance::Result::Held: return Result::Held;
            case platform::SingleInstance::Result::HeldElsewhere: return Result::HeldElsewhere;
            default: return Result::Failed;
        }
    }
    void SetWindow(HWND window) override { instance_.SetWindow(window); }
    void Release() override { instance_.Release(); }

private:
    platform::SingleInstance instance_;
};

constexpr unsigned kMaxForeignCalls = 20;

class TrellanServer final : public ServerHost {
public:
    explicit TrellanServer(TrellanRoutines& routines)
        : server_(TrellanRpcInterface(), TrellanDispatch(routines), kMaxForeignCalls) {}
    bool Bind(std::string* reason) override { return server_.Bind(reason); }
    void Listen() override {
        std::string why;
        if (!server_.Listen(&why)) PhaseLine("server stopped: " + why);
    }
    void StopListening() override { server_.StopListening(); }

private:
    platform::rpc::RpcServer server_;
};

}  // namespace

std::unique_ptr<InstanceClaim> MakeClassClaim(std::function<void()> onBringForward) {
    return std::make_unique<ClassClaim>(std::move(onBringForward));
}

std::unique_ptr<ServerHost> MakeTrellanServer(TrellanRoutines& routines) {
    return std::make_unique<TrellanServer>(routines);
}

std::shared_ptr<void> SignalReportToolEvent() {
    auto event =
        std::make_shared<platform::NamedEvent>("QMV7182Lorrimer32BitEvent", platform::Event::ResetMode::Auto, false);
    // The object is returned even when the event did not open, so a non-null result does not prove
    // that it was set. Though typed as void, the shared pointer still destroys it as a NamedEvent.
    if (event->IsOpen()) event->Set();
    return event;
}

bool PingTrellan(platform::rpc::RpcClient& client) {
    std::vector<platform::rpc::Value> params;
    platform::rpc::Value result;
    // The status is tested first, so the number is looked at only after a call that ended Ok; an
    // Ok call that answers 0 still gives false.
    return client.Call(kTrellanPing, params, &result, 5000) == platform::rpc::Status::Ok && result.number != 0;
}

}  // namespace trellan
