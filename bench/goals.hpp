#pragma once
// The benchmarks' goal lines: each goal with its figure, its target and the baseline it is
// judged against (measured in the same run), then "met" or "NOT MET".

#include <cstdio>
#include <string>

namespace moradune::bench {

struct Goal {
    std::string what;  // "mutation -> transition, 2000 tasks, p50"
    double figure = 0;
    std::string unit;      // "ms", "/s", "KB"
    std::string target;    // "<= 2 ms"
    std::string baseline;  // "round trip 0.05 ms (41.0x)"
    bool met = false;
};

inline void print_goal(const Goal& goal) {
    std::printf("goal: %-52s %10.3f %-3s  target %-22s  baseline %-34s  %s\n", goal.what.c_str(), goal.figure,
                goal.unit.c_str(), goal.target.c_str(), goal.baseline.c_str(), goal.met ? "met" : "NOT MET");
}

inline std::string figure_text(double value, const char* unit) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f %s", value, unit);
    return text;
}

}  // namespace moradune::bench
