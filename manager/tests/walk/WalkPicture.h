#pragma once
// A window's picture as the walk reads it (X's window dump format, from windowpicture), and what
// the walk measures in it: the width of a page shown in a preview, the height of the text written
// in a list, the height of a white area, whether anything is drawn in it at all.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "XWalk.h"

namespace walk {

// A window's picture, as the screen shows it.
struct Picture {
    int w = 0, h = 0;
    std::vector<std::uint32_t> rgb;  // 0xRRGGBB, row by row
    std::uint32_t At(int x, int y) const { return rgb[static_cast<std::size_t>(y) * w + x]; }
    static int Luma(std::uint32_t c) { return (((c >> 16) & 255) * 3 + ((c >> 8) & 255) * 6 + (c & 255)) / 10; }
    bool operator==(const Picture& o) const { return w == o.w && h == o.h && rgb == o.rgb; }
};

inline std::optional<Picture> ParseXwd(const std::string& d) {
    auto card = [&](std::size_t i) -> std::uint32_t {
        const auto* p = reinterpret_cast<const unsigned char*>(d.data()) + i * 4;
        return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
    };
    if (d.size() < 100) return std::nullopt;
    const std::uint32_t headerSize = card(0), width = card(4), height = card(5), byteOrder = card(7),
                        bitsPerPixel = card(11), bytesPerLine = card(12), ncolors = card(19);
    const std::size_t bpp = bitsPerPixel / 8;
    const std::size_t offset = headerSize + std::size_t{ncolors} * 12;
    if ((bpp != 3 && bpp != 4) || width == 0 || height == 0 || width > 4096 || height > 4096 ||
        offset + std::size_t{bytesPerLine} * height > d.size() || bytesPerLine < width * bpp)
        return std::nullopt;
    Picture p;
    p.w = static_cast<int>(width);
    p.h = static_cast<int>(height);
    p.rgb.resize(std::size_t{width} * height);
    for (std::uint32_t y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const unsigned char*>(d.data()) + offset + std::size_t{y} * bytesPerLine;
        for (std::uint32_t x = 0; x < width; ++x) {
            const unsigned char* q = row + x * bpp;
            std::uint32_t v = 0;
            for (std::size_t k = 0; k < bpp; ++k) v |= std::uint32_t{q[k]} << (8 * (byteOrder == 0 ? k : bpp - 1 - k));
            p.rgb[std::size_t{y} * width + x] = v & 0xffffff;
        }
    }
    return p;
}

// The page's width on the screen: the longest run of the page's white across the preview.
inline int PageWidth(const Picture& p) {
    int widest = 0;
    for (int y = 40; y < p.h - 4; y += 3) {
        int run = 0;
        for (int x = 0; x < p.w; ++x) {
            run = p.At(x, y) == 0xffffff ? run + 1 : 0;
            widest = std::max(widest, run);
        }
    }
    return widest;
}

// The window's largest white area (a list's background): the rows that are each mostly white,
// from the first to the last, and the columns their white spans. top is -1 when there is none.
struct WhiteRows {
    int top = -1, bottom = -1, left = 0, right = -1;
};
inline WhiteRows WhiteArea(const Picture& p) {
    WhiteRows a;
    a.left = p.w;
    for (int y = 0; y < p.h; ++y) {
        int white = 0, first = -1, last = -1;
        for (int x = 0; x < p.w; ++x)
            if (p.At(x, y) == 0xffffff) {
                ++white;
                if (first < 0) first = x;
                last = x;
            }
        if (white < p.w / 3) continue;
        if (a.top < 0) a.top = y;
        a.bottom = y;
        a.left = std::min(a.left, first);
        a.right = std::max(a.right, last);
    }
    return a;
}

// The height a list's lines of text take: from the top of the first line's ink to the bottom of
// the last one's, inside the window's largest white area (the list's background). 0 when there
// is no such area or no text in it.
inline int ListTextHeight(const Picture& p) {
    const WhiteRows a = WhiteArea(p);
    if (a.top < 0) return 0;
    int inkTop = -1, inkBottom = -1;
    for (int y = a.top; y <= a.bottom; ++y)
        for (int x = a.left; x <= a.right; ++x)
            if (Picture::Luma(p.At(x, y)) < 96) {
                if (inkTop < 0) inkTop = y;
                inkBottom = y;
                break;
            }
    return inkTop < 0 ? 0 : inkBottom - inkTop + 1;
}

// The top of the first line of text in the window's largest white area (a list's background),
// -1 when there is none.
inline int FirstInkRow(const Picture& p) {
    const WhiteRows a = WhiteArea(p);
    if (a.top < 0) return -1;
    for (int y = a.top; y < p.h; ++y)
        for (int x = a.left; x <= a.right; ++x)
            if (Picture::Luma(p.At(x, y)) < 96) return y;
    return -1;
}

// The height of the window's tallest white area: the longest run of white down any column. In
// a dialog whose only tall white control is an empty list, the height of the list's lines'
// area, which a horizontal bar below them shortens.
inline int TallestWhite(const Picture& p) {
    int tallest = 0;
    for (int x = 0; x < p.w; ++x) {
        int run = 0;
        for (int y = 0; y < p.h; ++y) {
            run = p.At(x, y) == 0xffffff ? run + 1 : 0;
            tallest = std::max(tallest, run);
        }
    }
    return tallest;
}

// A window's picture in X's window dump format (xwud shows it), as the screen shows it: one
// GetImage of the window by windowpicture. nullopt when the window is not viewable. (xwd gives
// an all-black picture of a painted dialog that lies over another dialog of its program.)
inline std::optional<std::string> Dump(const XSession& x, unsigned long id) {
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%lx", id);
    return x.Tool({TKV_WINDOWPICTURE, hex}, 20s);
}

// The same once it has settled: two alike, 250 ms apart.
inline std::optional<std::string> SettledDump(const XSession& x, unsigned long id) {
    std::optional<std::string> last = Dump(x, id);
    for (auto end = Clock::now() + 10s; Clock::now() < end;) {
        std::this_thread::sleep_for(250ms);
        std::optional<std::string> now = Dump(x, id);
        if (last && now && *last == *now) return now;
        last = now;
    }
    return last;
}

inline std::optional<Picture> SettledPicture(const XSession& x, unsigned long id) {
    std::optional<std::string> d = SettledDump(x, id);
    return d ? ParseXwd(*d) : std::nullopt;
}

// Whether anything is drawn in the picture: more than one colour.
inline bool Drawn(const Picture& p) {
    return std::any_of(p.rgb.begin(), p.rgb.end(), [&](std::uint32_t c) { return c != p.rgb.front(); });
}

}  // namespace walk
