#include "TrellanRpcInterface.h"

namespace trellan {

const platform::rpc::Interface& TrellanRpcInterface() {
    using platform::rpc::Kind;
    // number, name, parameters, result
    static const platform::rpc::Interface table{
        "6238dc00-af17-11cd-b799-00aa003cd575",
        1,
        0,
        {
            {kTrellanPing, "TrellanPing", {}, Kind::Small},
        },
    };
    return table;
}

}  // namespace trellan
