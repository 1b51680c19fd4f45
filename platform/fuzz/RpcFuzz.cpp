// libFuzzer target: raw request bytes through the local RPC request parser, against the test
// interface's table. A request it accepts must encode back to the very same bytes, and a reply
// built from its values must decode; one it has not yet judged must ask for more bytes than it
// has, never more than the largest request.
#include <cstdlib>
#include <span>

#include "RpcTestInterface.h"
#include "platform/RpcWire.h"

using namespace platform::rpc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const wire::Table table(testing_platform::rpc_test::TestInterface());
    const std::span<const std::uint8_t> bytes(data, size);
    wire::Parsed parsed = wire::ParseRequest(table, bytes);
    switch (parsed.state) {
        case wire::Parsed::State::Incomplete:
            if (parsed.needed <= size || parsed.needed > wire::kRequestHeaderSize + table.LargestBody()) std::abort();
            break;
        case wire::Parsed::State::Refused:
            if (parsed.refusal == wire::Code::Ok || !parsed.params.empty()) std::abort();
            break;
        case wire::Parsed::State::Complete: {
            std::vector<std::uint8_t> again;
            if (!wire::EncodeRequest(table, parsed.procedure, parsed.params, &again)) std::abort();
            if (again.size() != size || !std::equal(again.begin(), again.end(), data)) std::abort();
            // The values as a routine that changed nothing leaves them: their reply decodes.
            std::vector<std::uint8_t> reply;
            Value result;
            if (!wire::EncodeReply(table, parsed.procedure, parsed.params, result, &reply)) std::abort();
            std::uint32_t code = 0, length = 0;
            if (!wire::ParseReplyHeader(reply, &code, &length) || code != 0) std::abort();
            auto values = parsed.params;
            if (!wire::DecodeReplyBody(table, parsed.procedure,
                                       std::span<const std::uint8_t>(reply).subspan(wire::kReplyHeaderSize), values,
                                       &result))
                std::abort();
            break;
        }
    }
    return 0;
}
