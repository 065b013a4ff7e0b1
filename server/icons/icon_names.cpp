/*
 * Decides which strings count as icon names and splits a query value into a list of them.
 * parse_icon_list() first turns escaped commas into plain ones, then puts each piece through
 * is_icon_name(), so one bad piece rejects the whole list.
 */
#include "icons/icon_names.hpp"

#include <algorithm>

namespace moradune::server::icons {
namespace {

constexpr std::size_t kMaxNameLength = 64;

bool is_name_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

}  // namespace

bool is_icon_name(std::string_view name) {
    return !name.empty() && name.size() <= kMaxNameLength && name.front() != '-' && name.back() != '-' &&
           name.find("--") == std::string_view::npos && std::all_of(name.begin(), name.end(), is_name_char);
}

std::optional<std::vector<std::string>> parse_icon_list(std::string_view value) {
    std::string list;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '%' && i + 2 < value.size() && value[i + 1] == '2' &&
            (value[i + 2] == 'C' || value[i + 2] == 'c')) {
            list += ',';
            i += 2;
        } else {
            list += value[i];
        }
    }
    std::vector<std::string> names;
    std::size_t begin = 0;
    // The <= lets a last empty piece be seen: "a," has size 2, and the round with begin 2 finds ""
    // and rejects the list. An empty value fails the same way.
    while (begin <= list.size()) {
        auto end = list.find(',', begin);
        if (end == std::string::npos) end = list.size();
        std::string name = list.substr(begin, end - begin);
        if (!is_icon_name(name)) return std::nullopt;
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
        // Tested after repeats are dropped, so only distinct names count towards the limit.
        if (names.size() > kMaxNamesPerRequest) return std::nullopt;
        begin = end + 1;
    }
    return names;
}

}  // namespace moradune::server::icons
