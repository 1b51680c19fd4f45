// windowpicture ID|root: writes the picture of an X window, as the screen shows it, to standard
// output in X's window dump format (xwud shows it).
//
// It reads the window with one GetImage request. xwd instead builds its picture from the
// visuals and colormaps of the windows in the area, and gives an all-black picture of a painted
// dialog that lies over another dialog of its program, while GetImage of the same window gives
// what the screen shows.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

bool failed = false;

int OnError(Display*, XErrorEvent* e) {
    std::fprintf(stderr, "windowpicture: X error %d (request %d)\n", e->error_code, e->request_code);
    failed = true;
    return 0;
}

void Card(std::vector<unsigned char>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(v >> shift));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: windowpicture WINDOW-ID|root\n");
        return 2;
    }
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "windowpicture: cannot open the display\n");
        return 1;
    }
    XSetErrorHandler(OnError);
    Window w = DefaultRootWindow(d);
    if (std::strcmp(argv[1], "root") != 0) {
        char* end = nullptr;
        errno = 0;
        const unsigned long id = std::strtoul(argv[1], &end, 0);
        if (errno != 0 || end == argv[1] || *end != '\0' || id == 0) {
            std::fprintf(stderr, "windowpicture: not a window id: %s\n", argv[1]);
            return 2;
        }
        w = static_cast<Window>(id);
    }
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, w, &a) || failed) return 1;
    if (a.map_state != IsViewable) {
        std::fprintf(stderr, "windowpicture: window 0x%lx is not viewable\n", static_cast<unsigned long>(w));
        return 1;
    }
    const Visual* v = a.visual;
    if (v->c_class != TrueColor) {
        std::fprintf(stderr, "windowpicture: window 0x%lx is not of a true colour visual\n",
                     static_cast<unsigned long>(w));
        return 1;
    }
    // GetImage takes only what lies on the screen: the part of the window off it stays black.
    int ax = 0, ay = 0;
    Window child = 0;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &ax, &ay, &child);
    const int left = ax < 0 ? -ax : 0, top = ay < 0 ? -ay : 0;
    const int right = std::min(a.width, DisplayWidth(d, DefaultScreen(d)) - ax);
    const int bottom = std::min(a.height, DisplayHeight(d, DefaultScreen(d)) - ay);
    if (failed || right <= left || bottom <= top) {
        std::fprintf(stderr, "windowpicture: window 0x%lx is not on the screen\n", static_cast<unsigned long>(w));
        return 1;
    }
    XImage* image = XGetImage(d, w, left, top, static_cast<unsigned>(right - left), static_cast<unsigned>(bottom - top),
                              AllPlanes, ZPixmap);
    if (!image || failed) return 1;

    // The dump's header (big-endian cards), then its name, no colour map, and the pixels: 32 bits
    // each, least significant byte first (blue, green, red, 0).
    const std::uint32_t width = static_cast<std::uint32_t>(a.width), height = static_cast<std::uint32_t>(a.height);
    const char name[] = "windowpicture";
    const std::uint32_t header[25] = {100 + sizeof name,  // header size
                                      7,                  // version
                                      2,                  // ZPixmap
                                      static_cast<std::uint32_t>(a.depth),
                                      width,
                                      height,
                                      0,  // x offset
                                      0,
                                      32,
                                      0,
                                      32,  // byte order (LSBFirst), bitmap unit, bit order, bitmap pad
                                      32,
                                      width * 4,  // bits per pixel, bytes per line
                                      4,          // TrueColor
                                      0xff0000,
                                      0x00ff00,
                                      0x0000ff,
                                      8,
                                      256,
                                      0,  // colour map entries, colours written
                                      width,
                                      height,
                                      static_cast<std::uint32_t>(a.x),
                                      static_cast<std::uint32_t>(a.y),
                                      static_cast<std::uint32_t>(a.border_width)};
    std::vector<unsigned char> out;
    for (std::uint32_t c : header) Card(out, c);
    out.insert(out.end(), name, name + sizeof name);
    // A colour of a pixel by its mask: the mask's bits, shifted down and scaled to 0..255.
    struct Channel {
        unsigned long mask;
        int shift = 0;
        unsigned long most = 1;
        explicit Channel(unsigned long m) : mask(m) {
            if (!mask) return;
            while (!((mask >> shift) & 1)) ++shift;
            most = mask >> shift;
        }
        unsigned char Of(unsigned long pixel) const {
            return static_cast<unsigned char>(((pixel & mask) >> shift) * 255 / most);
        }
    };
    const Channel red(v->red_mask), green(v->green_mask), blue(v->blue_mask);
    out.reserve(out.size() + std::size_t{width} * height * 4);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const int ix = static_cast<int>(x) - left, iy = static_cast<int>(y) - top;
            const bool shown = ix >= 0 && iy >= 0 && ix < right - left && iy < bottom - top;
            const unsigned long p = shown ? XGetPixel(image, ix, iy) : 0;
            out.push_back(blue.Of(p));
            out.push_back(green.Of(p));
            out.push_back(red.Of(p));
            out.push_back(0);
        }
    XDestroyImage(image);
    XCloseDisplay(d);
    return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() && std::fflush(stdout) == 0 ? 0 : 1;
}
