#pragma once
// Figures a long-running test reports (cycles run, mutations checked, ...). `make test` prints
// them after the suites: each line goes to a file of its own in MORADUNE_FIGURES_DIR, since
// CTest shows no output of a passing test. Without the variable the line goes to stdout only.

#include <string>

namespace moradune::testing {

// `name` names the file (letters, digits, '-', '.'); `line` is one line of text.
void report_figure(const std::string& name, const std::string& line);

}  // namespace moradune::testing
