// Where a window goes to sit in the middle of the screen: the origin for a window of w x h on a
// screen of W x H, each halving dropping its remainder. A window wider (or taller) than the
// screen starts at 0 on that axis; one that fits but would overrun the far edge is pulled back
// to it, and never to a negative origin.
#pragma once

namespace trellan {

struct Origin {
    int x = 0;
    int y = 0;
    bool operator==(const Origin&) const = default;
};

constexpr int CentredOn(int screen, int size) {
    int at = 0;
    if (screen / 2 >= size / 2) {
        at = screen / 2 - size / 2;
        if (at + size > screen) at = screen - size;
    }
    return at < 0 ? 0 : at;
}

constexpr Origin CentredOrigin(int screenWidth, int screenHeight, int width, int height) {
    return {CentredOn(screenWidth, width), CentredOn(screenHeight, height)};
}

}  // namespace trellan
