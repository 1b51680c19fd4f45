// The platform window a Qt dialog owns to be a reply window: it carries the dialog's title (so
// FindWindow finds it) and hands every message to the dialog's handler, on the GUI thread.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <utility>

#include <platform/Mailbox.h>
#include <platform/Window.h>

namespace trellan {

// True when the message being dispatched was posted from another process: the dialogs' windows
// take their messages from the client library of this process only, so such a post is dropped
// with a trace line naming the window.
inline bool DropPostFromOtherProcess(const char* window, UINT message) {
    if (!platform::MessageFromOtherProcess()) return false;
    std::fprintf(stderr, "%s: message %u posted from another process dropped\n", window, message);
    return true;
}

class DialogWindow : public platform::Window {
public:
    using Handler = std::function<LRESULT(UINT, WPARAM, LPARAM)>;
    DialogWindow(std::string title, Handler handler)
        : platform::Window({}, std::move(title)), handler_(std::move(handler)) {}
    LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        return handler_ ? handler_(message, wParam, lParam) : 0;
    }

private:
    Handler handler_;
};

}  // namespace trellan
