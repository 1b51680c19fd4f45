/*
 * Turns a style number, a text and a set of measurements into the complete geometry of a message
 * box. The low four bits of the style choose the buttons, the next four the icon and the next four
 * the default button. ComputeLayout settles the text box first, derives the dialog's size from it,
 * and then places logo, icon and buttons from that size. ButtonsOf serves both the placing and
 * DefaultButtonId, so the two agree on the buttons.
 */
#include "message_box_layout.h"

namespace ambrel::ui {
namespace {

struct ButtonDef {
    int id;
    const char* label;
    int32_t result;
};

constexpr ButtonDef kOk{kIdOk, "&OK", kResultOk};
constexpr ButtonDef kYes{kIdYes, "&Yes", kResultYes};
constexpr ButtonDef kNo{kIdNo, "&No", kResultNo};
constexpr ButtonDef kCancel{kIdCancel, "&Cancel", kResultCancel};
constexpr ButtonDef kAbort{kIdAbort, "&Abort", kResultAbort};
constexpr ButtonDef kRetry{kIdRetry, "&Retry", kResultRetry};
constexpr ButtonDef kIgnore{kIdIgnore, "&Ignore", kResultIgnore};

// The order is the order on screen, left to right, and also what the default index counts. Sets 6
// to 15 give no buttons.
std::vector<ButtonDef> ButtonsOf(uint32_t style) {
    switch (style & 0x0F) {
        case 0: return {kOk};
        case 1: return {kOk, kCancel};
        case 2: return {kAbort, kRetry, kIgnore};
        case 3: return {kYes, kNo, kCancel};
        case 4: return {kYes, kNo};
        case 5: return {kRetry, kCancel};
        default: return {};
    }
}

}  // namespace

// Style 0x104 has Yes and No with index 1, so No. Style 0x201 asks for the third of two buttons
// and falls back to the first, OK.
int DefaultButtonId(uint32_t style) {
    std::vector<ButtonDef> buttons = ButtonsOf(style);
    if (buttons.empty()) return 0;
    size_t which = (style >> 8) & 0x0F;  // 0 first, 1 second, 2 third
    return which < buttons.size() ? buttons[which].id : buttons[0].id;
}

// An id that belongs to no push button, such as the logo's, counts as Cancel.
int32_t ResultOf(int buttonId) {
    for (const ButtonDef& b : {kOk, kYes, kNo, kCancel, kAbort, kRetry, kIgnore})
        if (b.id == buttonId) return b.result;
    return kResultCancel;
}

Layout ComputeLayout(const Metrics& m, const std::string& text, uint32_t style) {
    Layout out;
    const int t = m.charHeight;
    const int w = m.button.width;
    const int margin = m.logo.width + 24;
    const uint32_t set = style & 0x0F;

    // The smallest and the largest text box, both from the left margin, 16 down.
    int minWidth = (set == 0) ? w + 48 : (set == 2 || set == 3) ? 3 * w + 48 : 2 * w + 48;
    Rect minBox{margin, 16, minWidth, t + 32};
    Rect maxBox{margin, 16, m.screenWidth / 2, m.screenHeight * 8 / 10};

    // Without a measure function the size is zero, and the text box becomes minBox.
    Size measured = m.measure ? m.measure(text, maxBox.width) : Size{};
    Rect textRect{maxBox.left, maxBox.top, measured.width, measured.height};

    // One or two lines sit a little lower.
    if (measured.height <= 2 * t) {
        const int top = t / 2 + 16;
        // minBox moves too, as it may replace textRect below.
        minBox.top = maxBox.top = textRect.top = top;
    }
    if (textRect.height < minBox.height) {
        if (textRect.width < minBox.width) {
            textRect = minBox;
        } else {
            textRect.height = minBox.height;
        }
        // Measured again in the chosen width: the text must still fit in it.
        Size again = m.measure ? m.measure(text, textRect.width) : Size{};
        // Only ever grows, so the minimum height holds.
        if (again.height > textRect.height) textRect.height = again.height;
    }
    out.text = textRect;

    // Left margin, text, half a margin as gap, then a margin that holds the logo. With margin 80
    // and text 200 wide: 200 + 160 + 40 = 400, and the logo starts at 320.
    const int width = textRect.width + 2 * margin + margin / 2;
    const int height = textRect.height + 128;
    out.dialog = {(m.screenWidth - width) / 2, (m.screenHeight - height) / 2, width, height};

    const int textMiddle = textRect.top + textRect.height / 2;
    out.logo = {width - margin, textMiddle - m.logo.height / 2, m.logo.width, m.logo.height};

    // There is no style without an icon: 0x00 and 0x20 both end at the question mark.
    switch (style & 0xF0) {
        case 0x10:
            out.iconId = kIdStop;
            out.iconName = "STOP";
            break;
        case 0x30:
            out.iconId = kIdExclamation;
            out.iconName = "EXCLAMATION";
            break;
        case 0x40:
            out.iconId = kIdInformation;
            out.iconName = "INFORMATION";
            break;
        default:
            out.iconId = kIdQuestion;
            out.iconName = "QUESTION";
            break;
    }
    out.icon = {m.icon.width / 2 - 6, textMiddle - m.icon.height / 2, m.icon.width, m.icon.height};

    const int bw = m.button.width, bh = m.button.height;
    const int c = width / 2;
    const int y = height - bh * 5 / 2;
    std::vector<ButtonDef> defs = ButtonsOf(style);
    // xs must get one entry per button, since the loop below indexes it by button; a set of four
    // would need its own line here. For width 400 and buttons 75 by 26, two buttons start at 200 -
    // 6 - 75 = 119 and 200 + 6 = 206, a gap of 12.
    std::vector<int> xs;
    if (defs.size() == 1) xs = {c - bw / 2};
    if (defs.size() == 2) xs = {c - bh / 4 - bw, c + bh / 4};
    if (defs.size() == 3) xs = {c - bw / 2 - bh / 2 - bw, c - bw / 2, c + bw / 2 + bh / 2};
    for (size_t i = 0; i < defs.size(); ++i)
        out.buttons.push_back({defs[i].id, defs[i].label, defs[i].result, {xs[i], y, bw, bh}});
    out.defaultButton = DefaultButtonId(style);
    return out;
}

}  // namespace ambrel::ui
