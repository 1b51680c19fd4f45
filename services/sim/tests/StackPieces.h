// Pieces of a Stand Alone stack for tests: the exports' RPC entry over a protocol stack, a
// recording window and a recording server on the workstation's call-back program.
#pragma once

#include "SimHost.h"

#include "protocols/ProtocolStack.h"
#include "protocols/Rpc.h"
#include "runtime/ServerTask.h"
#include "services/ServiceClients.h"
#include "services/ServiceRpc.h"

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
