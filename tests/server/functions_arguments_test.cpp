/*
 * Sends a table of bad calls to the planner's functions and compares each refusal with its full
 * message. The fixture first creates real records through the same functions, so that rows can
 * name ids that exist. Helpers then start from a complete set of arguments and change a key or
 * two, which keeps the mistake under test visible in the row. A snapshot of the database taken
 * before the table is run must equal the one taken after it.
 */
#include "functions_fixture.hpp"

namespace moradune::server::functions::testing {
namespace {

// Every function refuses bad arguments with a message naming the problem, and changes nothing.
class Arguments : public FunctionsTest {
protected:
    // The base constructor has already registered the functions and added the users, so calls work
    // here. A refused call throws out of this constructor, and the test body then does not run.
    Arguments() {
        category = call("categories.create", {{"name", "Work"}, {"color", "#1d4ed8"}});
        scheduled = create_task({{"title", "Draft"}, {"scheduledStart", at(2025, 6, 11, 9)}});
        // The repeating task is separate from `scheduled`, which has to stay without a rule: one
        // row expects "This task does not repeat" for it.
        const std::string repeating = create_task({{"title", "Standup"}, {"scheduledStart", at(2025, 6, 12, 9)}});
        task_rule = call("recurring.createFromTask", {{"taskId", repeating}, {"freq", "daily"}});
        // The task the rule was made from keeps its id, and the rows that reschedule an occurrence
        // name it.
        occurrence = repeating;
        // No changes: this is the plain nightly block, which also shows that the base arguments of
        // the `recurring.create` rows are accepted as they stand.
        block = call("recurring.create", block_args(Json::object()));
    }

    // Takes the valid sleep block and applies `changes` key by key, replacing, adding or, for
    // null, removing. For example {"freq", "weekly"} replaces "daily" and leaves the weekdays
    // missing, {"notes", "x"} adds a key the function does not expect, and {"kind", nullptr}
    // leaves `kind` out, so the refusal is "required".
    Json block_args(const Json& changes) const {
        Json args = sleep_block_args();
        for (const auto& [key, value] : changes.items()) {
            // Since null means removal, this helper cannot send a null value. The
            // `recurring.remove` row that needs one writes its arguments out by hand.
            if (value.is_null()) args.erase(key);
            else args[key] = value;
        }
        return args;
    }

    // Turns the arguments of a create into those of an update: `kind` goes and the id of the
    // existing block comes in, the same shape as the handwritten `recurring.update` rows for
    // `task_rule`. The id is set last, so `changes` cannot replace it.
    Json block_update(const Json& changes) const {
        Json args = block_args(changes);
        args.erase("kind");
        args["id"] = block;
        return args;
    }

    // Builds both sections with valid values and merges one set of changes into each. With an
    // empty object for `review` and {"leadMin", 7} for `notify`, only `taskNotify.leadMin` differs
    // from the valid arguments. A key that is not there yet is added, which is how
    // `dailyReview.weekdays` gets in to be refused.
    Json preferences(const Json& review, const Json& notify) const {
        Json args = {{"dailyReview", {{"enabled", true}, {"timeOfDay", "21:00"}, {"skipWeekends", false}}},
                     {"taskNotify", {{"enabled", true}, {"leadMin", 10}, {"includeBlocks", false}}}};
        args["dailyReview"].update(review);
        args["taskNotify"].update(notify);
        return args;
    }

