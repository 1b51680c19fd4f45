#pragma once
// SelvaneThread: the library's relay thread. The interface manager answers a program's
// requests, events and notifications by keeping a ReplyRecord under a key and posting the key
// to this thread as a relay message; the thread fetches the record (TrellanFetchReply), decodes
// its payload into the record type the relay tables name, and sends it to the window and
// message the program gave with its request. It stands in for the Windows library's
// user-interface thread whose PreTranslateMessage did the same.
//
// The rules it keeps: one relay message at a time, in posting order, so a window that takes
// long to handle one delays every later one; a delivered record is valid only while the window
// handles the message (it is released as soon as the send returns); a message that cannot be
// fetched, or whose number, kind or code has no row, is dropped and the thread goes on. Its id
// is handed out only once its queue exists and the process's mailbox takes posts from other
// processes of the same user (platform::Thread starts both before Start returns).
#include <cstdint>
#include <functional>
#include <memory>

#include "TrellanRelay.h"
#include "platform/Messages.h"
#include "platform/Rpc.h"
#include "platform/Thread.h"
#include "platform/Types.h"

namespace selvane {

// The relay's view of a ReplyRecord's header: each field read as unsigned decimal digits up to
// the first other byte, within the field's own bytes; a field without digits reads as 0.
trellan::ReplyHeader ReadRelayHeader(const trellan::ReplyRecord& record);

class SelvaneThread {
public:
    // Where the relay gets the client it fetches with, at each message; null: the message is
    // dropped (the library is not bound).
    using ClientSource = std::function<std::shared_ptr<platform::rpc::RpcClient>()>;

    // Fetches through the installed library's client (CurrentLibrary()).
    SelvaneThread();
    explicit SelvaneThread(ClientSource client);
    ~SelvaneThread() { Stop(); }
    SelvaneThread(const SelvaneThread&) = delete;
    SelvaneThread& operator=(const SelvaneThread&) = delete;

    // Starts the thread; returns once its queue exists. false when it could not start.
    bool Start();
    // The thread's id, 0 before Start.
    DWORD Id() const { return thread_.Id(); }
    // Ends the loop (WM_QUIT) and joins the thread. Does nothing when it never started.
    void Stop();

    // The relay of one thread message (the loop calls it for every message with no window).
    // Runs on the relay thread; public for the tests of the dispatch.
    void RelayMessage(const MSG& msg);

private:
    void Loop();

    ClientSource client_;
    trellan::ReplyRecord record_{};  // the fetched record: the relay thread's alone
    platform::Thread thread_;
};

}  // namespace selvane
