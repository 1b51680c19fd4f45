// Pieces of a Stand Alone stack for tests: the exports' RPC entry over a protocol stack, a
// recording window and a recording server on the workstation's call-back program.
#pragma once

#include "SimHost.h"
#include "SimServerTask.h"

#include "protocols/ProtocolStack.h"
#include "protocols/Rpc.h"
#include "runtime/ServerTask.h"
#include "services/ServiceClients.h"
#include "services/ServiceRpc.h"
#include "services/StackGate.h"

#include "platform/Mutex.h"

#include "platform/Window.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace simtest {

using tkv::proto::ProtocolStack;
using tkv::proto::RpcRequest;
using tkv::svc::StackRpc;

// Binds a client of every service program but the workstation's own call-back program to `host`.
inline void BindServiceClients(ProtocolStack& stack, uint16_t host) {
    std::size_t count = 0;
    const tkv::svc::ServiceInfo* services = tkv::svc::ServiceTable(&count);
    for (std::size_t i = 0; i < count; ++i)
        if (services[i].program != sim::TKV_PROGRAM)
            tkv::proto::RpcClient::ClntCreate(stack, host, services[i].program, 1);
}

// The exports' service API over `rpc`, installed with `client` as the failure window for the
// lifetime of this object. Declare it after the RPC entry and both windows.
class InstalledApi {
public:
    InstalledApi(tkv::svc::ServiceRpc& rpc, HWND core, HWND client)
        : api_(std::make_unique<tkv::svc::ServiceApi>(rpc, core, client)) {
        api_->AimDiagClient(client);
        platform::MutexLock lock(tkv::svc::StackLock());
        tkv::svc::InstallServiceApi(api_.get());
        tkv::svc::SetFailureWindow(client);
    }
    ~InstalledApi() {
        platform::MutexLock lock(tkv::svc::StackLock());
        tkv::svc::InstallServiceApi(nullptr);
        tkv::svc::SetFailureWindow(0);
    }
    InstalledApi(const InstalledApi&) = delete;
    InstalledApi& operator=(const InstalledApi&) = delete;
    tkv::svc::ServiceApi* operator->() const { return api_.get(); }

private:
    std::unique_ptr<tkv::svc::ServiceApi> api_;
};

// One poll of the read thread: Diag (the first task) first, then the call-back program, then
// the other simulated services, each task one entry into the stack.
inline void PollSimulated(ProtocolStack& stack, const std::vector<std::unique_ptr<sim::SimServerTask>>& tasks,
                          tkv::ServerTask& callbacks) {
    auto run = [&stack](tkv::ServerTask& task) {
        ProtocolStack::Entry entry(stack);
        task.Run();
    };
    run(*tasks[0]);
    run(callbacks);
    for (std::size_t i = 1; i < tasks.size(); ++i) run(*tasks[i]);
}

struct Received {
    UINT message;
    WPARAM wParam;
    std::string detail;  // what the test read from the record while it was alive
};

class Recorder : public platform::Window {
public:
    LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message < 1024) return 0;
        received.push_back({message, wParam, read ? read(message, wParam, lParam) : std::string()});
        return 0;
    }
    std::vector<Received> received;
    std::function<std::string(UINT, WPARAM, LPARAM)> read;
};

// The workstation's call-back program as a plain recorder: every call is answered empty.
class CallbackRecorder : public tkv::ServerTask {
public:
    explicit CallbackRecorder(ProtocolStack& stack)
        : tkv::ServerTask(stack.runtime(), "TKVServerTask", 100, 65535, 1024), stack_(stack) {
        tkv::proto::Rpc::ServerBind(stack_, sim::TKV_PROGRAM, &channel());
    }
    ~CallbackRecorder() override { tkv::proto::Rpc::ServerUnbind(stack_, sim::TKV_PROGRAM); }
    void Run() override {
        while (auto* r = static_cast<RpcRequest*>(channel().Get())) {
            routines.push_back(r->info.procedure);
            tkv::proto::Rpc::Reply(stack_, r, nullptr, orvelxdr::XdrVoid);
            delete r;
        }
    }
    std::vector<uint32_t> routines;

private:
    ProtocolStack& stack_;
};

}  // namespace simtest
