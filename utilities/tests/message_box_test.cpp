/*
 * Checks the message box geometry without any window: ComputeLayout gets fixed metrics and a text
 * measure done by plain arithmetic, so the expected rectangles can be worked out by hand. The
 * style number is read by hexadecimal digit: the lowest selects the button set, the second the
 * icon and the third the default button. Single layouts are checked first, then a parameterised
 * table of button sets, then button positions and icons.
 */
#include "message_box_layout.h"

#include <gtest/gtest.h>

namespace {

using namespace ambrel::ui;

// Fixed metrics: a 1000 x 800 screen, t = 10, buttons 60 x 20, logo 40 x 40,
// icon 30 x 30; each character 5 wide, wrapping at word boundaries.
Metrics FixedMetrics() {
    Metrics m;
    m.screenWidth = 1000;
    m.screenHeight = 800;
    m.charHeight = 10;
    m.button = {60, 20};
    m.logo = {40, 40};
    m.icon = {30, 30};
    // Fills each line with as many words as fit. A word longer than a line is not split but stands
    // on its own line, so the returned width can exceed maxWidth.
    m.measure = [](const std::string& text, int maxWidth) {
        // At least one character per line, even for a width below 5.
        int perLine = std::max(1, maxWidth / 5), lines = 1, col = 0, widest = 0;
        size_t i = 0;
        while (i < text.size()) {
            size_t end = text.find(' ', i);
            int word = int((end == std::string::npos ? text.size() : end) - i);
            // The joining blank counts only when the line already has a word: two words of four
            // letters need 4 + 1 + 4 = 9.
            int need = col == 0 ? word : col + 1 + word;
            if (need > perLine && col > 0) {
                ++lines;
                col = word;
            } else {
                col = need;
            }
            widest = std::max(widest, col);
            // The last word has no blank after it, and npos + 1 would wrap to 0 and start the text
            // again.
            if (end == std::string::npos) break;
            i = end + 1;
        }
        return Size{widest * 5, lines * 10};
    };
    return m;
}

TEST(MessageBoxLayout, OneLineOkBox) {
    Layout l = ComputeLayout(FixedMetrics(), "Hello", 0x00);
    const int margin = 40 + 24;
    // Narrower and lower than the smallest box: the smallest box, moved down to t/2 + 16.
    EXPECT_EQ(l.text, (Rect{margin, 5 + 16, 60 + 48, 10 + 32}));
    // 108 for the text, 128 for two margins and 32 for half a margin give 268; the height is 42 +
    // 128 = 170. Centred on the screen, the box starts at 366, 315.
    EXPECT_EQ(l.dialog.width, 108 + 2 * margin + margin / 2);
    EXPECT_EQ(l.dialog.height, 42 + 128);
    EXPECT_EQ(l.dialog.left, (1000 - l.dialog.width) / 2);
    EXPECT_EQ(l.dialog.top, (800 - l.dialog.height) / 2);
    ASSERT_EQ(l.buttons.size(), 1u);
    EXPECT_EQ(l.buttons[0].id, kIdOk);
    EXPECT_EQ(l.buttons[0].rect, (Rect{l.dialog.width / 2 - 30, l.dialog.height - 50, 60, 20}));
    EXPECT_EQ(l.defaultButton, kIdOk);
    // Text top 21 plus half the text height of 42. The logo, 40 high, then starts at 22 and the
    // icon, 30 high, at 27.
    const int middle = 21 + 21;
    EXPECT_EQ(l.logo, (Rect{l.dialog.width - margin, middle - 20, 40, 40}));
    EXPECT_EQ(l.icon, (Rect{15 - 6, middle - 15, 30, 30}));
    EXPECT_EQ(l.iconId, kIdQuestion);  // no icon bits
}

TEST(MessageBoxLayout, LongTextWrapsAtHalfTheScreen) {
    std::string text;
    for (int i = 0; i < 60; ++i) text += "word ";
    text.pop_back();
    Layout l = ComputeLayout(FixedMetrics(), text, 0x04);
    EXPECT_LE(l.text.width, 500);
    EXPECT_GT(l.text.height, 20);
    EXPECT_EQ(l.text.top, 16);  // more than two lines: not moved down
    EXPECT_EQ(l.dialog.height, l.text.height + 128);
}

TEST(MessageBoxLayout, WideTextTakesOnlyTheMinimumHeight) {
    std::string text(40, 'x');  // 200 wide, one line
    // The measured 200 exceeds the minimum width of 108 and is kept, while the single line of 10
    // is raised to 42.
    Layout l = ComputeLayout(FixedMetrics(), text, 0x00);
    EXPECT_EQ(l.text, (Rect{64, 21, 200, 42}));
}

struct SetCase {
    uint32_t style;
    std::vector<int> ids;
    // 0 for a style without buttons.
    int defaultId;
};

class MessageBoxSets : public ::testing::TestWithParam<SetCase> {};

TEST_P(MessageBoxSets, ButtonsAndDefault) {
    Layout l = ComputeLayout(FixedMetrics(), "Text", GetParam().style);
    std::vector<int> ids;
    for (const auto& b : l.buttons) ids.push_back(b.id);
    EXPECT_EQ(ids, GetParam().ids);
    EXPECT_EQ(l.defaultButton, GetParam().defaultId);
    EXPECT_EQ(DefaultButtonId(GetParam().style), GetParam().defaultId);
}

// 0x100 asks for the second button and 0x200 for the third. A set that has no such button falls
// back to its first, as 0x201 does with OK and Cancel.
INSTANTIATE_TEST_SUITE_P(
    Cases, MessageBoxSets,
    ::testing::Values(SetCase{0x000, {kIdOk}, kIdOk}, SetCase{0x100, {kIdOk}, kIdOk},
                      SetCase{0x001, {kIdOk, kIdCancel}, kIdOk}, SetCase{0x101, {kIdOk, kIdCancel}, kIdCancel},
                      SetCase{0x201, {kIdOk, kIdCancel}, kIdOk},
                      SetCase{0x002, {kIdAbort, kIdRetry, kIdIgnore}, kIdAbort},
                      SetCase{0x202, {kIdAbort, kIdRetry, kIdIgnore}, kIdIgnore},
                      SetCase{0x103, {kIdYes, kIdNo, kIdCancel}, kIdNo},
                      SetCase{0x203, {kIdYes, kIdNo, kIdCancel}, kIdCancel}, SetCase{0x004, {kIdYes, kIdNo}, kIdYes},
                      SetCase{0x104, {kIdYes, kIdNo}, kIdNo}, SetCase{0x105, {kIdRetry, kIdCancel}, kIdCancel},
                      SetCase{0x006, {}, 0}, SetCase{0x00F, {}, 0}));

TEST(MessageBoxLayout, ButtonPlaces) {
    const int bw = 60, bh = 20;
    Layout three = ComputeLayout(FixedMetrics(), "Text", 0x03);
    // The middle button is centred and its neighbours stand half a button height away. With a
    // dialog 388 wide the centre is 194 and the left edges are 94, 164 and 234.
    const int c3 = three.dialog.width / 2;
    EXPECT_EQ(three.buttons[0].rect.left, c3 - bw / 2 - bh / 2 - bw);
    EXPECT_EQ(three.buttons[1].rect.left, c3 - bw / 2);
    EXPECT_EQ(three.buttons[2].rect.left, c3 + bw / 2 + bh / 2);
    Layout two = ComputeLayout(FixedMetrics(), "Text", 0x01);
    const int c2 = two.dialog.width / 2;
    EXPECT_EQ(two.buttons[0].rect.left, c2 - bh / 4 - bw);
    EXPECT_EQ(two.buttons[1].rect.left, c2 + bh / 4);
    // The minimum text width follows the set: 3w + 48 for three buttons, 2w + 48 for two.
    EXPECT_EQ(three.text.width, 3 * 60 + 48);
    EXPECT_EQ(two.text.width, 2 * 60 + 48);
}

TEST(MessageBoxLayout, IconBits) {
    struct {
        uint32_t style;
        int id;
    } cases[] = {
        {0x10, kIdStop}, {0x20, kIdQuestion}, {0x30, kIdExclamation}, {0x40, kIdInformation}, {0x01, kIdQuestion}};
    for (const auto& c : cases) EXPECT_EQ(ComputeLayout(FixedMetrics(), "x", c.style).iconId, c.id);
}

}  // namespace
