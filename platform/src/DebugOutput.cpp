/*
 * Passes debug text to one process-wide sink that can be replaced, and drops the text while no
 * sink is set. The writer copies the shared pointer under the lock but calls the sink after
 * releasing it, so a sink may itself write text or install another sink without deadlocking here.
 * A recorder installs itself as the sink and puts the former one back when it is destroyed.
 */
#include "platform/DebugOutput.h"

#include <memory>

namespace {

std::mutex& SinkLock() {
    static std::mutex lock;
    return lock;
}

// Shared, so a sink replaced while a text is being written lives until that write returns.
std::shared_ptr<platform::DebugOutputSink>& Sink() {
    static std::shared_ptr<platform::DebugOutputSink> sink;
    return sink;
}

}  // namespace

void OutputDebugString(const char* text) {
    std::shared_ptr<platform::DebugOutputSink> sink;
    {
        std::lock_guard g(SinkLock());
        sink = Sink();
    }
    if (sink && *sink) (*sink)(text ? text : "");
}

namespace platform {

DebugOutputSink SetDebugOutputSink(DebugOutputSink sink) {
    std::lock_guard g(SinkLock());
    DebugOutputSink previous = Sink() ? *Sink() : DebugOutputSink{};
    Sink() = sink ? std::make_shared<DebugOutputSink>(std::move(sink)) : nullptr;
    return previous;
}

RecordingDebugOutput::RecordingDebugOutput() {
    previous_ = SetDebugOutputSink([this](const std::string& text) {
        std::lock_guard g(lock_);
        texts_.push_back(text);
    });
}

// Nested recorders must end in reverse order, since each puts back the sink it found.
RecordingDebugOutput::~RecordingDebugOutput() { SetDebugOutputSink(std::move(previous_)); }

std::vector<std::string> RecordingDebugOutput::Texts() const {
    std::lock_guard g(lock_);
    return texts_;
}

}  // namespace platform
