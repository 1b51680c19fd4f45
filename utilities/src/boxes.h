// The library's message boxes. Every box goes through the platform's message-box
// call, so a program (or a test) decides how it is shown, and nothing headless
// ever blocks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ambrel {

constexpr uint32_t kStyleOk = 0x00;
constexpr uint32_t kStyleStop = 0x10;
constexpr uint32_t kStyleQuestion = 0x20;
constexpr uint32_t kStyleExclamation = 0x30;
constexpr uint32_t kStyleInformation = 0x40;

// The framework's standard box carries the library's name as its caption.
constexpr const char* kStandardCaption = "Ambrel32";

// A box asked for while a lock is held; shown once the lock is released.
struct BoxRequest {
    enum class Kind { Standard, Captioned, Suite };
    Kind kind = Kind::Standard;
    std::string text;
    std::string caption;  // Captioned only
    uint32_t style = 0;
};

using BoxSink = std::function<void(const BoxRequest&)>;

// Collects requests, to be shown later in order.
class BoxQueue {
public:
    BoxSink Sink() {
        return [this](const BoxRequest& r) { pending_.push_back(r); };
    }
    void ShowAll();

private:
    std::vector<BoxRequest> pending_;
};

// True on the GUI thread of a Qt application with a real screen. The library's
// own dialogs are shown only there; everywhere else (other threads, headless and
// offscreen runs, tests) a box goes through the platform's handler, which never
// blocks without a screen, and the password dialog answers as cancelled.
bool CanShowDialogs();

// Shows one box now and returns the button pressed.
int32_t ShowBox(const BoxRequest& request);

// The suite's own box (QuillonMessageBox): caption from the session's product name.
int32_t ShowSuiteBox(uint32_t owner, const std::string& text, uint32_t style);

}  // namespace ambrel
