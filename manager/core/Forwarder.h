#pragma once
// The forwarding routine: a client's call of one of the forwarding procedures becomes the
// stack's call of the export its row names (ForwardTable.h), with the client as the requester
// its service's next answer goes to.
//
// On Windows the RPC routines did this themselves: they added the requester, released the
// lock, then called the export. Two threads forwarding to one service could then add in one
// order and reach the stack in the other, and every later answer of that service went to the
// wrong client. Here each queue has an order gate, a platform mutex (its wait serves sent
// messages), held from adding the entry until the export has returned and a refused entry is
// removed, so entries and the stack's calls stand in one order.
//
// Steps of every row: the core-ready test (procedures 10 and 15), decode (an undecodable buffer
// is freed and answered FALSE, nothing called), the fills under the manager lock, the gate, add,
// the export, the gate released, the record freed, TRUE. When the stack refuses the call (the
// export returns 0: its queue for that service is full, the stack has not started) the routine
// removes its own entry and answers FALSE, so the program knows at once that no answer comes;
// a call the stack takes and fails later still reaches the program as nothing. The manager lock is never held across the gate, the export or a post; the
// gates are taken before the lock, never by a result or failure handler.
//
// The intrusive call (10/2) outside intrusive mode is held instead (with its record and
// requester, first in first out) and handed to the frame by WM_TRELLAN_ENTER_INTRUSIVE; the
// frame's IntrusivePath sends it later through SendHeld. Its caller has been answered TRUE by
// then, so a refusal of a held call is only traced.
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

#include "ForwardTable.h"
#include "OrvelXdr.hpp"
#include "PendingRequests.h"
#include "StackSeam.h"
#include "TrellanRoutines.h"
#include "platform/Mutex.h"
#include "platform/ProcessIdentity.h"
#include "platform/Rpc.h"
#include "platform/Types.h"

namespace trellan {

// The frame's messages the forwarding posts (the frame's map names them too).
inline constexpr UINT kEnterIntrusiveMessage = 1247;   // WM_TRELLAN_ENTER_INTRUSIVE
inline constexpr UINT kNvmFtpLoadMessage = 1136;       // WM_TRELLAN_NVM_FTP_LOAD
inline constexpr UINT kNvmLocationLoadMessage = 1251;  // WM_TRELLAN_NVM_LOAD
inline constexpr UINT kMessageBoxMessage = 1250;       // WM_TRELLAN_MESSAGE_BOX
inline constexpr std::int32_t kIntrusiveMode = 4;

// The session fields the forwarding reads.
struct ForwardSession {
    std::int32_t coreReady = 0;
    std::int32_t tkvServiceId = 18;
    std::int32_t sessionId = 0;
    std::int32_t openSessionStatus = 3;
    std::int32_t systemMode = 3;
    bool diagSession = false;  // the application has its DiagSessionState
};

// What the forwarding needs of the application and its frame.
class ForwardHost {
public:
    virtual ~ForwardHost() = default;
    // The session fields, read in one hold of the manager lock; underLock (when given) runs
    // inside that same hold with them and must only read and assign.
    virtual ForwardSession ReadSession(const std::function<void(const ForwardSession&)>& underLock) = 0;
    ForwardSession ReadSession() { return ReadSession(nullptr); }
    // The frame's window, for the posts.
    virtual HWND Frame() = 0;
    // The shutdown-fault read through the DiagSessionState: the export's 1 or 0. Called
    // without the lock, inside the Diag gate.
    virtual std::int32_t ReadShutdownFaults() = 0;
};

// A requester of the file-transfer NVM load (procedure 28): where its notice goes.
struct NvmRequester {
    HWND replyWindow = 0;
    UINT replyMessage = 0;
    std::uint32_t relayThread = 0;
    platform::ProcessIdentity owner;  // the requesting process as it started (pid 0: unknown)
};

// An intrusive call kept until the frame lets it go out: its record and its requester.
struct HeldIntrusive {
    orvelxdr::DiagSessionActivityParams record{};
    PendingRequest requester;
};

class Forwarder {
public:
    Forwarder(ForwardHost& host, StackSeam& stack, PendingRequestQueues& queues);
    Forwarder(const Forwarder&) = delete;
    Forwarder& operator=(const Forwarder&) = delete;

    // Procedures 10 to 30 (TrellanRoutines::Forward). The caller checks have been made.
    bool Forward(const platform::rpc::Caller& caller, std::uint16_t procedure, const RequestArgs& args);

    // The oldest held intrusive call, taken out; none when there is none.
    std::optional<HeldIntrusive> TakeHeld();
    std::size_t HeldCount() const;
    // Sends a held intrusive call as an ordinary Diag row: gate, add, export, own removal on 0.
    void SendHeld(HeldIntrusive held);

    // The oldest NVM load requester not yet served, taken out; none when there is none.
    std::optional<NvmRequester> TakeNvmRequester();

    // A queue's order gate.
    platform::Mutex& Gate(int queue) { return gates_[static_cast<std::size_t>(queue)]; }

private:
    bool LoadNvmValues(const platform::rpc::Caller& caller, const RequestArgs& args);
    // Gate, add, call, own removal on 0. record may be null. False when the stack refused it.
    bool Send(const ForwardRow& row, void* record, const PendingRequest& requester);

    ForwardHost& host_;
    StackSeam& stack_;
    PendingRequestQueues& queues_;
    std::array<platform::Mutex, kPendingQueues> gates_;
    // Under the manager lock:
    std::deque<HeldIntrusive> held_;
    std::deque<NvmRequester> nvmRequesters_;  // oldest first
};

}  // namespace trellan
