/*
 * Turns the outline a document sends as JSON into integer boxes, and those boxes into the
 * rectangles a window can be cut to. parse_shape_pieces checks and rounds the numbers and throws
 * on the first bad one; shape_spans takes its result and cuts each corner row by row through
 * corner_inset. Nothing is kept between calls, and overlapping pieces simply give overlapping
 * spans.
 */
#include "windows/surface_shape.hpp"

#include <algorithm>
#include <cmath>

#include "bridge/bridge.hpp"

namespace moradune::shell {

using platform::Rect;

namespace {

// How far the outline lies inside the box's side on pixel row `row` of a corner `radius` high.
int corner_inset(int radius, int row) {
    // Measured at the row's centre: radius 4, row 0 gives dy 3.5 and dx about 1.94, so the inset
    // is 2; by row 3 it is 0.
    const double dy = radius - (row + 0.5);
    const double dx = std::sqrt(std::max(0.0, double(radius) * radius - dy * dy));
    return static_cast<int>(std::lround(radius - dx));
}

constexpr int kMostPieces = 64;
constexpr double kLargest = 1 << 15;  // X coordinates are 16-bit

double field(const nlohmann::json& piece, const char* name) {
    if (!piece.contains(name) || !piece[name].is_number())
        throw CommandError(std::string("invalid argument pieces: ") + name + " must be a number");
    const double value = piece[name].get<double>();
    // The bound also keeps x + width within 65536, so the later casts to int cannot overflow.
    // Negative sizes pass; shape_spans drops such boxes.
    if (!std::isfinite(value) || std::abs(value) > kLargest)
        throw CommandError(std::string("invalid argument pieces: ") + name + " is out of range");
    return value;
}

}  // namespace

std::vector<Rect> shape_spans(const std::vector<ShapePiece>& pieces) {
    std::vector<Rect> spans;
    for (const ShapePiece& piece : pieces) {
        const Rect& b = piece.box;
        if (b.width <= 0 || b.height <= 0) continue;
        // At most half the shorter side, so top and bottom corner rows never meet: a 10 by 5 box
        // with radius 9 gets 2, leaving one middle row.
        const int radius = std::clamp(piece.radius, 0, std::min(b.width, b.height) / 2);
        for (int row = 0; row < radius; ++row) {
            const int inset = corner_inset(radius, row);
            if (b.width - 2 * inset <= 0) continue;
            spans.push_back({b.x + inset, b.y + row, b.width - 2 * inset, 1});
            spans.push_back({b.x + inset, b.y + b.height - 1 - row, b.width - 2 * inset, 1});
        }
        if (b.height - 2 * radius > 0) spans.push_back({b.x, b.y + radius, b.width, b.height - 2 * radius});
    }
    return spans;
}

std::vector<ShapePiece> parse_shape_pieces(const nlohmann::json& args) {
    if (!args.is_object() || !args.contains("pieces")) throw CommandError("missing required argument pieces");
    const nlohmann::json& list = args["pieces"];
    if (!list.is_array()) throw CommandError("invalid argument pieces: expected array");
    if (list.size() > kMostPieces) throw CommandError("invalid argument pieces: too many");
    std::vector<ShapePiece> pieces;
    for (const nlohmann::json& piece : list) {
        if (!piece.is_object()) throw CommandError("invalid argument pieces: expected objects");
        const double x = field(piece, "x"), y = field(piece, "y");
        const double right = x + field(piece, "width"), bottom = y + field(piece, "height");
        const double radius = piece.contains("radius") ? field(piece, "radius") : 0;
        // The edges are rounded, not the width: x 0.9 and width 5.2 end at 6.1, so the box runs
        // from 0 to 7.
        const int left = static_cast<int>(std::floor(x)), top = static_cast<int>(std::floor(y));
        pieces.push_back(
            {{left, top, static_cast<int>(std::ceil(right)) - left, static_cast<int>(std::ceil(bottom)) - top},
             std::max(0, static_cast<int>(std::lround(radius)))});
    }
    return pieces;
}

}  // namespace moradune::shell
