/*
 * Models a client's planner records and checks them against what the server holds. Workload::next
 * draws a random mutation that the planned state allows, applies it to that state and keeps it as
 * a step; answered later supplies the id the server made, and until then the record is not picked
 * as a target that needs an id. On the other side, rows from the database or from query results
 * become Records, read_state turns those into a PlannerState with a list of faults, and difference
 * tells where two states part. Planning and replay share apply, so after(size()) equals planned().
 */
#include "planner_model.hpp"

#include "storage/statement.hpp"

#include <algorithm>
#include <sstream>

namespace moradune::testing::reliability {
namespace {

using server::storage::Statement;

constexpr std::int64_t kMinuteMs = 60'000;
constexpr std::int64_t kDayMs = 24 * 60 * kMinuteMs;

// NULL and empty text stay apart: NULL gives nullopt, an empty string gives an optional that holds
// one.
std::optional<std::string> optional_text(const Statement& row, int column) {
    return row.column_is_null(column) ? std::nullopt : std::optional(row.column_text(column));
}

// An absent field and a JSON null both count as no value; a value that is not a string makes get
// throw.
std::optional<std::string> optional_text(const Json& record, const char* field) {
    const auto found = record.find(field);
    return found == record.end() || found->is_null() ? std::nullopt : std::optional(found->get<std::string>());
}

std::string describe(const TaskState& task) {
    std::ostringstream out;
    out << task.status << " at " << (task.start ? std::to_string(*task.start) : "-") << " in '" << task.category << "'";
    return out.str();
}

// Rests on the key scheme: the continuation of "t3" is held under "t3+", so one lookup tells
// whether it is there.
bool has_continuation(const PlannerState& state, const std::string& key) { return state.tasks.count(key + "+") != 0; }

}  // namespace

// Leaves a transaction open on db for as long as the object lives, so db has to outlive it and
// must not be in a transaction already.
Snapshot::Snapshot(server::storage::Database& db) : db_(db) {
    // PostgreSQL's default gives every statement a snapshot of its own.
    if (db.dialect() == server::storage::Dialect::postgresql) db.execute("BEGIN ISOLATION LEVEL REPEATABLE READ");
    else db.begin(server::storage::Database::TransactionMode::read);
}

// The transaction only serves reading and has nothing to commit, so a rollback is enough to end
// it.
Snapshot::~Snapshot() { db_.rollback(); }

// Compares each collection both ways: expected against actual for what is missing or differs, then
// actual against expected for what is extra. Equal states give an empty string.
std::string difference(const PlannerState& expected, const PlannerState& actual) {
    std::ostringstream out;
    for (const auto& [key, task] : expected.tasks) {
        const auto found = actual.tasks.find(key);
        if (found == actual.tasks.end()) out << "task " << key << " missing; ";
        else if (!(found->second == task))
            out << "task " << key << " is " << describe(found->second) << ", not " << describe(task) << "; ";
    }
    for (const auto& [key, task] : actual.tasks)
        if (!expected.tasks.count(key)) out << "task " << key << " (" << describe(task) << ") should not exist; ";
    for (const auto& name : expected.categories)
        if (!actual.categories.count(name)) out << "category " << name << " missing; ";
    for (const auto& name : actual.categories)
        if (!expected.categories.count(name)) out << "category " << name << " should not exist; ";
    for (const auto& [title, rows] : expected.repeating) {
        const auto found = actual.repeating.find(title);
        // -1 stands for no entry at all, which keeps it apart from the 0 that read_state gives a
        // rule without rows.
        const int held = found == actual.repeating.end() ? -1 : found->second;
        if (held != rows) out << "repeating " << title << " has " << held << " rows, not " << rows << "; ";
    }
    for (const auto& [title, rows] : actual.repeating)
        if (!expected.repeating.count(title))
            out << "repeating " << title << " (" << rows << " rows) should not exist; ";
    return out.str();
}

// Runs three queries one after the other. Outside a Snapshot a write between them could leave a
// task pointing at a category or rule the later query does not return, which read_state would
// report as a fault.
Records records_in_database(server::storage::Database& db, const std::string& user_id) {
    Records records;
    // An empty map that is present means the rules were read and there are none, so read_state can
    // fault a task whose rule is gone. Left unset, it would skip that check.
    records.rules.emplace();
    Statement tasks(db,
                    "SELECT id, title, status, scheduled_start, category_id, continued_from_task_id, "
                    "continued_to_task_id, recurring_task_id FROM tasks WHERE user_id = ?1");
    tasks.bind(1, user_id);
    while (tasks.step()) {
        // Filled by position: the columns of the SELECT have to stay in the order of TaskRecord's
        // fields.
        records.tasks.push_back({tasks.column_text(0), tasks.column_text(1), tasks.column_text(2),
                                 tasks.column_is_null(3) ? std::nullopt : std::optional(tasks.column_int64(3)),
                                 optional_text(tasks, 4), optional_text(tasks, 5), optional_text(tasks, 6),
                                 optional_text(tasks, 7)});
    }
    Statement categories(db, "SELECT id, name FROM categories WHERE user_id = ?1");
    categories.bind(1, user_id);
    while (categories.step()) records.categories[categories.column_text(0)] = categories.column_text(1);
    Statement rules(db, "SELECT id, title FROM recurring_rules WHERE user_id = ?1");
    rules.bind(1, user_id);
    while (rules.step()) (*records.rules)[rules.column_text(0)] = rules.column_text(1);
    return records;
}

// Leaves rules unset, as none of the three lists carries them, so read_state makes no check that
// needs them. A record without "_id", "title" or "status" throws instead of becoming a fault.
Records records_in_lists(const Json& tasks, const Json& done, const Json& categories) {
    Records records;
    std::set<std::string> seen;
    for (const Json* list : {&tasks, &done}) {
        if (!list->is_array()) continue;
        for (const auto& task : *list) {
            const std::string id = task.at("_id");
            if (!seen.insert(id).second) continue;  // a scheduled done task is in both
            const auto start = task.find("scheduledStart");
            records.tasks.push_back(
                {id, task.at("title"), task.at("status"),
                 start == task.end() || start->is_null() ? std::nullopt : std::optional(start->get<std::int64_t>()),
                 optional_text(task, "categoryId"), optional_text(task, "continuedFromTaskId"),
                 optional_text(task, "continuedToTaskId"), optional_text(task, "recurringTaskId")});
        }
    }
    if (categories.is_array())
        for (const auto& category : categories) records.categories[category.at("_id")] = category.at("name");
    return records;
}

// Turns rows with server ids into a state under the client's keys. by_id takes in all records,
// those outside the prefix too, so that links can be followed, while only matching titles and
// names enter the state. What does not fit goes into faults and the reading carries on, so one
// call can report several problems.
Reading read_state(const Records& records, const std::string& prefix) {
    Reading reading;
    std::map<std::string, const TaskRecord*> by_id;
    for (const auto& task : records.tasks) by_id[task.id] = &task;
    const auto fault = [&](const std::string& what) { reading.faults.push_back(what); };

    // A continuation's key is its source's and "+"; a chain that loops or breaks is a fault.
    const auto key_of = [&](const TaskRecord& task) -> std::optional<std::string> {
        std::string suffix;
        const TaskRecord* at = &task;
        // Walks from the task back to the head of its chain, adding one "+" a link, and puts them
        // after the head's title: two links back to "t3" give "t3++".
        for (std::size_t depth = 0; at->continued_from; ++depth) {
            const auto source = by_id.find(*at->continued_from);
            // More hops than there are records means the walk has come round to one it already
            // passed; without this bound it would not end.
            if (source == by_id.end() || depth > records.tasks.size()) return std::nullopt;
            // The source has to name this very record. Otherwise two tasks that continue the same
            // source would get the same key.
            if (source->second->continued_to != at->id) return std::nullopt;
            at = source->second;
            suffix += '+';
        }
        return at->title + suffix;
    };

    for (const auto& task : records.tasks) {
        if (!task.title.starts_with(prefix)) continue;
        // Link and status have to agree in both directions: a task with a continuation is carried,
        // and a carried task has a continuation.
        if (task.continued_to) {
            const auto next = by_id.find(*task.continued_to);
            if (next == by_id.end() || next->second->continued_from != task.id)
                fault("task " + task.title + " (" + task.id + ") names a continuation that does not name it back");
            if (task.status != "carried") fault("task " + task.title + " has a continuation but is " + task.status);
        } else if (task.status == "carried") {
            fault("task " + task.title + " is carried without a continuation");
        }
        std::string category;
        if (task.category_id) {
            const auto found = records.categories.find(*task.category_id);
            if (found == records.categories.end()) fault("task " + task.title + " is in a category that is not there");
            else category = found->second;
        }
        // Rows of one rule are counted under their title and get neither a key nor an entry in
        // task_ids. Put through key_of, rows that share a title would be reported as being there
        // twice.
        if (task.rule_id) {
            if (records.rules && !records.rules->count(*task.rule_id))
                fault("task " + task.title + " is an occurrence of a rule that is not there");
            ++reading.state.repeating[task.title];
            continue;
        }
        const auto key = key_of(task);
        if (!key) {
            fault("task " + task.title + " (" + task.id + ") continues a task that does not name it");
            continue;
        }
        // emplace keeps the first record under a key, so a second one is reported without changing
        // the state.
        if (!reading.state.tasks.emplace(*key, TaskState{task.status, task.start, category}).second)
            fault("task " + *key + " is there twice");
        reading.task_ids[*key] = task.id;
    }
    for (const auto& [id, name] : records.categories) {
        if (!name.starts_with(prefix)) continue;
        // Ids are unique in the map but names need not be: two categories with one name fall
        // together in the set, and only the failed insert shows it.
        if (!reading.state.categories.insert(name).second) fault("category " + name + " is there twice");
    }
    if (records.rules) {
        for (const auto& [id, title] : *records.rules) {
            if (!title.starts_with(prefix)) continue;
            // A rule always has the task it was made from.
            if (!reading.state.repeating.count(title)) {
                fault("rule " + title + " has no rows");
                // The entry with 0 rows makes the title show up in difference as well.
                reading.state.repeating[title] = 0;
            }
        }
    }
    return reading;
}

// The model's own account of what each mutation does to the records; it has to agree with the
// server, or later comparisons part. Steps on an existing task use at, so a key the state does not
// hold throws instead of quietly making a task.
void apply(PlannerState& state, const Step& step) {
    using Op = Step::Op;
    switch (step.op) {
        case Op::create:
            state.tasks[step.key] = {"open", step.start, step.category};
            // Creating a task with a category name also makes the category if it is new; for a
            // known name the insert changes nothing.
            if (!step.category.empty()) state.categories.insert(step.category);
            break;
        case Op::schedule: state.tasks.at(step.key).start = step.start; break;
        case Op::done: state.tasks.at(step.key).status = "done"; break;
        case Op::reopen: state.tasks.at(step.key).status = "open"; break;
        case Op::carry: {
            TaskState& source = state.tasks.at(step.key);
            source.status = "carried";
            // The continuation begins open and without a start but keeps the source's category.
            // Carrying "t3" leaves "t3" carried and adds an open "t3+".
            state.tasks[step.key + "+"] = {"open", std::nullopt, source.category};
            break;
        }
        case Op::remove:
            state.tasks.erase(step.key);
            // Removing a continuation opens its source again.
            if (step.key.ends_with('+')) {
                // The source is still there, because next neither removes nor repeats a task that
                // has a continuation.
                TaskState& source = state.tasks.at(step.key.substr(0, step.key.size() - 1));
                if (source.status == "carried") source.status = "open";
            }
            break;
        case Op::add_category: state.categories.insert(step.key); break;
        case Op::remove_category:
            state.categories.erase(step.key);
            // Tasks outlive their category and merely end up with none.
            for (auto& [key, task] : state.tasks)
                if (task.category == step.key) task.category.clear();
            break;
        case Op::repeat:
            // From here on the rows belong to a rule, and read_state counts such rows under
            // repeating, so the plain entry has to go.
            state.tasks.erase(step.key);
            state.repeating[step.key] = kRepeatingRows;
            break;
    }
}

// The choices come from rng_ alone, so a seed repeats its stream only when next gets the same
// times and the answers arrive between the same steps.
Workload::Workload(std::string prefix, std::uint32_t seed) : prefix_(std::move(prefix)), rng_(seed) {}

// Replays from an empty state on each call. A count beyond the steps made gives the state after
// all of them.
PlannerState Workload::after(std::size_t count) const {
    PlannerState state;
    for (std::size_t i = 0; i < count && i < steps_.size(); ++i) apply(state, steps_[i]);
    return state;
}

// Leaves out tasks whose id has not arrived, since the callers look it up with task_ids_.at, which
// would throw. fits is a plain function pointer, so the lambdas cannot capture and get the planned
// state as an argument. Keys come out in map order, which keeps the draw in pick repeatable.
std::vector<std::string> Workload::tasks_where(bool (*fits)(const PlannerState&, const std::string&,
                                                            const TaskState&)) const {
    std::vector<std::string> keys;
    for (const auto& [key, task] : planned_.tasks)
        if (task_ids_.count(key) && fits(planned_, key, task)) keys.push_back(key);
    return keys;
}

// The empty case has to return first: size() - 1 would wrap round to a huge upper bound.
std::optional<std::string> Workload::pick(const std::vector<std::string>& keys) {
    if (keys.empty()) return std::nullopt;
    return keys[std::uniform_int_distribution<std::size_t>(0, keys.size() - 1)(rng_)];
}

// One roll from 0 to 99 chooses the kind: 14 in 100 schedule, 12 done, 7 reopen, 12 carry, 5
// remove, 6 add a category, 5 remove one, 7 repeat, and the other 32 create. A kind without a
// fitting target turns into a create as well, so a new stream begins with creates and new
// categories. The reference returned holds only until the next call, which may move the steps in
// memory.
const Step& Workload::next(std::int64_t now_ms) {
    using Op = Step::Op;
    const auto chance = [&](int percent) { return std::uniform_int_distribution<int>(0, 99)(rng_) < percent; };
    // Days ahead: every rule starts tomorrow or later, so its three occurrences are all made.
    const auto future = [&] {
        // The time is cut to the full minute, then 2 to 20 days and 0 to 95 quarter hours are
        // added. With now_ms 90'000, day 2 and minute 15 the sum is 1 + 2880 + 15 = 2896 minutes,
        // or 173'760'000 ms.
        const std::int64_t day = std::uniform_int_distribution<std::int64_t>(2, 20)(rng_);
        const std::int64_t minute = std::uniform_int_distribution<std::int64_t>(0, 24 * 4 - 1)(rng_) * 15;
        return (now_ms / kMinuteMs + day * 24 * 60 + minute) * kMinuteMs;
    };
    std::optional<Step> step;
    const int roll = std::uniform_int_distribution<int>(0, 99)(rng_);
    if (roll < 14) {
        if (auto key = pick(tasks_where(
                [](const PlannerState&, const std::string&, const TaskState& t) { return t.status != "carried"; }))) {
            const auto start = future();
            step = Step{Op::schedule,
                        *key,
                        {},
                        start,
                        "tasks.setSchedule",
                        {{"id", task_ids_.at(*key)}, {"scheduledStart", start}, {"durationMin", 45}}};
        }
    } else if (roll < 26) {
        if (auto key = pick(tasks_where(
                [](const PlannerState&, const std::string&, const TaskState& t) { return t.status == "open"; })))
            step = Step{Op::done, *key, {}, {}, "tasks.markDone", {{"id", task_ids_.at(*key)}}};
    } else if (roll < 33) {
        if (auto key = pick(tasks_where(
                [](const PlannerState&, const std::string&, const TaskState& t) { return t.status == "done"; })))
            step = Step{Op::reopen, *key, {}, {}, "tasks.reopen", {{"id", task_ids_.at(*key)}}};
    } else if (roll < 45) {
        // A continuation begins without a start, so "t3+" has to be scheduled before it can be
        // carried on to "t3++".
        if (auto key = pick(tasks_where([](const PlannerState& s, const std::string& k, const TaskState& t) {
                return t.status == "open" && t.start && !has_continuation(s, k);
            })))
            step = Step{Op::carry, *key, {}, {}, "tasks.createContinuation", {{"id", task_ids_.at(*key)}}};
    } else if (roll < 50) {
        // Only the last task of a chain may go. With "t3" removed first, apply would not find the
        // source when "t3+" is removed later.
        if (auto key = pick(tasks_where(
                [](const PlannerState& s, const std::string& k, const TaskState&) { return !has_continuation(s, k); })))
            step = Step{Op::remove, *key, {}, {}, "tasks.remove", {{"id", task_ids_.at(*key)}}};
    } else if (roll < 56) {
        const std::string name = prefix_ + "cat" + std::to_string(++categories_made_);
        step = Step{Op::add_category, name, {}, {}, "categories.create", {{"name", name}, {"color", "#3b82f6"}}};
    } else if (roll < 61) {
        std::vector<std::string> removable;
        // Only categories from categories.create have an id here; those made along with a task are
        // never picked. The check against planned_ keeps out a name whose answer was handed in
        // again after its removal.
        for (const auto& [name, id] : category_ids_)
            if (planned_.categories.count(name)) removable.push_back(name);
        if (auto name = pick(removable))
            step = Step{Op::remove_category, *name, {}, {}, "categories.remove", {{"id", category_ids_.at(*name)}}};
    } else if (roll < 68) {
        // Continuations are left out because apply files the rows under the key while read_state
        // counts them under the title, and a "+" belongs to the key only.
        if (auto key = pick(tasks_where([](const PlannerState& s, const std::string& k, const TaskState& t) {
                return t.status == "open" && t.start && !k.ends_with('+') && !has_continuation(s, k);
            }))) {
            // Three days and an hour past the start: the daily occurrences fall 1, 2 and 3 days
            // on, the last an hour before the end, and with the task itself make the 4 of
            // kRepeatingRows.
            const std::int64_t end = *planned_.tasks.at(*key).start + 3 * kDayMs + 60 * kMinuteMs;
            step = Step{Op::repeat,
                        *key,
                        {},
                        {},
                        "recurring.createFromTask",
                        {{"taskId", task_ids_.at(*key)}, {"freq", "daily"}, {"endDate", end}}};
        }
    }
    if (!step) {
        // The counter only goes up, so a title is not used again after its task was removed and a
        // key means one task in the whole stream.
        const std::string title = prefix_ + "t" + std::to_string(++tasks_made_);
        step = Step{Op::create, title, {}, {}, "tasks.create", {{"title", title}}};
        if (chance(60)) {
            step->start = future();
            step->args["scheduledStart"] = *step->start;
        }
        if (chance(30)) {
            // The category is sent by name, so one whose id has not arrived yet will do.
            const bool existing = !planned_.categories.empty() && chance(60);
            step->category = existing
                                 ? *std::next(planned_.categories.begin(), std::uniform_int_distribution<std::size_t>(
                                                                               0, planned_.categories.size() - 1)(rng_))
                                 : prefix_ + "cat" + std::to_string(++categories_made_);
            step->args["categoryName"] = step->category;
        }
    }
    // Ids the generator must not use again: the record goes, or stops being a plain task.
    if (step->op == Op::remove || step->op == Op::repeat) task_ids_.erase(step->key);
    if (step->op == Op::remove_category) category_ids_.erase(step->key);
    // Applied before any answer, so later steps are chosen as if this one had succeeded. They hold
    // only when the mutations take effect in the order they were made.
    apply(planned_, *step);
    steps_.push_back(std::move(*step));
    return steps_.back();
}

// Only the three kinds that make a record give an id to keep; the values of other steps are
// ignored. An index beyond the steps made throws.
void Workload::answered(std::size_t index, const Json& value) {
    const Step& step = steps_.at(index);
    if (step.op == Step::Op::create) task_ids_[step.key] = value.get<std::string>();
    else if (step.op == Step::Op::carry) task_ids_[step.key + "+"] = value.get<std::string>();
    else if (step.op == Step::Op::add_category) category_ids_[step.key] = value.get<std::string>();
}

}  // namespace moradune::testing::reliability
