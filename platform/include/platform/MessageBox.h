#pragma once
// Message boxes, behind a handler the program installs. The Qt program installs the dialog one
// (platform/qt/QtMessageBox.h); tests install a RecordingMessageBoxes. With no handler the text
// goes to standard error and the default button is the answer, so nothing headless ever blocks.
#include <functional>
#include <mutex>
#include <deque>
#include <string>
#include <vector>

#include "platform/Export.h"
#include "platform/Types.h"

inline constexpr UINT MB_OK = 0x0;
inline constexpr UINT MB_OKCANCEL = 0x1;
inline constexpr UINT MB_ABORTRETRYIGNORE = 0x2;
inline constexpr UINT MB_YESNOCANCEL = 0x3;
inline constexpr UINT MB_YESNO = 0x4;
inline constexpr UINT MB_RETRYCANCEL = 0x5;
inline constexpr UINT MB_TYPEMASK = 0xF;
inline constexpr UINT MB_ICONHAND = 0x10;
inline constexpr UINT MB_ICONQUESTION = 0x20;
inline constexpr UINT MB_ICONEXCLAMATION = 0x30;
inline constexpr UINT MB_ICONASTERISK = 0x40;
inline constexpr UINT MB_ICONMASK = 0xF0;
inline constexpr UINT MB_DEFBUTTON2 = 0x100;
inline constexpr UINT MB_DEFBUTTON3 = 0x200;
inline constexpr UINT MB_DEFMASK = 0xF00;
inline constexpr UINT MB_SYSTEMMODAL = 0x1000;
inline constexpr UINT MB_TASKMODAL = 0x2000;

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// Shows a box through the installed handler and returns the button chosen (IDOK ...). 0 when
// type names no known set of buttons. Null text or caption reads as empty.
PLATFORM_API int MessageBox(HWND owner, const char* text, const char* caption, UINT type);

namespace platform {

using MessageBoxHandler =
    std::function<int(HWND owner, const std::string& text, const std::string& caption, UINT type)>;

// Installs handler (empty: none) and returns the previous one. Thread-safe; a box already being
// shown finishes with the handler it started with.
PLATFORM_API MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);

// The buttons of a type in order (IDOK, IDCANCEL ...); empty when the type is unknown.
PLATFORM_API std::vector<int> MessageBoxButtons(UINT type);
// The default button of a type: the one MB_DEFBUTTON2/3 selects, the first if that one does not
// exist; 0 when the type is unknown.
PLATFORM_API int MessageBoxDefaultAnswer(UINT type);

// Wraps the installed handler so that every box is first written to standard error, one line
// "<program>: message box: <caption>: <text>" each: a headless run stopped by one says why.
PLATFORM_API void TraceMessageBoxes(const std::string& program);

// Test handler: records every box and answers from a queue of answers, or with the default
// button once the queue is empty. Installs itself for its lifetime. Thread-safe.
class PLATFORM_API RecordingMessageBoxes {
public:
    struct Box {
        HWND owner;
        std::string text;
        std::string caption;
        UINT type;
    };
    RecordingMessageBoxes();
    ~RecordingMessageBoxes();
    RecordingMessageBoxes(const RecordingMessageBoxes&) = delete;
    RecordingMessageBoxes& operator=(const RecordingMessageBoxes&) = delete;

    void Answer(int id);  // the answer to the next box not yet shown
    std::vector<Box> Boxes() const;

private:
    int Show(HWND owner, const std::string& text, const std::string& caption, UINT type);
    mutable std::mutex lock_;
    std::vector<Box> boxes_;
    std::deque<int> answers_;
    MessageBoxHandler previous_;
};

}  // namespace platform
