#pragma once
// Window timers. WM_TIMER (wParam = the timer id) goes to the window's thread. It is generated
// only when no posted message is waiting for that thread, and at most one is pending per
// (window, id) however many intervals have passed. Timer time is the platform clock
// (platform/Clock.h), so a virtual clock drives timers in tests.
#include <cstdint>

#include "platform/Export.h"
#include "platform/Types.h"

using TIMERPROC = void (*)(HWND, UINT, std::uintptr_t, DWORD);

// Starts or restarts timer id of hwnd, from any thread. 0 ms counts as 10 ms. Returns id, or 0
// when hwnd is not a live window, id is 0, or a callback is given (only window timers exist).
PLATFORM_API std::uintptr_t SetTimer(HWND hwnd, std::uintptr_t id, UINT elapseMs, TIMERPROC proc);
// Stops it, from any thread; a WM_TIMER not yet retrieved is not delivered. FALSE if not found.
PLATFORM_API BOOL KillTimer(HWND hwnd, std::uintptr_t id);
