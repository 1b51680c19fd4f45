/*
 * Queues service calls in place of an RPC client and lets a test complete them one at a time. Call
 * encodes the argument and stores it with its handler; each completing function takes the oldest
 * call, sets the handler's success and runs Complete on the spot. SetUp installs the ServiceApi
 * that the exports use, and TearDown withdraws it before destroying it.
 */
#include "ServiceFixture.h"

namespace tkv::svc::test {

void FakeRpc::Call(std::uint32_t program, std::uint32_t procedure, const void* arguments, XdrCoder coder,
                   ReplyHandlerBase* handler) {
    Sent sent{program, procedure, {}, handler};
    if (encode) {
        sent.bytes.resize(XdrBufferSize);
        auto result = orvelxdr::XdrEncodeChecked(coder, arguments, sent.bytes.data());
        if (!result.ok) {
            handler->success = false;
            handler->Complete(program, procedure);
            return;
        }
        sent.bytes.resize(result.used);
    }
    if (refuseAll) {
        handler->success = false;
        handler->Complete(program, procedure);
        return;
    }
    calls.push_back(std::move(sent));
}

void FakeRpc::Reply(XdrCoder coder, const void* record) {
    std::vector<std::uint8_t> bytes(XdrBufferSize);
    auto result = orvelxdr::XdrEncodeChecked(coder, record, bytes.data());
    ASSERT_TRUE(result.ok);
    bytes.resize(result.used);
    ReplyBytes(bytes);
}

void FakeRpc::ReplyBytes(const std::vector<std::uint8_t>& bytes) {
    ASSERT_FALSE(calls.empty());
    Sent sent = calls.front();
    // The call leaves the queue before its handler runs, so a call made from within Complete waits
    // behind the others and does not disturb this one.
    calls.pop_front();
    ReplyHandlerBase* h = sent.handler;
    h->success = false;
    h->ResetResult();
    std::vector<std::uint8_t> buffer(bytes);
    buffer.resize(XdrBufferSize);
    XdrStream s;
    // The stream gets the real length, not that of the padded buffer, so a short reply fails the
    // decode instead of reading zeros.
    s.Init(XdrDecode, buffer.data(), static_cast<std::uint16_t>(bytes.size()));
    h->success = h->coder(&s, h->decodeTarget) != 0;
    h->Complete(sent.program, sent.procedure);
    // Frees what the decode allocated, but only after Complete, because the handler still reads it
    // there.
    if (h->decodeTarget) orvelxdr::XdrFreeRecord(h->coder, h->decodeTarget);
}

void FakeRpc::Succeed() {
    ASSERT_FALSE(calls.empty());
    Sent sent = calls.front();
    calls.pop_front();
    sent.handler->success = true;
    sent.handler->Complete(sent.program, sent.procedure);
}

void FakeRpc::Fail() {
    ASSERT_FALSE(calls.empty());
    Sent sent = calls.front();
    calls.pop_front();
    sent.handler->success = false;
    sent.handler->Complete(sent.program, sent.procedure);
}

void ServiceFixture::SetUp() {
    api = std::make_unique<ServiceApi>(rpc, core.handle(), client.handle());
    api->AimDiagClient(client.handle());
    platform::MutexLock lock(StackLock());
    InstallServiceApi(api.get());
    SetFailureWindow(client.handle());
}

void ServiceFixture::TearDown() {
    {
        platform::MutexLock lock(StackLock());
        InstallServiceApi(nullptr);
    }
    SetFailureWindow(0);
    api.reset();
}

}  // namespace tkv::svc::test
