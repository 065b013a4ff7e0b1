// moradune-pack-icons ICONS_JSON STORE: packs an icon-set document into the store the icon
// service reads by name, so the server never holds the whole set in memory. Run by the build.

#include "icons/icon_store.hpp"

#include <nlohmann/json.hpp>

#include <exception>
#include <fstream>
#include <iostream>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: moradune-pack-icons ICONS_JSON STORE\n";
        return 2;
    }
    try {
        std::ifstream input(argv[1], std::ios::binary);
        if (!input) throw std::runtime_error(std::string("cannot read ") + argv[1]);
        moradune::server::icons::pack_icon_set(nlohmann::json::parse(input), argv[2]);
    } catch (const std::exception& error) {
        std::cerr << "moradune-pack-icons: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
