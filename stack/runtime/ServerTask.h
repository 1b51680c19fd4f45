// The base of the per-service server tasks, run by the stack's read thread.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/Channel.h"

namespace tkv {

class Runtime;

class ServerTask {
public:
    // `priority` and `stackSize` are kept for the callers' sake and not used.
    ServerTask(Runtime& runtime, std::string name, int priority, std::uint16_t capacity, int stackSize);
    // Closes the channel, deleting the requests still in it.
    virtual ~ServerTask();
    ServerTask(const ServerTask&) = delete;
    ServerTask& operator=(const ServerTask&) = delete;

    // Drains the channel and answers each request.
    virtual void Run() = 0;

    const std::string& name() const { return name_; }
    Channel& channel() { return channel_; }

private:
    std::string name_;
    Channel channel_;
};

}  // namespace tkv
