/*
 * Checks the mapping from a launch result number to its error text, walking one table in which a
 * null text means that no error is expected.
 */
#include "launch.h"

#include "string_table.h"

#include <gtest/gtest.h>

namespace {

TEST(LaunchErrors, TextOfEachResult) {
    struct {
        uint32_t result;
        const char* text;  // nullptr: not a failure
    } cases[] = {
        {0, "System error: cannot execute program"},
        {2, "Executable file not found"},
        {3, "Incorrect path for executable"},
        {5, "Sharing or network-protection error"},
        {8, "Insufficient memory to start application"},
        {11, "Error in executable file"},
        {1, " "},
        {12, "A system or incompatible version error has occurred."},
        {19, "File must be decompressed before it can be loaded."},
        {31, "A system or incompatible version error has occurred."},
        {16, nullptr},
        {32, nullptr},
        {33, nullptr},
    };
    // Result 1 gives a lone blank, which is still a text; 16, 32 and 33 must give an empty
    // optional.
    for (const auto& c : cases) {
        auto text = ambrel::LaunchErrorText(c.result);
        if (c.text) {
            // A fatal check, so that an empty optional is not dereferenced on the next line.
            ASSERT_TRUE(text) << c.result;
            EXPECT_EQ(*text, c.text) << c.result;
        } else {
            EXPECT_FALSE(text) << c.result;
        }
    }
}

}  // namespace
