// The platform window a Qt dialog owns to be a reply window: it carries the dialog's title (so
// FindWindow finds it) and hands every message to the dialog's handler, on the GUI thread.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include <platform/Window.h>

namespace trellan {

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
