// Window registration, handles, look-up and properties.
#include <cstring>
#include <stdexcept>

#include "ClassClaim.h"
#include "Core.h"
#include "platform/Process.h"
#include "platform/Window.h"

namespace platform::detail {
namespace {

// Keeps this process's windows in a table of slots under one registry lock. A Window registers
// itself when constructed and gets a handle made of process id bits above a slot number; the free
// functions turn a handle back into its entry through Registry::Find, with the lock held.
// Unregistering empties the entry, gives the slot back and clears the owner's queue of what was
// meant for the window. Where both locks are needed, the registry's is taken before the queue's.
constexpr std::uint32_t kPidMask = (1u << (32 - kSlotBits)) - 1;

HWND MakeHandle(unsigned slot) { return ((GetCurrentProcessId() & kPidMask) << kSlotBits) | slot; }

}  // namespace

Registry::Registry() {
    for (unsigned s = 0; s < kSlots; ++s) freeSlots.push_back(s);
}

Registry& Windows() {
    static Registry* r = new Registry;  // never destroyed: windows may outlive static teardown
    return *r;
}

// Call with the registry lock held, and use the result only while it is. A reused slot yields the
// same handle value again, so a match does not prove that it is still the same window.
WindowEntry* Registry::Find(HWND hwnd) {
    if ((hwnd >> kSlotBits) != (GetCurrentProcessId() & kPidMask)) return nullptr;
    WindowEntry& e = slots[hwnd & (kSlots - 1)];
    return e.handle == hwnd ? &e : nullptr;
}

HWND RegisterWindow(Window* w, const std::string& className, const std::string& title) {
    StartMailbox();  // a window can be posted to from other processes from now on
    auto owner = CurrentQueueShared();
    Registry& reg = Windows();
    std::lock_guard g(reg.lock);
    if (reg.freeSlots.empty())
        throw std::runtime_error("platform: cannot create a window: all 1024 window handles are in use");
    unsigned slot = reg.freeSlots.front();
    reg.freeSlots.pop_front();
    WindowEntry& e = reg.slots[slot];
    e.handle = MakeHandle(slot);
    e.window = w;
    e.owner = std::move(owner);
    e.className = className;
    e.title = title;
    e.props.clear();
    // Slots are reused, so their order says nothing about age; this number does, and FindOwnWindow
    // goes by it.
    e.seq = reg.nextSeq++;
    return e.handle;
}

// A null window accepts whichever window holds the handle now. If posts is given, it receives the
// posted messages that would otherwise be dropped.
void UnregisterWindow(HWND hwnd, const Window* window, std::vector<MSG>* posts) {
    std::vector<std::shared_ptr<SentCall>> pending;
    {
        Registry& reg = Windows();
        std::lock_guard g(reg.lock);
        WindowEntry* e = reg.Find(hwnd);
        // A slot freed by DestroyWindow may name a newer window by the time the old object dies.
        if (!e || (window && e->window != window)) return;
        // Taken out before the entry is reset, because the queue is still needed below. The guard
        // on its lock is declared later and so unlocks before this reference goes.
        std::shared_ptr<ThreadQueue> owner = std::move(e->owner);
        *e = WindowEntry{};
        // Freed slots join the back and new windows take from the front, so a handle value returns
        // only after the slots already free have been used.
        reg.freeSlots.push_back(hwnd & (kSlots - 1));
        std::lock_guard q(owner->lock);
        for (auto it = owner->sent.begin(); it != owner->sent.end();) {
            if ((*it)->hwnd == hwnd) {
                pending.push_back(std::move(*it));
                it = owner->sent.erase(it);
            } else {
                ++it;
            }
        }
        if (posts) {
            for (const QueuedMsg& m : owner->posted)
                if (m.hwnd == hwnd) posts->push_back(m);
        }
        std::erase_if(owner->posted, [hwnd](const QueuedMsg& m) { return m.hwnd == hwnd; });
        std::erase_if(owner->timers, [hwnd](const TimerEntry& t) { return t.hwnd == hwnd; });
    }
    // Done after both locks are released; each send still queued for the window ends with 0.
    for (auto& c : pending) Complete(*c, 0);
}

}  // namespace platform::detail

