#pragma once
// Sending, posting and retrieving messages.
//
// Every thread has one queue, created when it first uses any of these calls. Messages sent from
// another thread wait in it and are handled, before any posted message, only at the thread's wait
// points: GetMessage, PeekMessage and the serving waits (platform/Wait.h).
#include "platform/Export.h"
#include "platform/Types.h"

// To a window of the calling thread: a direct, re-entrant call of its handler. To another
// thread's window: queued to that thread; the caller blocks, handling messages sent to its own
// thread's windows meanwhile. 0 at once for a handle that is not a live window, and 0 when the
// window is destroyed or its thread ends before the message is handled. A window of another
// process gets nothing: 0 at once (sends do not cross processes).
PLATFORM_API LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// From the handler of a message another thread sent: releases that sender now, with result as
// SendMessage's answer; the handler goes on and what it returns later is dropped. FALSE, and
// nothing done, when the message being handled was not sent from another thread or has already
// been answered.
PLATFORM_API BOOL ReplyMessage(LRESULT result);

// Queue a message to the window's thread (FIFO per thread). FALSE for a handle that is not a
// live window of this process. A window of another process is reached through its mailbox
// (platform/Mailbox.h): FALSE when that process or its mailbox is gone.
PLATFORM_API BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Queue a message with no window to the thread with that id. FALSE for an unknown or ended
// thread (one that never used its queue is unknown; platform::Thread creates it at start).
// A thread of another process is reached through that process's mailbox.
PLATFORM_API BOOL PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);

// Waits for a posted message (or WM_TIMER, or WM_QUIT) of the calling thread, serving sent ones
// meanwhile. hwnd filters on a window (0: any, including thread messages); minMsg..maxMsg on the
// number (0, 0: any). Returns 0 for WM_QUIT, -1 for a null msg, otherwise non-zero.
PLATFORM_API BOOL GetMessage(MSG* msg, HWND hwnd, UINT minMsg, UINT maxMsg);
// As GetMessage without waiting: FALSE when nothing matches. PM_REMOVE takes the message out.
PLATFORM_API BOOL PeekMessage(MSG* msg, HWND hwnd, UINT minMsg, UINT maxMsg, UINT removeMsg);
// Calls the handler of msg->hwnd when it is a window of the calling thread; otherwise 0.
PLATFORM_API LRESULT DispatchMessage(const MSG* msg);
// Makes the calling thread's GetMessage return 0 (wParam = exitCode) once its posts are handled.
PLATFORM_API void PostQuitMessage(int exitCode);
