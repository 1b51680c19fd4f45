// MessageBox through the installed handler; the standard-error fallback; the recording handler.
#include <cstdio>
#include <memory>

#include "platform/MessageBox.h"

namespace platform {
namespace {

struct HandlerSlot {
    std::mutex lock;
    std::shared_ptr<const MessageBoxHandler> handler;
};

HandlerSlot& Slot() {
    static HandlerSlot* s = new HandlerSlot;  // never destroyed: boxes may come at exit
    return *s;
}

}  // namespace

// The order matters: MessageBoxDefaultAnswer indexes into this list. An empty list marks a type
// with no known button set.
std::vector<int> MessageBoxButtons(UINT type) {
    switch (type & MB_TYPEMASK) {
        case MB_OK: return {IDOK};
        case MB_OKCANCEL: return {IDOK, IDCANCEL};
        case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
        case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
        case MB_YESNO: return {IDYES, IDNO};
        case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
        default: return {};
    }
}

// MB_YESNO with MB_DEFBUTTON2 gives index 1, so IDNO. MB_OK with MB_DEFBUTTON3 gives index 2, past
// its single button, so the first one, IDOK, is the answer.
int MessageBoxDefaultAnswer(UINT type) {
    std::vector<int> buttons = MessageBoxButtons(type);
    if (buttons.empty()) return 0;
    std::size_t index = 0;
    if ((type & MB_DEFMASK) == MB_DEFBUTTON2) index = 1;
    if ((type & MB_DEFMASK) == MB_DEFBUTTON3) index = 2;
    return index < buttons.size() ? buttons[index] : buttons[0];
}

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
    auto next = handler ? std::make_shared<const MessageBoxHandler>(std::move(handler)) : nullptr;
    HandlerSlot& s = Slot();
    std::lock_guard g(s.lock);
    std::shared_ptr<const MessageBoxHandler> previous = std::move(s.handler);
    s.handler = std::move(next);
    // Copied, not moved out: a MessageBox call on another thread may still be running this same
    // handler object.
    return previous ? *previous : MessageBoxHandler();
}

RecordingMessageBoxes::RecordingMessageBoxes() {
    previous_ = SetMessageBoxHandler([this](HWND owner, const std::string& text, const std::string& caption,
                                            UINT type) { return Show(owner, text, caption, type); });
}

// Whatever handler was found at construction goes back in, so nested recorders must end in reverse
// order.
RecordingMessageBoxes::~RecordingMessageBoxes() { SetMessageBoxHandler(std::move(previous_)); }

void RecordingMessageBoxes::Answer(int id) {
    std::lock_guard g(lock_);
    answers_.push_back(id);
}

std::vector<RecordingMessageBoxes::Box> RecordingMessageBoxes::Boxes() const {
    std::lock_guard g(lock_);
    return boxes_;
}

// Queued answers are used up first in, first out, one per box; after that each box gets its type's
// default. Holding the lock throughout keeps the order of boxes and answers matched when several
// threads show boxes.
int RecordingMessageBoxes::Show(HWND owner, const std::string& text, const std::string& caption, UINT type) {
    std::lock_guard g(lock_);
    boxes_.push_back(Box{owner, text, caption, type});
    if (answers_.empty()) return MessageBoxDefaultAnswer(type);
    int a = answers_.front();
    answers_.pop_front();
    return a;
}

// Wraps the handler in force: it is taken out first so that the new one can capture it and pass
// each box on after logging it. A second call wraps the first, so each box is then logged twice.
void TraceMessageBoxes(const std::string& program) {
    MessageBoxHandler shown = SetMessageBoxHandler({});
    SetMessageBoxHandler([shown, program](HWND owner, const std::string& text, const std::string& caption, UINT type) {
        // One write per line, so lines of several threads never interleave.
        const std::string line = program + ": message box: " + caption + ": " + text + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
        return shown ? shown(owner, text, caption, type) : MessageBoxDefaultAnswer(type);
    });
}

}  // namespace platform

int MessageBox(HWND owner, const char* text, const char* caption, UINT type) {
    const std::string t = text ? text : "";
    const std::string c = caption ? caption : "";
    // Checked before the handler is looked up, so a handler is never called with a type that has
    // no buttons.
    if (platform::MessageBoxButtons(type).empty()) {
        std::fprintf(stderr, "platform: MessageBox type %#x names no buttons; box \"%s\" not shown\n", type, c.c_str());
        return 0;
    }
    std::shared_ptr<const platform::MessageBoxHandler> handler;
    {
        auto& s = platform::Slot();
        std::lock_guard g(s.lock);
        // Copying the pointer keeps the handler alive if it is replaced during the call. Calling
        // it outside the lock lets it show another box or change the handler.
        handler = s.handler;
    }
    if (handler) return (*handler)(owner, t, c, type);
    // With no handler nobody can choose, so the text goes to standard error and the caller gets
    // the default button.
    std::fprintf(stderr, "%s: %s\n", c.c_str(), t.c_str());
    return platform::MessageBoxDefaultAnswer(type);
}
