// The test interface's table (RpcTestInterface.h).
#include "RpcTestInterface.h"

namespace testing_platform::rpc_test {

using platform::rpc::Dir;
using platform::rpc::Interface;
using platform::rpc::Kind;

// Builds the description of the test interface on the first call and gives every caller a
// reference to that one object. Each row ties a procedure number to its name, its parameters in
// order and, where it has one, the kind of its result. The routines in the service reach
// parameters by position, so the order of the rows in Kinds is what makes p[0] the first long and
// p[13] the second string.
const Interface& TestInterface() {
    // Initialised once even if threads race to the first call.
    static const Interface iface{
        "5a1e7c3b-0d42-4e8f-9b61-2c7f00d1e5a9",
        2,
        7,
        {
            {kNull, "Null", {}},
            {kKinds,
             "Kinds",
             {
                 {"longIn", Kind::Long},
                 {"smallIn", Kind::Small},
                 {"enumIn", Kind::Enum16},
                 {"xdr", Kind::Bytes, Dir::In, kXdrSize},
                 {"first", Kind::String},
                 {"longInOut", Kind::Long, Dir::InOut},
                 {"smallInOut", Kind::Small, Dir::InOut},
                 {"enumInOut", Kind::Enum16, Dir::InOut},
                 {"record", Kind::Bytes, Dir::InOut, kRecordSize},
                 {"longOut", Kind::Long, Dir::Out},
                 {"smallOut", Kind::Small, Dir::Out},
                 {"enumOut", Kind::Enum16, Dir::Out},
                 {"recordOut", Kind::Bytes, Dir::Out, kRecordSize},
                 {"second", Kind::String},
             },
             Kind::Long},
            {kBlock, "Block", {{"tag", Kind::Long}}, Kind::Long},
            {kCallBack, "CallBack", {}, Kind::Long},
            {kSendToWindow,
             "SendToWindow",
             {{"hwnd", Kind::Long}, {"message", Kind::Long}, {"wParam", Kind::Long}},
             Kind::Long},
            {kCount, "Count", {}, Kind::Long},
            {kThrow, "Throw", {}, Kind::Small},
        },
    };
    return iface;
}

}  // namespace testing_platform::rpc_test
