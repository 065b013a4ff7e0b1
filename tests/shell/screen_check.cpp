/*
 * Captures a rectangle of the root window as 24-bit colours, then measures how two captures differ
 * or how strongly text stands out in one. A capture keeps the clipped rectangle it really covers,
 * and the later lookups use root-window coordinates against it. The comparison and the ink search
 * do no clipping of their own, so their areas must lie inside the captures. Both rest on the same
 * relative luminance.
 */
#include "screen_check.hpp"

#include <X11/Xutil.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <stdexcept>

namespace moradune::testing {

void Screenshot::save(const std::string& path) const {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << area.width << " " << area.height << "\n255\n";
    for (uint32_t p : pixels) out.put(char(p >> 16)).put(char(p >> 8)).put(char(p));
}

Screenshot grab_screen(Display* display, Area area) {
    // Only what lies on the screen can be read.
    const int screen = DefaultScreen(display);
    // The far edges are taken before x and y are clamped. For x = -10 and width 100, right is 90
    // and the width becomes 90; clamping x first would give 100. The minimum of 1 avoids asking
    // for an empty image.
    const int right = std::min(area.x + area.width, DisplayWidth(display, screen));
    const int bottom = std::min(area.y + area.height, DisplayHeight(display, screen));
    area.x = std::max(area.x, 0);
    area.y = std::max(area.y, 0);
    area.width = std::max(1, right - area.x);
    area.height = std::max(1, bottom - area.y);
    XImage* image =
        XGetImage(display, DefaultRootWindow(display), area.x, area.y, area.width, area.height, AllPlanes, ZPixmap);
    if (!image) throw std::runtime_error("cannot read the screen");
    Screenshot shot{area, {}};
    shot.pixels.reserve(size_t(area.width) * area.height);
    for (int y = 0; y < area.height; ++y)
        for (int x = 0; x < area.width; ++x) shot.pixels.push_back(uint32_t(XGetPixel(image, x, y)) & 0xffffff);
    XDestroyImage(image);
    return shot;
}

Difference compare_outside(const Screenshot& before, const Screenshot& after, Area region, Area excluded,
                           int tolerance) {
    Difference result;
    const Area& a = region;
    for (int y = a.y; y < a.y + a.height; ++y)
        for (int x = a.x; x < a.x + a.width; ++x) {
            if (excluded.contains(x, y)) continue;
            const uint32_t p = before.at(x, y), q = after.at(x, y);
            int largest = 0;
            // A pixel's difference is its largest channel difference, not the sum: 0x102030
            // against 0x142050 gives 32, from blue. A tolerance of 32 would still accept it.
            for (int shift : {0, 8, 16})
                largest = std::max(largest, std::abs(int((p >> shift) & 0xff) - int((q >> shift) & 0xff)));
            result.largest = std::max(result.largest, largest);
            if (largest > tolerance) {
                ++result.pixels;
                // Only pixels that were clearly lighter before count as darkened: white to black
                // does, 0x303030 to black does not.
                if (luminance(q) < 0.02 && luminance(p) > 0.1) ++result.darkened;
            }
        }
    return result;
}

double luminance(uint32_t colour) {
    const auto channel = [](uint32_t value) {
        const double c = value / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel((colour >> 16) & 0xff) + 0.7152 * channel((colour >> 8) & 0xff) +
           0.0722 * channel(colour & 0xff);
}

double contrast(uint32_t a, uint32_t b) {
    const double la = luminance(a), lb = luminance(b);
    // The 0.05 keeps the divisor above zero: white on black gives 1.05 / 0.05 = 21, equal colours
    // give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Ink ink_of(const Screenshot& shot, Area area) {
    std::map<uint32_t, int> counts;
    for (int y = area.y; y < area.y + area.height; ++y)
        for (int x = area.x; x < area.x + area.width; ++x) ++counts[shot.at(x, y)];
    // The ratio starts at 1, so an area of one colour leaves it there and strongest stays 0.
    Ink ink;
    int most = 0;
    // The map is ordered and the test strict, so on a tie the numerically smallest colour becomes
    // the background.
    for (const auto& [colour, count] : counts)
        if (count > most) most = count, ink.background = colour;
    // The ink of text is its darkest (or lightest) core: a colour that covers a few pixels at least,
    // so that one stray antialiased pixel does not count.
    for (const auto& [colour, count] : counts)
        if (count >= 4 && contrast(colour, ink.background) > ink.ratio)
            ink.ratio = contrast(colour, ink.background), ink.strongest = colour;
    return ink;
}

}  // namespace moradune::testing
