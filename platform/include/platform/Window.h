#pragma once
// A window: a handle, the thread that created it (its owner), an optional class name and title,
// and a message handler. Constructing one registers it with the process; destroying it (or
// DestroyWindow) unregisters it: later sends to the handle return 0 at once, pending sends from
// other threads complete with 0, and its queued posts and timers are dropped.
//
// Handle layout: the process id in the high 22 bits, a slot in the low 10 bits. Freed slots go to
// the back of a FIFO, so a handle is reused only after every other free slot has been used.
// At most 1024 windows live at once per process; constructing one more throws std::runtime_error.
//
// Messages are handled on the owner thread only, at its wait points. Destroy a Window on its owner
// thread, or after that thread has ended. The window is registered from the base constructor, so a
// derived window should not wait (serving) while its own members are still being constructed.
#include <string>
#include <vector>

#include "platform/Export.h"
#include "platform/Types.h"

namespace platform {

class PLATFORM_API Window {
public:
    explicit Window(std::string className = {}, std::string title = {});
    virtual ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    HWND handle() const { return handle_; }
    DWORD ownerThreadId() const { return owner_; }
    const std::string& className() const { return className_; }
    std::string title() const;            // thread-safe
    void setTitle(const std::string& t);  // same as SetWindowText(handle(), t)

    // Unregisters the window now, as destroying it does, but hands back the messages still
    // posted to it, in order, instead of dropping them, so that a window whose posts carry
    // pointers it owns can free them. Posts to the handle fail from then on. Owner thread only.
    std::vector<MSG> Unregister();

    // Called on the owner thread for every message sent or dispatched to this window.
    virtual LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam);

private:
    HWND handle_ = 0;
    DWORD owner_ = 0;
    std::string className_;
};

}  // namespace platform

// Sends WM_DESTROY to the window, then unregisters it. Only the owner thread may destroy a window.
PLATFORM_API BOOL DestroyWindow(HWND hwnd);
// TRUE while hwnd names a registered window whose owner thread is still running.
PLATFORM_API BOOL IsWindow(HWND hwnd);
PLATFORM_API BOOL SetWindowText(HWND hwnd, const char* title);
// The owner thread's id, and the owner process's id through processId when it is not null.
// 0 when hwnd is not a window.
PLATFORM_API DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId);
// First window (in creation order) of this process whose class name and title both match; a null
// argument matches any. Names compare byte for byte. Thread-safe; 0 when none matches.
// By class alone (title null), when this process has no such window: the window named by the
// live process of this user holding the class's claim (platform/SingleInstance.h), found
// without waiting for that process.
// Qt dialogs that must be found own a platform::Window carrying their title.
PLATFORM_API HWND FindWindow(const char* className, const char* title);

// Named values attached to a window. Thread-safe and non-blocking: they never wait for the owner.
PLATFORM_API BOOL SetProp(HWND hwnd, const char* name, std::intptr_t value);
PLATFORM_API std::intptr_t GetProp(HWND hwnd, const char* name);     // 0 when absent
PLATFORM_API std::intptr_t RemoveProp(HWND hwnd, const char* name);  // the removed value, or 0
