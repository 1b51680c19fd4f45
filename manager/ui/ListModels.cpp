/*
 * Does the arithmetic for list extents, column widths and scroll bars on plain numbers, so no
 * widget is touched. The extent model keeps records as lines are added and rescans them only on
 * removal. The scroll model is set up once by Init; OnSize and OnScroll then compute answers
 * without changing it, and the caller applies them and reports the position back through SetLast.
 */
#include "ListModels.h"

#include <algorithm>

namespace trellan {

void HorzExtentModel::Add(const std::string& text) {
    records_.push_back({text, static_cast<int>(text.size()) * averageWidth_});
    // A longer line widens the extent; a shorter one leaves it (no pass over the others).
    extent_ = std::max({extent_, static_cast<int>(std::max<std::size_t>(text.size(), 1)) * averageWidth_});
}

void HorzExtentModel::Remove(const std::string& itemText) {
    const std::string text = itemText.substr(0, 255);
    // With duplicate lines only the first record goes, so the extent holds while an equally long
    // line remains.
    auto it = std::find_if(records_.begin(), records_.end(), [&](const Record& r) { return r.text == text; });
    if (it == records_.end()) return;
    records_.erase(it);
    Fit();
}

void HorzExtentModel::Reset() {
    records_.clear();
    extent_ = 0;
}

void HorzExtentModel::Fit() {
    // Starting at 1 leaves one character's width when the last line is removed: at average width 6
    // the extent is 6, whereas Reset gives 0.
    std::size_t longest = 1;
    for (const Record& r : records_) longest = std::max(longest, r.text.size());
    extent_ = static_cast<int>(longest) * averageWidth_;
}

std::vector<std::uint32_t> ColumnWidths(int listLeft, int listRight, std::span<const int> headerLefts) {
    std::vector<std::uint32_t> widths;
    int start = listLeft;
    for (int left : headerLefts) {
        // Edges 10 and 210 with headers at 60 and 130 give 50, 70 and 80. Clamping before the cast
        // keeps a header left of the previous one from becoming a huge unsigned width.
        widths.push_back(static_cast<std::uint32_t>(std::max(0, left - start)));
        start = left;
    }
    widths.push_back(static_cast<std::uint32_t>(std::max(0, listRight - start)));
    return widths;
}

void ScrollModel::Init(int clientWidth, int clientHeight, int windowWidth, int windowHeight) {
    initClientWidth_ = clientWidth;
    initClientHeight_ = clientHeight;
    initWindowWidth_ = windowWidth;
    initWindowHeight_ = windowHeight;
    pageX_ = clientWidth / 10;
    pageY_ = clientHeight / 10;
    lineX_ = clientWidth / 100;
    lineY_ = clientHeight / 100;
    lastVert_ = lastHorz_ = 0;
}

ScrollModel::SizeResult ScrollModel::OnSize(std::uint32_t s, int windowWidth, int windowHeight, int cx, int cy) const {
    SizeResult r{s};
    std::uint32_t& n = r.style;
    if (s & kStyleHScroll) {
        if (windowWidth >= initClientWidth_) n = s & ~kStyleHScroll;
    } else {
        n = s & ~kStyleVScroll;
        if (cy < initClientHeight_) {
            n = s | kStyleVScroll;
            r.vertPositionSet = true;
            r.vertPosition = initClientHeight_ > 0 ? cy * 100 / initClientHeight_ : 0;
        }
    }
    if (s & kStyleVScroll) {
        if (windowHeight >= initClientHeight_) n = s & ~kStyleVScroll;
    } else {
        // Builds on n, not s, to keep the vertical choice made above. With no bars and an initial
        // 640 by 480, a client of 500 by 240 gains both, with vertical position 50.
        n = cx < initClientWidth_ ? (n | kStyleHScroll) : (n & ~kStyleHScroll);
    }
    return r;
}

ScrollModel::ScrollResult ScrollModel::OnScroll(bool vertical, int code, int thumb, int p) const {
    const int line = vertical ? lineY_ : lineX_;
    const int page = vertical ? pageY_ : pageX_;
    const int last = vertical ? lastVert_ : lastHorz_;
    ScrollResult r{0, p, true};
    switch (code) {
        case kLineUp:
            if (p != 0) r = {line, p - 1, true};
            break;
        case kLineDown:
            if (p != 100) r = {-line, p + 1, true};
            break;
        case kPageUp: r = {page, p - 10, true}; break;
        case kPageDown: r = {-page, p + 10, true}; break;
        case kThumbPosition: r = {(last - thumb) * line, thumb, true}; break;
        default: r.handled = false; break;
    }
    // The bar keeps its range.
    r.position = std::clamp(r.position, 0, 100);
    return r;
}

}  // namespace trellan
