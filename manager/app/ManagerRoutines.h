#pragma once
// ManagerRoutines: what Trellan32 runs for each procedure of TrellanRpcInterface (the server
// dispatch calls it after the caller checks). It answers the procedures the program owns itself:
// 0 to 3 (the interface's leftovers), the client count (34, 35, 37), the close call (36) and the
// ping (38), and the stop of the server's listening (1), which only the manager's own process may
// ask. The rest belong to the manager's other parts and are handed on to them: the
// registrations (4 to 9), the forwarding family (10 to 30), the configuration query and control
// (31, 32) and the fetch of a reply record (33). A part not given yet answers FALSE (a fetch
// with its record zeroed), so a client can tell that nothing was taken.
//
// The rule it keeps: it runs on the server's threads and touches shared state only under the
// manager lock, one access at a time; it posts to the frame, never sends.
#include <atomic>
#include <functional>

#include "TrellanRoutines.h"
#include "platform/Types.h"

namespace trellan {

class CTrellan32App;

class ManagerRoutines : public TrellanRoutines {
public:
    // The parts that answer the procedures ManagerRoutines hands on; each is called only for
    // its own methods (registrations: Register; forwarding: Forward; configuration:
    // QueryConfiguration and Control; records: FetchReply). Null: not there yet.
    struct Parts {
        TrellanRoutines* registrations = nullptr;
        TrellanRoutines* forwarding = nullptr;
        TrellanRoutines* configuration = nullptr;
        TrellanRoutines* records = nullptr;
    };

    ManagerRoutines() = default;

    // Given before the server listens and kept until it has stopped.
    void SetParts(const Parts& parts) { parts_ = parts; }
    void SetApp(CTrellan32App* app) { app_ = app; }
    void SetStopListening(std::function<void()> stop) { stopListening_ = std::move(stop); }
    // The frame's window while it exists (0 before and after): where 36 posts.
    // A close call that came before the frame existed is posted to it once it is given.
    void SetFrame(HWND frame);

    void TakeText(const platform::rpc::Caller&, const std::string&) override {}
    bool StopServer(const platform::rpc::Caller& caller) override;
    bool TakeRpcUnion(const platform::rpc::Caller&, std::int32_t, std::int32_t, const std::uint8_t* buffer,
                      std::uint16_t subOperation) override;
    bool NoOperation(const platform::rpc::Caller&, const std::uint8_t* buffer, std::int32_t, std::int32_t,
                     std::int32_t* out) override;
    bool Register(const platform::rpc::Caller& caller, std::uint16_t procedure, const RequestArgs& args) override;
    bool Forward(const platform::rpc::Caller& caller, std::uint16_t procedure, const RequestArgs& args) override;
    bool QueryConfiguration(const platform::rpc::Caller& caller, ReplyRecord& record,
                            std::uint16_t subOperation) override;
    bool Control(const platform::rpc::Caller& caller, ReplyRecord& record, std::uint16_t subOperation) override;
    bool FetchReply(const platform::rpc::Caller& caller, ReplyRecord& out, std::uint32_t key) override;
    std::int32_t AddClient(const platform::rpc::Caller&) override;
    std::int32_t RemoveClient(const platform::rpc::Caller&) override;
    bool CloseCall(const platform::rpc::Caller&) override;
    std::int32_t GetClientCount(const platform::rpc::Caller&) override;
    bool Ping(const platform::rpc::Caller&) override { return true; }

private:
    Parts parts_;
    CTrellan32App* app_ = nullptr;
    std::function<void()> stopListening_;
    std::atomic<HWND> frame_{0};
    std::atomic<bool> closePending_{false};
};

}  // namespace trellan
