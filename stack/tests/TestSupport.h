// Fixtures shared by the stack's tests: a trace window stand-in that records what it is given,
// a task that logs its reactions, and messages that count themselves.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/Message.h"
#include "runtime/ReactiveTask.h"
#include "runtime/Runtime.h"
#include "trace/Trace.h"

namespace tkv::test {

// A trace window that is always there (unless told otherwise), in a settable mode, keeping every
// line posted to it. Thread-safe.
class RecordingLink : public TraceWindowLink {
public:
    std::uint32_t FindTraceWindow() override;
    int TraceMode(std::uint32_t window) override;
    bool PostLine(std::uint32_t window, TraceLine* line) override;

    void SetWindow(std::uint32_t window);
    void SetMode(int mode);
    void RefusePosts(bool refuse);
    std::vector<std::string> Texts() const;
    std::vector<std::unique_ptr<TraceLine>> TakeLines();
    int finds() const;
    int modeReads() const;

private:
    mutable std::mutex mutex_;
    std::uint32_t window_ = 7;
    int mode_ = kTraceVerbose;
    bool refuse_ = false;
    int finds_ = 0;
    int modeReads_ = 0;
    std::vector<std::unique_ptr<TraceLine>> lines_;
};

// A runtime with its own recording trace window.
struct RuntimeFixture {
    RecordingLink link;
    Tracer tracer{link};
    Runtime runtime{tracer};
};

// Appends "<name>:<index>" to a shared log on every reaction, then runs an optional action.
class ProbeTask : public ReactiveTask {
public:
    ProbeTask(Runtime& runtime, std::string name, std::vector<std::string>& log)
        : ReactiveTask(runtime, std::move(name), 0), log_(log) {}
    ~ProbeTask() override { Stop(); }

    int React(int eventIndex, int value) override;

    std::function<void(int eventIndex)> onReact;  // may delete this task

private:
    std::vector<std::string>& log_;
};

// Counts live instances, so a test can see which messages were deleted.
class CountedMessage : public Message {
public:
    explicit CountedMessage(int id = 0) : id(id) { ++live; }
    ~CountedMessage() override { --live; }
    int id;
    static inline int live = 0;
};

}  // namespace tkv::test
