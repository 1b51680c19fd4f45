// The library object's start-up: launching, binding, the ping loop and the session calls, on
// the virtual clock with a recording launcher.
#include <gtest/gtest.h>

#include "SelvaneLibrary.h"
#include "platform/Clock.h"
#include "platform/MessageBox.h"

namespace {

using selvane::SelvaneLibrary;

TEST(SelvaneStartup, DestroyedRightAfterCreationWhileTheClockStandsStill) {
    platform::VirtualClock clock;
    platform::ScopedClock scoped(clock);
    platform::RecordingMessageBoxes boxes;
    { SelvaneLibrary library; }
    EXPECT_TRUE(boxes.Boxes().empty());
}

}  // namespace
