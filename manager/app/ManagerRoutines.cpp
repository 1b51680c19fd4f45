#include "ManagerRoutines.h"

#include <optional>
#include <stdexcept>
#include <string>

#include "FrameMessages.h"
#include "OrvelXdr.hpp"
#include "Phases.h"
#include "Trellan32App.h"
#include "platform/Win.h"

namespace trellan {

bool ManagerRoutines::StopServer(const platform::rpc::Caller& caller) {
    // Only the manager itself may end its listening; the transport's stop cannot fail, so the
    // exit-code path of a failed stop has nothing to do here.
    if (!caller.ownProcess) return false;
    if (stopListening_) stopListening_();
    return true;
}

bool ManagerRoutines::TakeRpcUnion(const platform::rpc::Caller&, std::int32_t, std::int32_t, const std::uint8_t* buffer,
                                   std::uint16_t) {
    // Decoded and ignored, as the procedure has always done; the decode only proves the buffer
    // is read the way every other one is.
    orvelxdr::NewRpcUnion record{};
    orvelxdr::XdrDecodeChecked(orvelxdr::XdrNewRpcUnion, &record, buffer);
    orvelxdr::XdrFreeRecord(orvelxdr::XdrNewRpcUnion, &record);
    return true;
}

bool ManagerRoutines::NoOperation(const platform::rpc::Caller&, const std::uint8_t*, std::int32_t, std::int32_t,
                                  std::int32_t* out) {
    *out = 0;
    return true;
}

bool ManagerRoutines::Register(const platform::rpc::Caller& caller, std::uint16_t procedure, const RequestArgs& args) {
    return parts_.registrations && parts_.registrations->Register(caller, procedure, args);
}

bool ManagerRoutines::Forward(const platform::rpc::Caller& caller, std::uint16_t procedure, const RequestArgs& args) {
    return parts_.forwarding && parts_.forwarding->Forward(caller, procedure, args);
}

bool ManagerRoutines::QueryConfiguration(const platform::rpc::Caller& caller, ReplyRecord& record,
                                         std::uint16_t subOperation) {
    return parts_.configuration && parts_.configuration->QueryConfiguration(caller, record, subOperation);
}

bool ManagerRoutines::Control(const platform::rpc::Caller& caller, ReplyRecord& record, std::uint16_t subOperation) {
    return parts_.configuration && parts_.configuration->Control(caller, record, subOperation);
}

bool ManagerRoutines::FetchReply(const platform::rpc::Caller& caller, ReplyRecord& out, std::uint32_t key) {
    if (parts_.records && parts_.records->FetchReply(caller, out, key)) return true;
    out.fill(0);
    return false;
}

namespace {
platform::ProcessIdentity IdentityOf(const platform::rpc::Caller& caller) {
    return {static_cast<DWORD>(caller.pid > 0 ? caller.pid : 0), caller.startTime};
}
}  // namespace

std::int32_t ManagerRoutines::AddClient(const platform::rpc::Caller& caller) {
    if (!app_) return 0;
    const std::optional<std::int32_t> count = app_->AddClient(IdentityOf(caller));
    // A program that registers while the manager closes is not counted, and its call fails: its
    // InitSystem waits for this manager to end and starts the next, rather than take a count from
    // a manager about to go.
    if (!count)
        throw std::runtime_error("the manager is closing: process " + std::to_string(caller.pid) + " not counted");
    return *count;
}
std::int32_t ManagerRoutines::RemoveClient(const platform::rpc::Caller& caller) {
    return app_ ? app_->RemoveClient(IdentityOf(caller)) : 0;
}
std::int32_t ManagerRoutines::GetClientCount(const platform::rpc::Caller&) { return app_ ? app_->ClientCount() : 0; }

void ManagerRoutines::SetFrame(HWND frame) {
    frame_.store(frame);
    if (frame && closePending_.exchange(false)) PostMessage(frame, WM_TRELLAN_CLOSE_CALL, 0, 0);
}

bool ManagerRoutines::CloseCall(const platform::rpc::Caller&) {
    // The manager closes: a program that registers from now on is not counted.
    if (app_) app_->Roster().BeginClosing();
    HWND frame = frame_.load();
    if (!frame) {
        // The server answers before the start has given the frame: the close waits for it.
        closePending_.store(true);
        frame = frame_.load();
        if (!frame || !closePending_.exchange(false)) {
            PhaseLine("close call: held until the frame exists");
            return true;
        }
    }
    if (!PostMessage(frame, WM_TRELLAN_CLOSE_CALL, 0, 0)) PhaseLine("close call: no frame to post to");
    return true;
}

}  // namespace trellan
