/*
 * Checks the exported conversion functions with tables of inputs and expected texts or numbers.
 * Most of them write into a buffer of AMBREL_TEXT_SIZE characters owned by the caller, and one
 * buffer is reused across the cases of a test, so a call has to replace what the previous one
 * left. The tables favour the edges: numbers wider than their padding, values just around a
 * rounding step, and ids just outside the valid range.
 */
#include "Ambrel32.h"

#include <gtest/gtest.h>

namespace {

// The widths 2, 3 and 2 are minimums: 1 becomes "01", while 4567 stays whole in the middle. The
// parts are unsigned, so -1 appears as 4294967295.
TEST(Converters, IdString) {
    struct {
        uint32_t a, b, c;
        const char* text;
    } cases[] = {{1, 2, 3, "01-002-03"},
                 {123, 4567, 5, "123-4567-05"},
                 {0, 0, 0, "00-000-00"},
                 {uint32_t(-1), 0, 0, "4294967295-000-00"}};
    char buf[AMBREL_TEXT_SIZE];
    for (const auto& c : cases) {
        GetIdString(c.a, c.b, c.c, buf);
        EXPECT_STREQ(buf, c.text);
    }
}

// One decimal is kept, and a zero decimal is dropped while its point stays: 2.96 rounds to 3.0 and
// gives "3.". The sign survives rounding to zero, so -0.04 gives "-0.".
TEST(Converters, FloatToString) {
    struct {
        double value;
        const char* text;
    } cases[] = {{2.7, "2.7"}, {-2.7, "-2.7"}, {3.0, "3."},   {0.04, "0."},          {2.96, "3."},
                 {0.0, "0."},  {-0.04, "-0."}, {0.05, "0.1"}, {12345.67, "12345.7"}, {-9.95, "-10."}};
    char buf[AMBREL_TEXT_SIZE];
    for (const auto& c : cases) {
        FloatToString(c.value, buf);
        EXPECT_STREQ(buf, c.text) << c.value;
    }
    // Written out in full, this value would have 301 digits before the point.
    FloatToString(1e300, buf);  // no overflow of the caller's buffer
    EXPECT_LT(std::strlen(buf), size_t(AMBREL_TEXT_SIZE));
}

// Two numbers share one result, the first in the upper 16 bits and the second in the lower: 279 *
// 65536 + 216 = 18284760. Selections outside 1 to 5 give 0.
TEST(Converters, PaperSelections) {
    struct {
        int32_t selection;
        uint32_t size;
    } cases[] = {{1, 279u << 16 | 216},
                 {2, 216u << 16 | 356},
                 {3, 279u << 16 | 432},
                 {4, 297u << 16 | 420},
                 {5, 297u << 16 | 210},
                 {0, 0},
                 {6, 0},
                 {-1, 0}};
    for (const auto& c : cases) EXPECT_EQ(GetSizeFromPaperSelection(c.selection), c.size) << c.selection;
}

TEST(Converters, ModuleId) {
    char buf[AMBREL_TEXT_SIZE];
    // The lower half is printed first, so 2 in the upper half and 1 in the lower give "1,2".
    SetModuleId2String((2u << 16) | 1u, buf);
    EXPECT_STREQ(buf, "1,2");
    SetModuleId2String(0xFFFFFFFFu, buf);
    EXPECT_STREQ(buf, "65535,65535");
}

// The ids sit at the borders: 44 and 48 enclose the three ids without a name, and 76 is the last
// valid one.
TEST(Converters, DiagnosticNames) {
    struct {
        int32_t id;
        const char* name;
    } cases[] = {{0, "Software Upgrade"},        {44, "Fuser Drives Test"},  {45, "Diagnostic Test"},
                 {46, "Diagnostic Test"},        {47, "Diagnostic Test"},    {48, "Configuration"},
                 {51, "Quillon Billing Report"}, {76, "ESS Alternate Boot"}, {77, "Diagnostic Test"},
                 {-1, "Diagnostic Test"}};
    char buf[AMBREL_TEXT_SIZE];
    for (const auto& c : cases) {
        GetDiagnosticName(c.id, buf);
        EXPECT_STREQ(buf, c.name) << c.id;
    }
    GetPreftoolName(buf);
    EXPECT_STREQ(buf, "Preferences Tool");
}

TEST(Converters, ComponentEntries) {
    // Starts as a non-null value, so the check below proves that the failing call cleared it.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_NE(DllGetClassObject(nullptr, nullptr, &object), 0);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(DllRegisterServer(), 0);
}

}  // namespace
