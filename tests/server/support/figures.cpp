/*
 * Prints a figure to stdout and, if a directory is configured, appends it to a named text file.
 */
#include "figures.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

namespace moradune::testing {

void report_figure(const std::string& name, const std::string& line) {
    std::cout << "figure: " << line << std::endl;
    const char* dir = std::getenv("MORADUNE_FIGURES_DIR");
    // An empty value counts as unset.
    if (dir == nullptr || *dir == '\0') return;
    std::ofstream(std::filesystem::path(dir) / (name + ".txt"), std::ios::app) << line << '\n';
}

}  // namespace moradune::testing
