/*
 * Test doubles: a trace link that keeps posted lines in memory, and a task that logs its
 * reactions. One mutex guards all the link's settings, counters and lines, so a test may change or
 * read them while another thread traces.
 */
#include "tests/TestSupport.h"

namespace tkv::test {

std::uint32_t RecordingLink::FindTraceWindow() {
    std::lock_guard lock(mutex_);
    ++finds_;
    return window_;
}

int RecordingLink::TraceMode(std::uint32_t) {
    std::lock_guard lock(mutex_);
    ++modeReads_;
    return mode_;
}

bool RecordingLink::PostLine(std::uint32_t, TraceLine* line) {
    std::lock_guard lock(mutex_);
    // A refused line stays with the caller to free; an accepted one belongs to lines_.
    if (refuse_) return false;
    lines_.emplace_back(line);
    return true;
}

void RecordingLink::SetWindow(std::uint32_t window) {
    std::lock_guard lock(mutex_);
    window_ = window;
}

void RecordingLink::SetMode(int mode) {
    std::lock_guard lock(mutex_);
    mode_ = mode;
}

void RecordingLink::RefusePosts(bool refuse) {
    std::lock_guard lock(mutex_);
    refuse_ = refuse;
}

std::vector<std::string> RecordingLink::Texts() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> texts;
    for (const auto& line : lines_) texts.push_back(line->text);
    return texts;
}

std::vector<std::unique_ptr<TraceLine>> RecordingLink::TakeLines() {
    std::lock_guard lock(mutex_);
    // Moves the lines out, so a later Texts lists only those posted since.
    return std::move(lines_);
}

int RecordingLink::finds() const {
    std::lock_guard lock(mutex_);
    return finds_;
}

int RecordingLink::modeReads() const {
    std::lock_guard lock(mutex_);
    return modeReads_;
}

int ProbeTask::React(int eventIndex, int) {
    // Logged before the action runs, so entries from a nested firing come after this one. Task "T"
    // with index 8 logs "T:8".
    log_.push_back(name() + ":" + std::to_string(eventIndex));
    if (onReact) {
        auto action = onReact;  // the action may delete this task, and with it onReact
        action(eventIndex);
    }
    return 0;
}

}  // namespace tkv::test
