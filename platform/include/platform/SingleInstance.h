#pragma once
// Single instance by window class: one running copy of a program per user. It stands in for the
// Windows start-up idiom "FindWindow(class); when there is none, RegisterClass(class)", where a
// second copy finds the first one's window, brings it forward and ends.
//
// The rule it keeps: the find and the register are one atomic claim, so of several copies
// started at once exactly one holds the class, and a copy that died holding it is taken over.
// The claim is a Unix stream socket named after the class in the runtime directory
// (RuntimeFileName("class", name)): binding it is the claim, a live holder is one that accepts
// on it, and a socket nobody accepts on is stale and replaced. Claims and take-overs run under
// an flock of a companion file, which also records the window the holder named.
//
// A failed claim asks the holder to come forward (connect and one byte, never waiting for the
// holder) and returns at once. The holder's listener hands each such request to the thread that
// claimed, by a post: onBringForward runs there, once per failed claim, when that thread serves
// its queue (Qt's loop through the bridge, or GetMessage and DispatchMessage). Requests from
// another user are ignored with a trace line.
//
// Claim, Release and the destructor belong to the claiming thread (the GUI thread).
#include <functional>
#include <memory>
#include <string>

#include "platform/Export.h"
#include "platform/Types.h"

namespace platform {

class PLATFORM_API SingleInstance {
public:
    enum class Result { Held, HeldElsewhere, Failed };

    SingleInstance(std::string className, std::function<void()> onBringForward);
    ~SingleInstance();  // releases the claim when held
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Held: this object holds the class (also when it already did). HeldElsewhere: a live
    // process holds it and was asked to come forward. Failed: *reason says why (the runtime
    // directory refused, a file in the claim's place that is not this user's socket, ...).
    Result Claim(std::string* reason = nullptr);
    // Names the window that FindWindow(className, nullptr) answers in other processes while the
    // claim is held; 0 names none. Ignored when the claim is not held.
    void SetWindow(HWND topLevel);
    // Gives the claim up: the socket is removed, requests still queued are dropped.
    void Release();
    bool Held() const;
    const std::string& ClassName() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
