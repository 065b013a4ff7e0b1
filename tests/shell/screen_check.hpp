#pragma once
// What the screen shows: root-window screenshots and the checks the desktop suite makes of them.
#include <X11/Xlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace moradune::testing {

struct Area {
    int x = 0, y = 0, width = 0, height = 0;
    bool contains(int px, int py) const { return px >= x && py >= y && px < x + width && py < y + height; }
};

struct Screenshot {
    Area area;                     // where on the root window
    std::vector<uint32_t> pixels;  // 0xRRGGBB, row by row
    uint32_t at(int x, int y) const { return pixels[(y - area.y) * area.width + (x - area.x)]; }
    // A PPM file, to look at when a check fails.
    void save(const std::string& path) const;
};

// The root window's pixels: what is on the screen, composited or not.
Screenshot grab_screen(Display* display, Area area);

struct Difference {
    int pixels = 0;    // that differ by more than the tolerance
    int largest = 0;   // greatest channel difference seen
    int darkened = 0;  // of those, how many went to black or near it
};

// Compares the pixels of `region` (both screenshots cover it) outside `excluded`.
Difference compare_outside(const Screenshot& before, const Screenshot& after, Area region, Area excluded,
                           int tolerance);

// WCAG contrast ratio of two colours (1 to 21).
double contrast(uint32_t a, uint32_t b);
double luminance(uint32_t colour);

// The card's background (its commonest colour) and the ink that stands out most from it.
struct Ink {
    uint32_t background = 0;
    uint32_t strongest = 0;
    double ratio = 1;
};
Ink ink_of(const Screenshot& shot, Area area);

}  // namespace moradune::testing
