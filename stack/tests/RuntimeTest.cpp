// Events, triggers and reactive tasks: firing order, the lifecycle traces, deletion inside a
// reaction, and the firing-abort flag.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "runtime/Event.h"
#include "runtime/ReactiveTask.h"
#include "tests/TestSupport.h"

namespace tkv::test {
namespace {

using Log = std::vector<std::string>;

class RuntimeTest : public ::testing::Test, protected RuntimeFixture {
protected:
    // Tasks "A", "B", "C" attached to `event` (index 1) and started in that order.
    void StartThree(Event& event) {
        for (const char* name : {"A", "B", "C"}) {
            tasks[name] = std::make_unique<ProbeTask>(runtime, name, log);
            tasks[name]->Attach(event, 1);
            tasks[name]->Start();
        }
    }
    Log log;
    std::map<std::string, std::unique_ptr<ProbeTask>> tasks;
};

TEST_F(RuntimeTest, TaskStartedLastReactsFirst) {
    Event event(runtime, "e");
    StartThree(event);
    event.Fire();
    EXPECT_EQ(log, (Log{"C:1", "B:1", "A:1"}));
}

TEST_F(RuntimeTest, EachTriggerPassesItsOwnIndex) {
    Event first(runtime, "first"), second(runtime, "second");
    ProbeTask task(runtime, "T", log);
    task.Attach(first, 3);
    task.Attach(second, 8);
    task.Start();
    second.Fire();
    first.Fire();
    EXPECT_EQ(log, (Log{"T:8", "T:3"}));
}

TEST_F(RuntimeTest, EventWithoutActiveTriggersDoesNothing) {
    Event event(runtime, "e");
    ProbeTask task(runtime, "T", log);
    task.Attach(event, 1);  // attached but never started: idle
    event.Fire();
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(event.HasActiveTriggers());
}

TEST_F(RuntimeTest, AttachTwiceKeepsOneTriggerAndTraces) {
    Event event(runtime, "e");
    ProbeTask task(runtime, "Twice", log);
    task.Attach(event, 1);
    task.Attach(event, 2);
    task.Start();
    event.Fire();
    EXPECT_EQ(log, (Log{"Twice:1"}));
    EXPECT_EQ(link.Texts(), (Log{"Attach failed for reactive task: Twice"}));
}

TEST_F(RuntimeTest, StartAfterStopTracesAndChangesNothing) {
    Event event(runtime, "e");
    ProbeTask task(runtime, "Dead", log);
    task.Attach(event, 1);
    task.Start();
    task.Stop();
    task.Start();
    event.Fire();
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(task.alive());
    EXPECT_EQ(link.Texts(), (Log{"Attempt to start a dead reactive task: Dead"}));
}

TEST_F(RuntimeTest, StartAgainAfterAFurtherAttachActivatesOnlyTheNewTrigger) {
    Event first(runtime, "first"), second(runtime, "second");
    ProbeTask task(runtime, "T", log);
    task.Attach(first, 1);
    task.Start();
    task.Attach(second, 2);
    task.Start();
    first.Fire();
    second.Fire();
    EXPECT_EQ(log, (Log{"T:1", "T:2"}));  // the first trigger was not added twice
}

TEST_F(RuntimeTest, DeactivatedTaskIsSkippedAndCanBeStartedAgain) {
    Event event(runtime, "e");
    StartThree(event);
    tasks["B"]->Deactivate();
    event.Fire();
    tasks["B"]->Start();  // back at the head of the list
    event.Fire();
    EXPECT_EQ(log, (Log{"C:1", "A:1", "B:1", "C:1", "A:1"}));
}

TEST_F(RuntimeTest, DeletingAnAliveTaskTraces) {
    auto task = std::make_unique<ProbeTask>(runtime, "Early", log);
    // ProbeTask stops itself in its destructor; a bare task deleted alive must say so.
    struct Bare : ReactiveTask {
        using ReactiveTask::ReactiveTask;
        int React(int, int) override { return 0; }
    };
    auto bare = std::make_unique<Bare>(runtime, "Bare", 0);
    task.reset();
    bare.reset();
    EXPECT_EQ(link.Texts(), (Log{"Reactive task deleted prior to shutdown: Bare"}));
}

TEST_F(RuntimeTest, DestroyingAnEventWithActiveTriggersTracesAndLeavesTasksSafe) {
    auto event = std::make_unique<Event>(runtime, "doomed");
    auto idleEvent = std::make_unique<Event>(runtime, "idle one");
    ProbeTask task(runtime, "T", log);
    task.Attach(*event, 1);
    task.Start();
    task.Attach(*idleEvent, 2);  // never started: the event does not list it
    event.reset();
    idleEvent.reset();
    EXPECT_EQ(link.Texts(), (Log{"Destructing an event that has active triggers: doomed"}));
    // The triggers no longer point at the dead events: starting, stopping and deleting the task
    // touch nothing freed (the sanitizer build checks this).
    task.Deactivate();
    task.Start();
    Event fresh(runtime, "fresh");
    task.Attach(fresh, 3);
    task.Start();
    fresh.Fire();
    EXPECT_EQ(log, (Log{"T:3"}));
}

// Deletions made by one reaction while the event walks its list. Tasks A, B, C are started in
// that order, so the walk calls C, B, A. `reactor` deletes the tasks in `victims`, then, if
// `nestedFire` is set, fires another event (whose walk clears the abort flag, so the outer walk
// goes on past the deleted triggers).
struct DeletionCase {
    const char* label;
    const char* reactor;
    std::vector<std::string> victims;
    bool nestedFire;
    Log firstFiring;
    Log secondFiring;
};

class DeletionInReactTest : public RuntimeTest, public ::testing::WithParamInterface<DeletionCase> {};

TEST_P(DeletionInReactTest, WalkStopsOrGoesOnWithoutTouchingFreedTriggers) {
    const DeletionCase& c = GetParam();
    Event event(runtime, "e");
    Event other(runtime, "other");
    ProbeTask bystander(runtime, "X", log);
    bystander.Attach(other, 9);
    bystander.Start();
    StartThree(event);
    tasks[c.reactor]->onReact = [&](int) {
        for (const auto& victim : c.victims) tasks.erase(victim);
        if (c.nestedFire) other.Fire();
    };
    event.Fire();
    EXPECT_EQ(log, c.firstFiring) << c.label;
    EXPECT_FALSE(runtime.FiringAborted());
    log.clear();
    if (tasks.count(c.reactor)) tasks[c.reactor]->onReact = nullptr;
    event.Fire();
    EXPECT_EQ(log, c.secondFiring) << c.label;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeletionInReactTest,
    ::testing::Values(
        DeletionCase{"self", "B", {"B"}, false, {"C:1", "B:1"}, {"C:1", "A:1"}},
        DeletionCase{"the next one", "C", {"B"}, false, {"C:1"}, {"C:1", "A:1"}},
        DeletionCase{"one already called", "A", {"C"}, false, {"C:1", "B:1", "A:1"}, {"B:1", "A:1"}},
        DeletionCase{"self, then a nested firing", "B", {"B"}, true, {"C:1", "B:1", "X:9", "A:1"}, {"C:1", "A:1"}},
        DeletionCase{"all the rest, then a nested firing", "C", {"B", "A"}, true, {"C:1", "X:9"}, {"C:1"}},
        DeletionCase{"self and the next, then a nested firing", "B", {"B", "A"}, true, {"C:1", "B:1", "X:9"}, {"C:1"}}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST_F(RuntimeTest, ReactionMayDeleteTheEventBeingFired) {
    auto event = std::make_unique<Event>(runtime, "owned");
    StartThree(*event);
    tasks["C"]->onReact = [&](int) { event.reset(); };
    Event* raw = event.get();
    raw->Fire();
    EXPECT_EQ(log, (Log{"C:1"}));
    EXPECT_FALSE(runtime.FiringAborted());
}

TEST_F(RuntimeTest, ReactionMayStopItselfAndTheWalkGoesOn) {
    Event event(runtime, "e");
    StartThree(event);
    tasks["B"]->onReact = [&](int) { tasks["B"]->Stop(); };
    event.Fire();
    event.Fire();
    EXPECT_EQ(log, (Log{"C:1", "B:1", "A:1", "C:1", "A:1"}));
}

TEST_F(RuntimeTest, ReactionMayFireItsOwnEventAgain) {
    Event event(runtime, "e");
    StartThree(event);
    int depth = 0;
    tasks["B"]->onReact = [&](int) {
        if (depth++ == 0) event.Fire();
    };
    event.Fire();
    EXPECT_EQ(log, (Log{"C:1", "B:1", "C:1", "B:1", "A:1", "A:1"}));
}

TEST_F(RuntimeTest, StaleAbortFlagLimitsTheNextFiringToItsFirstTrigger) {
    Event event(runtime, "e");
    StartThree(event);
    {
        Event elsewhere(runtime, "elsewhere");
        ProbeTask gone(runtime, "gone", log);
        gone.Attach(elsewhere, 1);
    }  // deleted while nothing fires: the flag stays set
    EXPECT_TRUE(runtime.FiringAborted());
    event.Fire();
    EXPECT_EQ(log, (Log{"C:1"}));
    EXPECT_FALSE(runtime.FiringAborted());
    log.clear();
    event.Fire();
    EXPECT_EQ(log, (Log{"C:1", "B:1", "A:1"}));
}

TEST(TwoRuntimes, AbortFlagIsPerRuntime) {
    RuntimeFixture one, two;
    Log log;
    Event event(two.runtime, "e");
    ProbeTask a(two.runtime, "A", log), b(two.runtime, "B", log);
    for (ProbeTask* task : {&a, &b}) {
        task->Attach(event, 1);
        task->Start();
    }
    {
        Event elsewhere(one.runtime, "elsewhere");
        ProbeTask gone(one.runtime, "gone", log);
        gone.Attach(elsewhere, 1);
    }
    EXPECT_TRUE(one.runtime.FiringAborted());
    event.Fire();  // the other runtime's stale flag does not cut this walk short
    EXPECT_EQ(log, (Log{"B:1", "A:1"}));
    EXPECT_TRUE(one.runtime.FiringAborted());
    EXPECT_TRUE(one.link.Texts().empty());
    EXPECT_TRUE(two.link.Texts().empty());
}

}  // namespace
}  // namespace tkv::test
