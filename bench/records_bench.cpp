// Reading and writing the working set of a busy user: 2,000 tasks as one JSON list.

#include "records/task.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using moradune::records::Task;

constexpr int kTasks = 2000;

// Every field follows from the index, with no randomness, so both benchmarks and all runs work on
// the same data. The remainders mix the optional fields, so that the records differ in shape.
std::vector<Task> sample_tasks() {
    std::vector<Task> tasks;
    tasks.reserve(kTasks);
    for (int i = 0; i < kTasks; ++i) {
        Task task;
        task.id = "k17" + std::to_string(1000000 + i);
        task.title = "Task number " + std::to_string(i) + " with a title of ordinary length";
        task.status = i % 7 == 0 ? "done" : "open";
        task.createdAt = 1735689600000 + i * 60000LL;
        task.updatedAt = task.createdAt + 1000;
        // Indexes divisible by three, 667 of the 2,000, are inbox tasks with an order; the others
        // have a start and a length of 15, 30, 45 or 60 minutes. No task has both.
        if (i % 3 != 0) {
            task.scheduledStart = 1735700000000 + i * 900000LL;
            task.durationMin = 15 + i % 4 * 15;
        } else {
            task.inboxOrder = i;
        }
        if (i % 2 == 0) task.categoryId = "c" + std::to_string(i % 12);
        // The same test as for the status above, so exactly the done tasks have a completion time.
        if (i % 7 == 0) task.completedAt = task.updatedAt;
        if (i % 50 == 0) task.notes = std::string(200, 'n');
        tasks.push_back(std::move(task));
    }
    return tasks;
}

void ParseTasks(benchmark::State& state) {
    // The text is made before the loop. Each iteration then covers both steps of reading: text to
    // JSON value, and JSON value to records.
    const std::string text = nlohmann::json(sample_tasks()).dump();
    for (auto _ : state) {
        auto tasks = moradune::records::parse<std::vector<Task>>(nlohmann::json::parse(text));
        benchmark::DoNotOptimize(tasks.data());
    }
    state.SetItemsProcessed(state.iterations() * kTasks);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(ParseTasks)->Unit(benchmark::kMillisecond);

void SerialiseTasks(benchmark::State& state) {
    const auto tasks = sample_tasks();
    for (auto _ : state) {
        // Covers building the JSON value from the records as well as writing it out as text.
        auto text = nlohmann::json(tasks).dump();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetItemsProcessed(state.iterations() * kTasks);
}
BENCHMARK(SerialiseTasks)->Unit(benchmark::kMillisecond);

}  // namespace
