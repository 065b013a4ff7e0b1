#pragma once
// One client's stream of planner mutations, and what its records must look like after any
// prefix of it. Records are keyed by what the client knows them by, never by the ids the
// server makes: a task by its title (a continuation by its source's key and "+"), a category
// by its name, a task made repeating by its title with the number of rows its rule has.

#include "storage/database.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace moradune::testing::reliability {

using Json = nlohmann::json;

struct TaskState {
    std::string status;
    std::optional<std::int64_t> start;
    std::string category;  // its name; empty for none
    bool operator==(const TaskState&) const = default;
};

struct PlannerState {
    std::map<std::string, TaskState> tasks;
    std::set<std::string> categories;
    std::map<std::string, int> repeating;  // title: the rule's rows, the task it was made from included
    bool operator==(const PlannerState&) const = default;
};

// Where two states part, for failure messages.
std::string difference(const PlannerState& expected, const PlannerState& actual);

// Rows as the database keeps them or as the queries list them.
struct TaskRecord {
    std::string id, title, status;
    std::optional<std::int64_t> start;
    std::optional<std::string> category_id, continued_from, continued_to, rule_id;
};
struct Records {
    std::vector<TaskRecord> tasks;
    std::map<std::string, std::string> categories;            // id: name
    std::optional<std::map<std::string, std::string>> rules;  // id: title, when they could be read
};

// One read transaction that sees a single moment of the data, on either storage.
class Snapshot {
public:
    explicit Snapshot(server::storage::Database& db);
    ~Snapshot();
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;

private:
    server::storage::Database& db_;
};

// Every record of the user (inside a Snapshot).
Records records_in_database(server::storage::Database& db, const std::string& user_id);
// From the results of tasks.list, tasks.doneRange (done tasks leave the list) and categories.list.
Records records_in_lists(const Json& tasks, const Json& done, const Json& categories);

struct Reading {
    PlannerState state;
    std::map<std::string, std::string> task_ids;  // key: id
    std::vector<std::string> faults;              // links that do not hold, keys seen twice, ...
};
// The records whose title or name starts with `prefix`.
Reading read_state(const Records& records, const std::string& prefix);

struct Step {
    enum class Op { create, schedule, done, reopen, carry, remove, add_category, remove_category, repeat };
    Op op;
    std::string key;  // the task's key or the category's name
    std::string category;
    std::optional<std::int64_t> start;
    std::string function;
    Json args;
};

// Rows a repeating task has: itself and the occurrences of its rule, which ends three days on.
inline constexpr int kRepeatingRows = 4;

void apply(PlannerState& state, const Step& step);

class Workload {
public:
    Workload(std::string prefix, std::uint32_t seed);

    // A mutation that succeeds after every step made so far, answered or not, on records
    // whose ids have arrived.
    const Step& next(std::int64_t now_ms);
    // Its result value: the ids of the records it made.
    void answered(std::size_t index, const Json& value);

    const std::string& prefix() const { return prefix_; }
    std::size_t size() const { return steps_.size(); }
    const Step& step(std::size_t index) const { return steps_.at(index); }
    // The records after the first `count` steps, and after all of them.
    PlannerState after(std::size_t count) const;
    const PlannerState& planned() const { return planned_; }
    const std::map<std::string, std::string>& task_ids() const { return task_ids_; }

private:
    std::vector<std::string> tasks_where(bool (*fits)(const PlannerState&, const std::string&, const TaskState&)) const;
    std::optional<std::string> pick(const std::vector<std::string>& keys);

    std::string prefix_;
    std::mt19937 rng_;
    std::vector<Step> steps_;
    PlannerState planned_;  // after every step
    std::map<std::string, std::string> task_ids_;
    std::map<std::string, std::string> category_ids_;
    int tasks_made_ = 0;
    int categories_made_ = 0;
};

}  // namespace moradune::testing::reliability