namespace platform {

using detail::Windows;

Window::Window(std::string className, std::string title)
    : owner_(GetCurrentThreadId()), className_(std::move(className)) {
    handle_ = detail::RegisterWindow(this, className_, title);
}

// Does nothing if the window was already unregistered. No WM_DESTROY is sent from here; that comes
// from DestroyWindow.
Window::~Window() { detail::UnregisterWindow(handle_, this); }

std::vector<MSG> Window::Unregister() {
    std::vector<MSG> posts;
    detail::UnregisterWindow(handle_, this, &posts);
    return posts;
}

std::string Window::title() const {
    auto& reg = Windows();
    std::lock_guard g(reg.lock);
    auto* e = reg.Find(handle_);
    return e ? e->title : std::string();
}

void Window::setTitle(const std::string& t) { SetWindowText(handle_, t.c_str()); }

LRESULT Window::onMessage(UINT, WPARAM, LPARAM) { return 0; }

}  // namespace platform

using platform::detail::Windows;

BOOL DestroyWindow(HWND hwnd) {
    platform::Window* w = nullptr;
    {
        auto& reg = Windows();
        std::lock_guard g(reg.lock);
        auto* e = reg.Find(hwnd);
        if (!e || e->owner->tid != GetCurrentThreadId()) return FALSE;
        w = e->window;
    }
    // Runs with the registry lock released and the window still registered, so the handler can use
    // its handle with the functions here.
    w->onMessage(WM_DESTROY, 0, 0);
    // Passing w makes this a no-op if the handler already unregistered the window, even if its
    // slot has a new holder.
    platform::detail::UnregisterWindow(hwnd, w);
    return TRUE;
}

BOOL IsWindow(HWND hwnd) {
    auto& reg = Windows();
    std::lock_guard g(reg.lock);
    auto* e = reg.Find(hwnd);
    if (!e) return FALSE;
    std::lock_guard q(e->owner->lock);
    // An entry can outlast its thread's queue; such a window no longer counts.
    return e->owner->alive ? TRUE : FALSE;
}

BOOL SetWindowText(HWND hwnd, const char* title) {
    auto& reg = Windows();
    std::lock_guard g(reg.lock);
    auto* e = reg.Find(hwnd);
    if (!e) return FALSE;
    e->title = title ? title : "";
    return TRUE;
}

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId) {
    auto& reg = Windows();
    std::lock_guard g(reg.lock);
    auto* e = reg.Find(hwnd);
    if (!e) return 0;
    if (processId) *processId = GetCurrentProcessId();
    return e->owner->tid;
}

// A null className or title matches everything. Among matches the oldest wins: seq 3 in slot 5
// beats seq 7 in slot 0.
static HWND FindOwnWindow(const char* className, const char* title) {
    auto& reg = Windows();
    std::lock_guard g(reg.lock);
    const platform::detail::WindowEntry* best = nullptr;
    for (const auto& e : reg.slots) {
        if (!e.handle) continue;
        if (className && e.className != className) continue;
        if (title && e.title != title) continue;
        {
            std::lock_guard q(e.owner->lock);
            if (!e.owner->alive) continue;
        }
        if (!best || e.seq < best->seq) best = &e;
    }
    return best ? best->handle : 0;
}

HWND FindWindow(const char* className, const char* title) {
    if (HWND own = FindOwnWindow(className, title)) return own;
    // By class alone, also the window another process named when it claimed the class.
    return className && !title ? platform::detail::FindClaimedWindow(className) : 0;
}

BOOL SetProp(HWND hwnd, const char* name, std::intptr_t value) {
    if (!name) return FALSE;
    auto& reg = Windows();
    std::lock_guard g(reg.lock);
    auto* e = reg.Find(hwnd);
    if (!e) return FALSE;
    e->props[name] = value;
    return TRUE;
}

// 0 means an unknown window, a missing property or a stored 0; callers cannot tell them apart.
std::intptr_t GetProp(HWND hwnd, const char* name) {
    if (!name) return 0;
    auto& reg = Windows();
    std::lock_guard g(reg.lock);
    auto* e = reg.Find(hwnd);
    if (!e) return 0;
    auto it = e->props.find(name);
    return it == e->props.end() ? 0 : it->second;
}

std::intptr_t RemoveProp(HWND hwnd, const char* name) {
    if (!name) return 0;
    auto& reg = Windows();
    std::lock_guard g(reg.lock);
    auto* e = reg.Find(hwnd);
    if (!e) return 0;
    auto it = e->props.find(name);
    if (it == e->props.end()) return 0;
    std::intptr_t v = it->second;
    e->props.erase(it);
    return v;
}
