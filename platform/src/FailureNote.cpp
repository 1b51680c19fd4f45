/*
 * Keeps one failure text for the whole process under a lock: a later note overwrites an earlier
 * one, and taking it swaps in an empty string, so a note is handed out once.
 */
#include "platform/FailureNote.h"

#include <mutex>

namespace platform {
namespace {

std::mutex& NoteLock() {
    static std::mutex lock;
    return lock;
}

std::string& Note() {
    static std::string note;
    return note;
}

}  // namespace

void NoteFailure(const std::string& why) {
    std::lock_guard<std::mutex> hold(NoteLock());
    Note() = why;
}

std::string TakeFailureNote() {
    std::lock_guard<std::mutex> hold(NoteLock());
    std::string note;
    note.swap(Note());
    return note;
}

}  // namespace platform
