#pragma once
// The frame's side of the intrusive call (WM_TRELLAN_ENTER_INTRUSIVE, 1247): the forwarding
// routine has held one or more EnterIntrusiveRoutineV1 calls because the machine is not in
// intrusive mode; the frame warns the engineer once, then sends every held call, in order,
// each with its own record and requester.
//
// With open-session status 5 (a local connection is active on the machine) the frame posts
// itself the box with string 61446 instead of the warning, and still sends the calls. While
// the Warning dialog runs (it is modal, so messages keep coming), a second 1247 adds nothing:
// the held list is sent once, when the dialog closes.
//
// It runs on the user-interface thread only. The held list is the forwarder's, under the
// manager lock; each call goes out under the Diag order gate (Forwarder::SendHeld).
#include <cstdint>
#include <functional>

#include "Forwarder.h"
#include "platform/Types.h"

namespace trellan {

inline constexpr unsigned kCannotEnterIntrusiveText = 61446;

// The Warning dialog (dialog 124): modal; its Yes asks for system mode 4 and closes, its No
// closes at once. Returns when it has closed.
class WarningDialog {
public:
    virtual ~WarningDialog() = default;
    virtual void RunModal() = 0;
};

// Until the dialog is built: answers as its test sets it (No unless told), and counts its runs.
class StandinWarningDialog final : public WarningDialog {
public:
    enum class Answer { No, Yes };
    void RunModal() override {
        ++runs;
        if (whileOpen) whileOpen();
        if (answer == Answer::Yes && onYes) onYes();
    }
    Answer answer = Answer::No;
    int runs = 0;
    std::function<void()> whileOpen;  // what happens while it is open (a test pumps messages)
    std::function<void()> onYes;      // what Yes asks for (system mode 4)
};

class IntrusivePath {
public:
    IntrusivePath(ForwardHost& host, Forwarder& forwarder, WarningDialog& dialog)
        : host_(host), forwarder_(forwarder), dialog_(dialog) {}

    // The frame's 1247 handler.
    void OnEnterIntrusive(WPARAM wParam, LPARAM lParam);

private:
    ForwardHost& host_;
    Forwarder& forwarder_;
    WarningDialog& dialog_;
    bool dialogOpen_ = false;  // user-interface thread only
};

}  // namespace trellan
