#include "platform/x11/key_positions.hpp"

#include "platform/platform.hpp"

namespace moradune::shell::platform::x11 {
namespace {

struct Position {
    int64_t code;
    std::string_view xkb;
};

// The table keeps its columns: one entry per line would bury it.
// clang-format off
constexpr Position kPositions[] = {
    {0, "AC01"},   {1, "AC02"},   {2, "AC03"},   {3, "AC04"},   {4, "AC06"},   {5, "AC05"},   {6, "AB01"},
    {7, "AB02"},   {8, "AB03"},   {9, "AB04"},   {11, "AB05"},  {12, "AD01"},  {13, "AD02"},  {14, "AD03"},
    {15, "AD04"},  {16, "AD06"},  {17, "AD05"},  {18, "AE01"},  {19, "AE02"},  {20, "AE03"},  {21, "AE04"},
    {22, "AE06"},  {23, "AE05"},  {24, "AE12"},  {25, "AE09"},  {26, "AE07"},  {27, "AE11"},  {28, "AE08"},
    {29, "AE10"},  {30, "AD12"},  {31, "AD09"},  {32, "AD07"},  {33, "AD11"},  {34, "AD08"},  {35, "AD10"},
    {37, "AC09"},  {38, "AC07"},  {39, "AC11"},  {40, "AC08"},  {41, "AC10"},  {42, "BKSL"},  {43, "AB08"},
    {44, "AB10"},  {45, "AB06"},  {46, "AB07"},  {47, "AB09"},  {49, "SPCE"},  {50, "TLDE"},  {122, "FK01"},
    {120, "FK02"}, {99, "FK03"},  {118, "FK04"}, {96, "FK05"},  {97, "FK06"},  {98, "FK07"},  {100, "FK08"},
    {101, "FK09"}, {109, "FK10"}, {103, "FK11"}, {111, "FK12"}, {105, "FK13"}, {107, "FK14"}, {113, "FK15"},
    {106, "FK16"}, {64, "FK17"},  {79, "FK18"},  {80, "FK19"},  {90, "FK20"},  {kEscapeKey, "ESC"},
    // Some keycode sets name the backslash key by its row position.
    {42, "AC12"},
};
// clang-format on

}  // namespace

std::optional<int64_t> table_code(std::string_view xkb_name) {
    for (const Position& position : kPositions)
        if (position.xkb == xkb_name) return position.code;
    return std::nullopt;
}

}  // namespace moradune::shell::platform::x11
