#pragma once
// The outline a panel is cut to when no compositor runs: what the document draws (the card,
// the guide lines) as rounded rectangles, turned into the spans an X shape is made of.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/platform.hpp"

namespace moradune::shell {

struct ShapePiece {
    platform::Rect box;  // logical pixels of the window
    int radius = 0;      // of every corner
    bool operator==(const ShapePiece&) const = default;
};

// Row spans that cover exactly the rounded rectangles: one span per pixel row inside a corner,
// one block for the straight part between. A pixel belongs to the shape when its centre lies
// inside the rounded outline.
std::vector<platform::Rect> shape_spans(const std::vector<ShapePiece>& pieces);

// Reads {"pieces": [{x, y, width, height, radius}]} as the document sends it; CSS pixels may be
// fractional and are rounded outward. Throws CommandError naming the bad field.
std::vector<ShapePiece> parse_shape_pieces(const nlohmann::json& args);

}  // namespace moradune::shell
