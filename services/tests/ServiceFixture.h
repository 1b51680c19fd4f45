// A fake RPC entry and a recording client window for the service module tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "platform/Window.h"
#include "services/ServiceClients.h"
#include "services/StackGate.h"

namespace tkv::svc::test {

struct Sent {
    std::uint32_t program;
    std::uint32_t procedure;
    std::vector<std::uint8_t> bytes;  // the encoded argument (when encoding is on)
    ReplyHandlerBase* handler;
};

// Takes calls instead of an RPC client. Calls wait until the test completes them.
class FakeRpc : public ServiceRpc {
public:
    bool encode = true;      // encode the argument, failing the call when it does not encode
    bool refuseAll = false;  // fail every call at once, as a full queue would
    std::deque<Sent> calls;
    int entered = 0;

    void Enter() override { ++entered; }
    void Leave() override { --entered; }
    void Call(std::uint32_t program, std::uint32_t procedure, const void* arguments, XdrCoder coder,
              ReplyHandlerBase* handler) override;

    // Completes the oldest waiting call with the encoding of `record` as its reply.
    void Reply(XdrCoder coder, const void* record);
    // Completes the oldest waiting call with raw reply bytes.
    void ReplyBytes(const std::vector<std::uint8_t>& bytes);
    // Completes the oldest waiting call as a success without decoding anything.
    void Succeed();
    // Completes the oldest waiting call as a failure (a time-out, a lost packet).
    void Fail();
};

struct Received {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// A window on the test thread that records every message; sends from this thread are direct
// calls, so a record behind lParam can be read while it is still alive.
class RecordingWindow : public platform::Window {
public:
    LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message >= 1024) {
            received.push_back({message, wParam, lParam});
            if (onReceive) onReceive(received.back());
        }
        return 0;
    }
    std::vector<Received> received;
    std::function<void(const Received&)> onReceive;
};

// The service modules of one run, with the fake entry, installed as the running stack.
class ServiceFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    RecordingWindow core;
    RecordingWindow client;
    FakeRpc rpc;
    std::unique_ptr<ServiceApi> api;
};

}  // namespace tkv::svc::test