    // Ids of the records made above: `scheduled` and `occurrence` are tasks, `task_rule` and
    // `block` are recurring rules.
    std::string category, scheduled, task_rule, occurrence, block;
};

// A row of the table. `message` is the whole text of the refusal, not a part of it, so a change of
// wording in a function has to be made here too.
struct BadCall {
    const char* function;
    Json args;
    const char* message;
};

TEST_F(Arguments, BadArgumentsAreRefused) {
    // A complete request to move one occurrence to 20 June at 9:00 for 30 minutes. The rows below
    // replace one key of it.
    const Json reschedule = {
        {"taskId", occurrence}, {"scheduledStart", at(2025, 6, 20, 9)}, {"durationMin", 30}, {"scope", "single"}};
    // `args` is taken by value, so each use changes its own copy and `reschedule` stays complete
    // for the next row. Unlike block_args(), a null given here would be stored, not treated as a
    // removal.
    const auto with = [](Json args, const Json& changes) {
        args.update(changes);
        return args;
    };
    const std::vector<BadCall> cases{
        {"tasks.list", {{"since", 1}}, "Invalid argument `since`: not expected"},
        {"tasks.list", Json::array(), "Invalid arguments: expected an object"},
        {"tasks.window", {{"from", "today"}, {"to", 1}}, "Invalid argument `from`: expected a whole number"},
        {"tasks.window", {{"from", 10}, {"to", 5}}, "Invalid argument `to`: must not be before `from`"},
        {"tasks.get", Json::object(), "Invalid argument `id`: required"},
        {"tasks.get", {{"id", 5}}, "Invalid argument `id`: expected a string"},
        {"tasks.create", {{"title", "  "}}, "Invalid argument `title`: must not be empty"},
        {"tasks.create", {{"title", "\u3000\u00a0\u200b\ufeff"}}, "Invalid argument `title`: must not be empty"},
        {"tasks.create", Json::object(), "Invalid argument `title`: required"},
        {"tasks.create",
         {{"title", "a"}, {"durationMin", 0}},
         "Invalid argument `durationMin`: must be from 1 to 10080"},
        {"tasks.create",
         {{"title", "a"}, {"scheduledStart", 1.5}},
         "Invalid argument `scheduledStart`: expected a whole number"},
        {"tasks.create", {{"title", "a"}, {"allDay", "yes"}}, "Invalid argument `allDay`: expected true or false"},
        {"tasks.create", {{"title", "a"}, {"categoryName", " "}}, "Invalid argument `categoryName`: must not be empty"},
        {"tasks.create", {{"title", "a"}, {"category", "Work"}}, "Invalid argument `category`: not expected"},
        {"tasks.setSchedule",
         {{"id", scheduled}, {"durationMin", -5}},
         "Invalid argument `durationMin`: must be from 1 to 10080"},
        {"tasks.update", {{"id", scheduled}}, "Invalid argument `title`: required"},
        {"tasks.update",
         {{"id", scheduled}, {"title", "x"}, {"notes", 3}},
         "Invalid argument `notes`: expected a string"},
        {"tasks.setCategory",
         {{"id", scheduled}, {"categoryId", 7}},
         "Invalid argument `categoryId`: expected a string"},
        {"tasks.reorderInbox", {{"ids", "all"}}, "Invalid argument `ids`: expected a list"},
        {"tasks.reorderInbox", {{"ids", {scheduled, scheduled}}}, "Invalid argument `ids`: lists a task twice"},
        {"tasks.reorderInbox", {{"ids", Json::array()}, {"move", 3}}, "Invalid argument `move`: expected an object"},
        {"tasks.reorderInbox",
         {{"ids", Json::array()}, {"move", {{"categoryId", category}}}},
         "Invalid argument `move.id`: required"},
        {"tasks.reorderInbox",
         {{"ids", Json::array()}, {"move", {{"id", scheduled}, {"to", 1}}}},
         "Invalid argument `move.to`: not expected"},
        {"tasks.markDone", Json::object(), "Invalid argument `id`: required"},
        {"tasks.reopen", {{"id", Json::array()}}, "Invalid argument `id`: expected a string"},
        {"tasks.remove", Json::object(), "Invalid argument `id`: required"},
        {"tasks.createContinuation", {{"id", true}}, "Invalid argument `id`: expected a string"},
        {"tasks.doneSummary", {{"from", 1}}, "Invalid argument `to`: required"},
        {"tasks.doneRange", {{"from", 1}, {"to", "now"}}, "Invalid argument `to`: expected a whole number"},
        {"tasks.doneEarliest", {{"from", 1}}, "Invalid argument `from`: not expected"},
        {"categories.list", {{"all", true}}, "Invalid argument `all`: not expected"},
        {"categories.create",
         {{"name", "x"}, {"color", "red"}},
         "Invalid argument `color`: expected a colour \"#rrggbb\""},
        {"categories.create",
         {{"name", "x"}, {"color", "#fff"}},
         "Invalid argument `color`: expected a colour \"#rrggbb\""},
        {"categories.create", {{"name", ""}, {"color", "#ffffff"}}, "Invalid argument `name`: must not be empty"},
        {"categories.create", {{"name", "\u3000"}, {"color", "#ffffff"}}, "Invalid argument `name`: must not be empty"},
        {"categories.update", {{"id", category}, {"name", "x"}}, "Invalid argument `color`: required"},
        {"categories.update",
         {{"id", category}, {"name", "x"}, {"color", "#000000"}, {"emoji", ""}},
         "Invalid argument `emoji`: must not be empty"},
        {"categories.remove", Json::object(), "Invalid argument `id`: required"},
        {"categories.reorder", {{"ids", {category, category}}}, "Invalid argument `ids`: lists a category twice"},
        {"recurring.get", Json::object(), "Invalid argument `id`: required"},
        {"recurring.list", {{"kind", "task"}}, "Invalid argument `kind`: must be one of \"block\""},
        {"recurring.create", block_args({{"durationMin", 0}}),
         "Invalid argument `durationMin`: must be from 1 to 1440"},
        {"recurring.create", block_args({{"durationMin", 1441}}),
         "Invalid argument `durationMin`: must be from 1 to 1440"},
        {"recurring.create", block_args({{"freq", "yearly"}}),
         "Invalid argument `freq`: must be one of \"daily\", \"weekly\", \"monthly\""},
        {"recurring.create", block_args({{"freq", "weekly"}}), "Invalid argument `weekdays`: required"},
        {"recurring.create", block_args({{"freq", "weekly"}, {"weekdays", {1, 7}}}),
         "Invalid argument `weekdays`: expected whole numbers from 0 to 6"},
        {"recurring.create", block_args({{"freq", "weekly"}, {"weekdays", Json::array()}}),
         "Invalid argument `weekdays`: must name at least one weekday"},
        {"recurring.create", block_args({{"weekdays", {1}}}),
         "Invalid argument `weekdays`: only a weekly rule has weekdays"},
        {"recurring.create", block_args({{"interval", 31}}), "Invalid argument `interval`: must be from 1 to 30"},
        {"recurring.create", block_args({{"interval", 0}}), "Invalid argument `interval`: must be from 1 to 30"},
        {"recurring.create", block_args({{"freq", "monthly"}, {"interval", 13}}),
         "Invalid argument `interval`: must be from 1 to 12"},
        {"recurring.create", block_args({{"timeOfDay", "7:00"}}),
         "Invalid argument `timeOfDay`: expected a time \"HH:MM\""},
        {"recurring.create", block_args({{"endDate", at(2025, 6, 9)}}),
         "Invalid argument `endDate`: must not be before the start"},
        {"recurring.create", block_args({{"kind", nullptr}}), "Invalid argument `kind`: required"},
        {"recurring.create", block_args({{"color", nullptr}}), "Invalid argument `color`: required"},
        {"recurring.create", block_args({{"notes", "x"}}), "Invalid argument `notes`: not expected"},
        {"recurring.update", block_update({{"categoryId", category}}),
         "Invalid argument `categoryId`: a time block has none"},
        {"recurring.update", block_update({{"title", " "}}), "Invalid argument `title`: must not be empty"},
        {"recurring.update",
         {{"id", task_rule},
          {"title", "x"},
          {"durationMin", 15},
          {"freq", "daily"},
          {"timeOfDay", "07:00"},
          {"startDate", at(2025, 6, 10)},
          {"color", "#000000"}},
         "Invalid argument `color`: only a time block has a colour"},
        {"recurring.update",
         {{"id", task_rule},
          {"title", "x"},
          {"durationMin", 0},
          {"freq", "daily"},
          {"timeOfDay", "07:00"},
          {"startDate", at(2025, 6, 10)}},
         "Invalid argument `durationMin`: must be from 1 to 10080"},
        {"recurring.remove", {{"id", nullptr}}, "Invalid argument `id`: required"},
        {"recurring.createFromTask",
         {{"taskId", scheduled}, {"freq", "weekly"}},
         "Invalid argument `weekdays`: required"},
        {"recurring.createFromTask",
         {{"taskId", scheduled}, {"freq", "daily"}, {"endDate", at(2025, 6, 11)}},
         "Invalid argument `endDate`: must not be before the start"},
        {"recurring.stopForTask", Json::object(), "Invalid argument `taskId`: required"},
        {"recurring.rescheduleInstance", with(reschedule, {{"scope", "some"}}),
         "Invalid argument `scope`: must be one of \"single\", \"future\", \"all\""},
        {"recurring.rescheduleInstance", with(reschedule, {{"durationMin", 0}}),
         "Invalid argument `durationMin`: must be from 1 to 10080"},
        {"recurring.rescheduleInstance", with(reschedule, {{"taskId", scheduled}}), "This task does not repeat"},
        {"notificationPreferences.get", {{"x", 1}}, "Invalid argument `x`: not expected"},
        {"notificationPreferences.save", preferences(Json::object(), {{"leadMin", 7}}),
         "Invalid argument `taskNotify.leadMin`: must be 0, 5, 10, 15 or 30"},
        {"notificationPreferences.save", preferences({{"timeOfDay", "25:00"}}, Json::object()),
         "Invalid argument `dailyReview.timeOfDay`: expected a time \"HH:MM\""},
        {"notificationPreferences.save", preferences({{"weekdays", 5}}, Json::object()),
         "Invalid argument `dailyReview.weekdays`: not expected"},
        {"notificationPreferences.save",
         {{"dailyReview", {{"enabled", true}}}},
         "Invalid argument `taskNotify`: required"},
        {"notificationPreferences.save", preferences(Json::object(), {{"includeBlocks", 1}}),
         "Invalid argument `taskNotify.includeBlocks`: expected true or false"},
        {"feedback.send",
         {{"kind", "bug"}, {"body", "x"}, {"platform", "desktop"}, {"appVersion", "1"}, {"appVariant", "p"}},
         "Invalid argument `includeContact`: required"},
        {"feedback.send",
         {{"kind", "bug"},
          {"body", "x"},
          {"includeContact", true},
          {"platform", "web"},
          {"appVersion", "1"},
          {"appVariant", "p"}},
         "Invalid argument `platform`: must be one of \"desktop\""},
    };

    // Taken after the constructor's calls, so the records made there are part of the state that
    // must survive.
    const std::string before = snapshot();
    // A call that is accepted is reported by refusal() and then fails the comparison too, as it
    // returns an empty string. EXPECT lets the remaining rows run, and the streamed function and
    // arguments tell which row failed. An exception other than FunctionError is not caught by
    // refusal() and ends the test.
    for (const auto& c : cases) EXPECT_EQ(refusal(c.function, c.args), c.message) << c.function << " " << c.args.dump();
    // One comparison covers the whole table. What a handler wrote before refusing is undone by the
    // rollback in run(), so a difference here means that some call was committed.
    EXPECT_EQ(snapshot(), before);
}

}  // namespace
}  // namespace moradune::server::functions::testing
