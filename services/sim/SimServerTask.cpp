/*
 * Connects the simulated services to the protocol stack in both directions. Inbound, a task binds
 * its service's program to its channel, and Run takes each waiting request, shows it to the
 * observer, has AnswerSimCall work out the answer and replies. Outbound, StackSimHost turns the
 * simulator's call-backs into calls of TKV_PROGRAM. The host and simulator are held by reference
 * and pointer, so they must outlive the tasks.
 */
#include "SimServerTask.h"

#include "protocols/Packet.h"

namespace sim {

using tkv::proto::RpcRequest;

SimServerTask::SimServerTask(tkv::proto::ProtocolStack& stack, const SimServiceTable& service, SimHost& host,
                             MachineSimulator* simulator)
    : tkv::ServerTask(stack.runtime(), service.taskName, 100, 65535, 1024),
      stack_(stack),
      service_(service),
      host_(host),
      simulator_(simulator) {
    tkv::proto::Rpc::ServerBind(stack_, service_.program, &channel());
}

SimServerTask::~SimServerTask() { tkv::proto::Rpc::ServerUnbind(stack_, service_.program, &channel()); }

void SimServerTask::Run() {
    // Drains the channel and returns once it is empty, so one run may answer several requests.
    while (auto* request = static_cast<RpcRequest*>(channel().Get())) {
        // The stream stands after the call header: the rest is the argument.
        const XdrStream& s = request->stream;
        // If the header used up the whole stream the length is 0 rather than a wrapped difference.
        const auto length = static_cast<uint16_t>(s.capacity > s.used ? s.capacity - s.used : 0);
        if (observer_) observer_(service_, request->info.procedure, s.cursor, length);
        SimAnswer answer = AnswerSimCall(service_, request->info.version, request->info.procedure, s.cursor, length,
                                         host_, simulator_);
        // The request is deleted after the reply, because the reply needs it and the argument
        // bytes were read through its stream.
        tkv::proto::Rpc::Reply(stack_, request, answer.Record(), answer.Coder());
        delete request;
    }
}

std::unique_ptr<SimServerTask> CreateSimServerTask(tkv::proto::ProtocolStack& stack, uint32_t program, SimHost& host,
                                                   MachineSimulator* simulator) {
    const SimServiceTable* service = FindSimService(program);
    // An unknown program yields null, which the caller has to check.
    if (!service) return nullptr;
    return std::make_unique<SimServerTask>(stack, *service, host, simulator);
}

std::vector<std::unique_ptr<SimServerTask>> CreateSimServerTasks(tkv::proto::ProtocolStack& stack, SimHost& host,
                                                                 MachineSimulator* simulator) {
    std::vector<std::unique_ptr<SimServerTask>> tasks;
    for (const SimServiceTable& service : SimServiceTables())
        tasks.push_back(std::make_unique<SimServerTask>(stack, service, host, simulator));
    return tasks;
}

StackSimHost::StackSimHost(tkv::proto::ProtocolStack& stack, uint16_t callbackAddress,
                           tkv::proto::RpcReplyHandler& failureHandler)
    : stack_(stack), failureHandler_(failureHandler) {
    // A client already present for the program is reused, and callbackAddress then has no effect.
    if (!tkv::proto::RpcClient::Find(stack_, TKV_PROGRAM))
        tkv::proto::RpcClient::ClntCreate(stack_, callbackAddress, TKV_PROGRAM, 1);
}

void StackSimHost::CallTkv(uint32_t routine, XdrCoder coder, void* record) {
    // Failures reach the shared handler, so it must outlive calls still under way.
    tkv::proto::RpcCall(stack_, TKV_PROGRAM, 1, routine, record, coder, &failureHandler_);
}

}  // namespace sim
