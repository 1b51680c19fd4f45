// The plain models under the manager's list controls and scrolling dialogs, without widgets:
// the horizontal extent a list keeps fitted to its longest line, the column widths that follow
// header buttons, and the scroll bars of a dialog shrunk below its designed size.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace trellan {

// One record per line added: {text, length × average character width}. The extent is the
// longest recorded length (at least 1) × the average width; 0 after a reset.
class HorzExtentModel {
public:
    explicit HorzExtentModel(int averageCharWidth = 1) : averageWidth_(averageCharWidth) {}
    void SetAverageWidth(int width) { averageWidth_ = width; }
    void Add(const std::string& text);
    // Removes the first record whose text equals the item's (read up to 255 characters); none
    // when there is no such record.
    void Remove(const std::string& itemText);
    void Reset();
    int extent() const { return extent_; }
    std::size_t records() const { return records_.size(); }

private:
    void Fit();
    struct Record {
        std::string text;
        int width;
    };
    std::vector<Record> records_;
    int averageWidth_;
    int extent_ = 0;
};

// The widths of the columns under header controls. headerLefts are the left edges of the
// controls of the second and later ids (the first id gives no position); with none, one column
// as wide as the list. Each column reaches the next one's start, the last the list's right edge.
std::vector<std::uint32_t> ColumnWidths(int listLeft, int listRight, std::span<const int> headerLefts);

// Window style bits the scrolling base toggles.
inline constexpr std::uint32_t kStyleVScroll = 0x00200000;
inline constexpr std::uint32_t kStyleHScroll = 0x00100000;

// Scroll bar codes (SB_...).
enum ScrollCode : int {
    kLineUp = 0,
    kLineDown = 1,
    kPageUp = 2,
    kPageDown = 3,
    kThumbPosition = 4,
    kThumbTrack = 5,
    kTop = 6,
    kBottom = 7,
};

// A resizable dialog with scroll bars over its designed client area: steps from the initial
// client size, both bars hidden at first, the bars shown and hidden as the size handler decides,
// positions 0 to 100.
class ScrollModel {
public:
    void Init(int clientWidth, int clientHeight, int windowWidth, int windowHeight);

    // The largest tracking size (0: no limit on that side).
    int maxTrackWidth() const { return initClientWidth_ > 0 ? initWindowWidth_ : 0; }
    int maxTrackHeight() const { return initClientHeight_ > 0 ? initWindowHeight_ : 0; }

    // The size handler: the current style and sizes in, the new style out; vertical position set
    // when it says so (vertPositionSet).
    struct SizeResult {
        std::uint32_t style;
        bool vertPositionSet = false;
        int vertPosition = 0;
    };
    SizeResult OnSize(std::uint32_t style, int windowWidth, int windowHeight, int cx, int cy) const;

    // A scroll message of one bar: the pixels to scroll the client area by (positive: right or
    // down) and the bar's new position (0 to 100). Position p is the bar's now.
    struct ScrollResult {
        int pixels = 0;
        int position = 0;
        bool handled = false;
    };
    ScrollResult OnScroll(bool vertical, int code, int thumb, int p) const;
    // After the bar took the position.
    void SetLast(bool vertical, int position) { (vertical ? lastVert_ : lastHorz_) = position; }

    int pageX() const { return pageX_; }
    int pageY() const { return pageY_; }
    int lineX() const { return lineX_; }
    int lineY() const { return lineY_; }
    int initClientWidth() const { return initClientWidth_; }
    int initClientHeight() const { return initClientHeight_; }
    int lastVert() const { return lastVert_; }
    int lastHorz() const { return lastHorz_; }

private:
    int initClientHeight_ = 0, initClientWidth_ = 0;
    int initWindowHeight_ = 0, initWindowWidth_ = 0;
    int pageX_ = 0, pageY_ = 0, lineX_ = 0, lineY_ = 0;
    int lastVert_ = 0, lastHorz_ = 0;
};

}  // namespace trellan
