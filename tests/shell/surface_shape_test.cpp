// The outline a panel is cut to without a compositor.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "bridge/bridge.hpp"
#include "windows/surface_shape.hpp"

using moradune::shell::CommandError;
using moradune::shell::parse_shape_pieces;
using moradune::shell::shape_spans;
using moradune::shell::ShapePiece;
using moradune::shell::platform::Rect;

namespace {

bool inside_rounded(const Rect& b, int r, double px, double py) {
    const double cx = std::clamp(px, double(b.x + r), double(b.x + b.width - r));
    const double cy = std::clamp(py, double(b.y + r), double(b.y + b.height - r));
    return px >= b.x && py >= b.y && px <= b.x + b.width && py <= b.y + b.height &&
           (px - cx) * (px - cx) + (py - cy) * (py - cy) <= double(r) * r + r;  // half a pixel of slack on the arc
}

}  // namespace

TEST(SurfaceShape, SpansCoverTheRoundedCardAndNothingAroundIt) {
    struct Case {
        Rect box;
        int radius;
    };
    for (const Case& c : {Case{{24, 16, 672, 120}, 18}, Case{{0, 0, 2, 800}, 0}, Case{{5, 5, 30, 10}, 40}}) {
        std::set<std::pair<int, int>> covered;
        for (const Rect& span : shape_spans({{c.box, c.radius}}))
            for (int y = span.y; y < span.y + span.height; ++y)
                for (int x = span.x; x < span.x + span.width; ++x)
                    EXPECT_TRUE(covered.insert({x, y}).second) << "pixel " << x << "," << y << " twice";
        const int r = std::min({c.radius, c.box.width / 2, c.box.height / 2});
        for (int y = c.box.y - 2; y < c.box.y + c.box.height + 2; ++y) {
            for (int x = c.box.x - 2; x < c.box.x + c.box.width + 2; ++x) {
                const bool in = covered.count({x, y}) > 0;
                const bool box = c.box.contains(moradune::shell::platform::Point{x, y});
                const Rect inner{c.box.x + 1, c.box.y + 1, c.box.width - 2, c.box.height - 2};
                // Well inside the corner arcs a pixel is in; past them it is out; outside the box, never.
                const bool surely_in = box && inside_rounded(inner, std::max(0, r - 1), x + 0.5, y + 0.5);
                const bool surely_out = !box || !inside_rounded(c.box, r + 1, x + 0.5, y + 0.5);
                if (surely_in) {
                    EXPECT_TRUE(in) << x << "," << y << " inside the card";
                }
                if (surely_out) {
                    EXPECT_FALSE(in) << x << "," << y << " outside the card";
                }
            }
        }
        // The corner pixel itself is cut away whenever there is a radius.
        if (r > 1) {
            EXPECT_FALSE(covered.count({c.box.x, c.box.y}));
        }
    }
    EXPECT_TRUE(shape_spans({{{0, 0, 0, 10}, 4}}).empty());
}

TEST(SurfaceShape, DocumentPiecesAreRoundedOutwardAndCheckedField) {
    const auto pieces = parse_shape_pieces(
        nlohmann::json::parse(R"({"pieces": [{"x": 24.5, "y": 16, "width": 671.2, "height": 120, "radius": 18}]})"));
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0], (ShapePiece{{24, 16, 672, 120}, 18}));
    const std::vector<std::pair<const char*, const char*>> bad = {
        {R"({})", "missing required argument pieces"},
        {R"({"pieces": {}})", "invalid argument pieces: expected array"},
        {R"({"pieces": [1]})", "invalid argument pieces: expected objects"},
        {R"({"pieces": [{"x": 0, "y": 0, "width": "wide", "height": 1}]})",
         "invalid argument pieces: width must be a number"},
        {R"({"pieces": [{"x": 1e300, "y": 0, "width": 1, "height": 1}]})",
         "invalid argument pieces: x is out of range"},
    };
    for (const auto& [text, error] : bad) {
        try {
            parse_shape_pieces(nlohmann::json::parse(text));
            ADD_FAILURE() << text;
        } catch (const CommandError& e) {
            EXPECT_STREQ(e.what(), error) << text;
        }
    }
    nlohmann::json many = {{"pieces", nlohmann::json::array()}};
    for (int i = 0; i < 65; ++i) many["pieces"].push_back({{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}});
    EXPECT_THROW(parse_shape_pieces(many), CommandError);
}
