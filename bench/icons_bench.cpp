// The icon service answering the picker: a batch of 40 previews and one SVG text on a pick, read
// from the store the build packed (goal: a 40-name batch under 5 ms). Each iteration asks for the
// next 40 names of the catalogue, so the whole set is read in turn.

#include "config/options.hpp"
#include "icons/icon_service.hpp"
#include "icons/icon_store.hpp"
#include "icons/store_location.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef MORADUNE_EMOJI_CATALOGUE
#error "MORADUNE_EMOJI_CATALOGUE names the catalogue's groups file"
#endif

namespace {

using namespace moradune::server;

constexpr std::size_t kBatch = 40;
// Reported as a counter beside the measured time, for the reader to compare; the benchmark does
// not fail when it is exceeded.
constexpr double kGoalMs = 5.0;

// Flattens the catalogue, a JSON array of groups that each hold a "names" array, into one list in
// file order. A file that cannot be opened throws here, and malformed JSON throws from the parser.
std::vector<std::string> catalogue_names() {
    std::ifstream file(MORADUNE_EMOJI_CATALOGUE);
    if (!file) throw std::runtime_error("cannot read " + std::string(MORADUNE_EMOJI_CATALOGUE));
    std::vector<std::string> names;
    for (const auto& group : nlohmann::json::parse(file)) {
        for (const auto& name : group["names"]) names.push_back(name.get<std::string>());
    }
    return names;
}

const icons::IconService& service() {
    // A function-local static: the store is opened on the first call, and both benchmarks then
    // share the one service.
    static const icons::IconService instance(std::make_shared<icons::IconStore>(icons::icon_store_path(Options{})));
    return instance;
}

void IconBatch40(benchmark::State& state) {
    const auto names = catalogue_names();
    std::vector<std::string> targets;
    // Only full batches are built: 100 names would give 0-39 and 40-79 and leave the last 20 out.
    // The catalogue must hold at least 40 names, since the timed loop takes an index modulo the
    // number of targets. Building the targets here keeps that work out of the timing.
    for (std::size_t start = 0; start + kBatch <= names.size(); start += kBatch) {
        std::string target = "/icons/fluent-emoji.json?icons=";
        // The comma goes before each name but the first, so the list has none at either end.
        for (std::size_t i = start; i < start + kBatch; ++i) target += (i > start ? "," : "") + names[i];
        targets.push_back(std::move(target));
    }
    std::size_t next = 0;
    std::int64_t bytes = 0;
    for (auto _ : state) {
        // The modulo starts again at the first batch once the list is used up, however many
        // iterations the library chooses.
        const auto answer = service().answer(targets[next++ % targets.size()]);
        // An empty answer is tested before its status is read. Throwing keeps a quick error answer
        // from passing as a good time.
        if (!answer || answer->status != 200) throw std::runtime_error("the batch was not answered");
        bytes += static_cast<std::int64_t>(answer->body.size());
        benchmark::DoNotOptimize(answer->body.data());
    }
    // The sum of the body sizes over all iterations, from which the library derives the
    // throughput.
    state.SetBytesProcessed(bytes);
    state.counters["goal_ms"] = kGoalMs;
}
BENCHMARK(IconBatch40)->Unit(benchmark::kMillisecond);

void IconSvgOnPick(benchmark::State& state) {
    const auto names = catalogue_names();
    std::size_t next = 0;
    for (auto _ : state) {
        // Unlike the batch, the target is put together inside the timed loop, so that small cost
        // is part of the figure.
        const auto answer = service().answer("/icons/fluent-emoji/" + names[next++ % names.size()] + ".svg");
        if (!answer || answer->status != 200) throw std::runtime_error("the picture was not answered");
        benchmark::DoNotOptimize(answer->body.data());
    }
}
BENCHMARK(IconSvgOnPick)->Unit(benchmark::kMicrosecond);

}  // namespace
