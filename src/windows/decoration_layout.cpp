/*
 * Works out which side of the title strip the window buttons take and how many there are, by
 * counting each half of the layout text separately and then choosing one.
 */
#include "windows/decoration_layout.hpp"

#include <vector>

namespace moradune::shell {
namespace {

struct Group {
    int buttons = 0;
    bool has_close = false;
};

Group read_group(std::string_view group) {
    Group result;
    size_t start = 0;
    // An empty group makes one pass and counts nothing; after the last item start is size + 1,
    // which ends the loop.
    while (start <= group.size()) {
        size_t end = group.find(',', start);
        if (end == std::string_view::npos) end = group.size();
        std::string_view item = group.substr(start, end - start);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        // Other items, such as "menu", take no part in the count.
        if (item == "close" || item == "minimize" || item == "maximize") {
            ++result.buttons;
            result.has_close = result.has_close || item == "close";
        }
        start = end + 1;
    }
    return result;
}

}  // namespace

WindowButtons parse_decoration_layout(std::string_view layout) {
    const size_t colon = layout.find(':');
    // Without a colon, the whole text is the left group.
    const Group left = read_group(layout.substr(0, colon));
    const Group right = colon == std::string_view::npos ? Group{} : read_group(layout.substr(colon + 1));
    if (left.buttons == 0 && right.buttons == 0) return {"none", 0};
    if (left.has_close != right.has_close)
        return left.has_close ? WindowButtons{"left", left.buttons} : WindowButtons{"right", right.buttons};
    // Equal counts go right: "minimize:maximize" gives "right" with 1.
    return left.buttons > right.buttons ? WindowButtons{"left", left.buttons} : WindowButtons{"right", right.buttons};
}

}  // namespace moradune::shell
