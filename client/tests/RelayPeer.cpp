// relaypeer: the interface manager's side as a process of its own, for measuring the relay
// across processes. It serves TrellanRpcInterface from its table (pings and fetches answered,
// everything else as an empty manager) and takes one command a line on standard input:
//
//   ping                                       -> "ok"
//   post <thread> <count> <window> <message>  -> "ok <count posted>"
//       keeps count copy results (kind 7, the ReturnStatus 0, 1, 2 ... in posting order) for
//       the reply window and message, and posts their keys to the relay thread at once
//   quit                                       -> ends the program
//
// It reads commands only once it serves; "err <why>" answers what it cannot do.
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "TrellanDispatch.h"
#include "TrellanRelay.h"
#include "TrellanRoutines.h"
#include "TrellanRpcInterface.h"
#include "platform/Messages.h"
#include "platform/Rpc.h"
#include "platform/Thread.h"

namespace {

class PeerRoutines final : public trellan::TrellanRoutines {
public:
    bool FetchReply(const platform::rpc::Caller&, trellan::ReplyRecord& out, std::uint32_t key) override {
        std::lock_guard g(lock_);
        out.fill(0);
        auto it = records_.find(key);
        if (it == records_.end()) return false;
        out = it->second;
        records_.erase(it);
        return true;
    }

    // Keeps count records and posts their keys; the number posted.
    unsigned Post(DWORD thread, unsigned count, std::uint32_t window, std::uint32_t message) {
        unsigned posted = 0;
        for (unsigned i = 0; i < count; ++i) {
            trellan::ReplyRecord record{};
            if (!trellan::WriteReplyHeader(record, {window, message, trellan::kHeaderResult})) break;
            std::uint8_t* payload = record.data() + trellan::kPayloadOffset;
            payload[0] = static_cast<std::uint8_t>(i >> 24);
            payload[1] = static_cast<std::uint8_t>(i >> 16);
            payload[2] = static_cast<std::uint8_t>(i >> 8);
            payload[3] = static_cast<std::uint8_t>(i);
            std::uint32_t key;
            {
                std::lock_guard g(lock_);
                key = nextKey_++;
                records_[key] = record;
            }
            if (!PostThreadMessage(thread, trellan::relay::WM_RELAY_COPY_REPLY, 7, static_cast<LPARAM>(key))) {
                std::lock_guard g(lock_);
                records_.erase(key);
                break;
            }
            ++posted;
        }
        return posted;
    }

private:
    std::mutex lock_;
    std::map<std::uint32_t, trellan::ReplyRecord> records_;
    std::uint32_t nextKey_ = 1;
};

}  // namespace

int main() {
    PeerRoutines routines;
    platform::rpc::RpcServer server(trellan::TrellanRpcInterface(), trellan::TrellanDispatch(routines));
    std::string why;
    if (!server.Bind(&why)) {
        std::printf("err %s\n", why.c_str());
        return 1;
    }
    platform::Thread serving;
    serving.Start([&] { server.Listen(); });
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string verb;
        in >> verb;
        if (verb == "quit") break;
        if (verb == "ping") {
            std::printf("ok\n");
        } else if (verb == "post") {
            DWORD thread = 0;
            unsigned count = 0;
            std::uint32_t window = 0, message = 0;
            in >> thread >> count >> window >> message;
            std::printf("ok %u\n", routines.Post(thread, count, window, message));
        } else {
            std::printf("err unknown command %s\n", verb.c_str());
        }
        std::fflush(stdout);
    }
    server.StopListening();
    serving.Join();
    return 0;
}
