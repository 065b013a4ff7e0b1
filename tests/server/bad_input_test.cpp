// Every function of the catalogue refuses bad input with a clear message, and nothing changes.
// From one valid call of each function the sweep makes wrong types, missing and unexpected
// arguments, huge texts and deep JSON for every argument, and sends them through the sync
// socket and, past the socket's own limits, straight to the handlers.

#include "figures.hpp"
#include "functions/reference.hpp"
#include "functions_fixture.hpp"
#include "sweep_fixture.hpp"

#include <functional>
#include <limits>
#include <map>
#include <set>

namespace moradune::testing {
namespace {

// One accepted call of a function. `args` should hold the optional arguments too, because the
// sweep alters just the keys it finds here: an optional argument left out of `args` is never given
// a bad value, and the comparison with the reference does not miss it either.
struct ValidCall {
    std::string function;
    Json args;
    std::set<std::string> optional;  // argument paths that may be left out ("move.categoryId")
};

// Refused limits and ranges, with the message each one must give.
struct OutOfRange {
    // `message` is compared whole, and `expected_details` also parses it, so its shape matters:
    // the argument between the first two backticks, then a colon, a space and the reason.
    std::string function;
    Json args;
    std::string message;
    std::string problem{};  // `details.problem` where the message does not tell it
};

// `depth` counts the outermost array too: 1 gives `[]` and 3 gives `[[[]]]`. The value grows from
// the inside out in a loop, and moving it into the next array avoids copying the whole nest at
// each level.
Json nested_arrays(int depth) {
    Json value = Json::array();
    for (int level = 1; level < depth; ++level) value = Json::array({std::move(value)});
    return value;
}

// Builds deep JSON as text: nlohmann's own writer recurses once per level.
std::string deep_call_text(const std::string& function, int depth) {
    // The brackets balance, so the text is well-formed JSON and depth is the one thing to refuse:
    // a depth of 2 gives `"value":[[]]`. The function name goes in unescaped, which suits the
    // plain dotted names used here.
    return R"({"type":"mutation","requestId":77,"function":")" + function + R"(","args":{"value":)" +
           std::string(depth, '[') + std::string(depth, ']') + "}}";
}

// The number becomes the text "5" and the boolean the text "true", so a handler that quietly
// converts texts is caught. An array is swapped for the object `{"a":1}`; objects, and null, fall
// through to the last line and get an empty array.
Json wrong_type_for(const Json& value) {
    if (value.is_string()) return 5;
    if (value.is_number()) return "5";
    if (value.is_boolean()) return "true";
    if (value.is_array()) return Json{{"a", 1}};
    return Json::array();
}

// One bad variant of a valid call: what was done, to which argument path.
struct Variant {
    std::string what;
    std::string path;  // the argument the message must name; empty: any clear message
    Json args;
    bool lookup = false;  // a huge text, which a query may answer as the id it cannot find
};

// An empty optional erases the argument, while an optional holding JSON null would store a null.
// The loop stops one part early: for `move`, `categoryId` it ends at the `move` object and the
// last part is set or erased there. `path` needs at least one part, because `back()` is taken
// without a check.
void set_path(Json& args, const std::vector<std::string>& path, const std::optional<Json>& value) {
    Json* parent = &args;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) parent = &(*parent)[path[i]];
    if (value) (*parent)[path.back()] = *value;
    else parent->erase(path.back());
}

// Gives the form used in `ValidCall::optional` and in the refusals' `argument` detail: the parts
// `move` and `categoryId` become "move.categoryId", and no parts give an empty text.
std::string dotted(const std::vector<std::string>& path) {
    std::string name;
    for (const auto& part : path) name += (name.empty() ? "" : ".") + part;
    return name;
}

// Every bad variant of a valid call, for each argument at `path` and below.
void variants_of(const ValidCall& valid, const Json& level, const std::vector<std::string>& path,
                 std::vector<Variant>& out) {
    // `at` says where the change is made and `named` which argument the refusal must name; the two
    // differ for the huge text, which passes an empty `named`.
    const auto variant = [&](const std::string& what, const std::vector<std::string>& at, const std::string& named,
                             const std::optional<Json>& replaced, bool lookup = false) {
        // Each variant starts from a fresh copy of the whole call, so it carries exactly one
        // change. Paths therefore run from the root of the arguments, even when `level` is a
        // nested object.
        Json args = valid.args;
        set_path(args, at, replaced);
        out.push_back({what, named, std::move(args), lookup});
    };
    // The number of variants follows from the shape of the call. `notificationPreferences.save`
    // has two objects of three required fields: each object gives 4 variants of its own, 12 for
    // its fields and 1 unexpected argument, so 17; twice that and one unexpected argument at the
    // top make 35.
    for (const auto& [key, value] : level.items()) {
        auto here = path;
        here.push_back(key);
        const auto name = dotted(here);
        variant("a wrong type", here, name, wrong_type_for(value));
        // For an argument that expects an array, such as `ids` or `weekdays`, the outer type is
        // right and the fault lies in the elements. The refusal must still name the argument, so
        // 50 levels have to get as far as the argument checks.
        variant("deep JSON", here, name, nested_arrays(50));
        // At 614,400 characters this is longer than the largest text limit tested below, 262,144.
        // No argument name is demanded, since the text may also be taken for an id that is looked
        // up and not found.
        variant("a huge text", here, "", Json(std::string(600 * 1024, 'x')), true);
        // Leaving out an optional argument would make a valid call, which would run and could
        // change rows.
        if (!valid.optional.count(name)) variant("a missing argument", here, name, std::nullopt);
        // Objects are swept as a whole first and then field by field, so `move` is followed by
        // `move.id` and `move.categoryId`. Array elements are not varied one by one.
        if (value.is_object()) variants_of(valid, value, here, out);
    }
    // Added once per object level, so `move.unexpected` is tried as well as `unexpected`. For a
    // function without arguments, such as `tasks.list`, this is the sole variant made here.
    auto extra = path;
    extra.push_back("unexpected");
    variant("an unexpected argument", extra, dotted(extra), Json(1));
}

// Holds the tables of calls and the two ways to send them. The ids and times they use, such as
// `scheduled`, `block` and `alice_from`, come from the base fixture, so the tables can be built
// only inside a test.
class BadInput : public SweepTest {
protected:
    // Needs exactly one entry per registered function: the tests compare the names with the
    // registry and the number of entries with the reference. A new function therefore needs an
    // entry here. The sweeps send Alice's server altered copies, which matters for entries such as
    // `account.deleteAccount`; the entries go out as they stand on a connection that has not
    // authenticated.
    std::vector<ValidCall> valid_calls() const {
        const Json range = {{"from", alice_from}, {"to", alice_to}};
        // The arguments shared by the two recurring calls: the update adds `id`, the creation adds
        // `kind`. In these initializers braces around a single value make a JSON array, so `{1}`
        // becomes `[1]`, while braces around name and value pairs make an object.
        const Json rule = {{"title", "x"},         {"color", "#000000"},      {"durationMin", 60},
                           {"freq", "weekly"},     {"interval", 1},           {"weekdays", {1}},
                           {"timeOfDay", "07:00"}, {"startDate", alice_from}, {"endDate", alice_to}};
        Json block_rule = rule;
        block_rule["id"] = block;
        Json new_block = rule;
        new_block["kind"] = "block";
        const std::set<std::string> rule_optional{"color", "interval", "endDate"};
        const std::set<std::string> block_optional{"interval", "endDate"};  // a new block needs its colour
        // Each entry gives the function, its full arguments and the paths that may be left out.
        // Nested paths are listed separately: `move` and `move.categoryId` are optional, but
        // `move.id` is not, so a `move` without its `id` must be refused.
        return {
            {"tasks.list", Json::object(), {}},
            {"tasks.window", range, {}},
            {"tasks.get", {{"id", scheduled}}, {}},
            {"tasks.create",
             {{"title", "x"},
              {"scheduledStart", alice_from},
              {"durationMin", 30},
              {"allDay", false},
              {"categoryName", "Work"}},
             {"scheduledStart", "durationMin", "allDay", "categoryName"}},
            {"tasks.setSchedule",
             {{"id", scheduled}, {"scheduledStart", alice_from}, {"durationMin", 30}, {"allDay", false}},
             {"scheduledStart", "durationMin", "allDay"}},
            {"tasks.markDone", {{"id", scheduled}}, {}},
            {"tasks.reopen", {{"id", done}}, {}},
            {"tasks.reorderInbox",
             {{"ids", {scheduled}}, {"move", {{"id", scheduled}, {"categoryId", category}}}},
             {"move", "move.categoryId"}},
            {"tasks.setCategory", {{"id", scheduled}, {"categoryId", category}}, {"categoryId"}},
            {"tasks.update",
             {{"id", scheduled}, {"title", "x"}, {"notes", "n"}, {"categoryId", category}},
             {"notes", "categoryId"}},
            {"tasks.remove", {{"id", scheduled}}, {}},
            {"tasks.createContinuation", {{"id", scheduled}}, {}},
            {"tasks.doneSummary", range, {}},
            {"tasks.doneEarliest", Json::object(), {}},
            {"tasks.doneRange", range, {}},
            {"workSpans.list", Json::object(), {}},
            {"workSpans.window", range, {}},
            {"workSpans.running", Json::object(), {}},
            {"workSpans.ofTask", {{"taskId", occurrence}}, {}},
            {"workSpans.start", {{"taskId", scheduled}}, {}},
            {"workSpans.stop", {{"taskId", occurrence}}, {"taskId"}},
            {"workSpans.update",
             {{"id", running_span}, {"startedAt", alice_from}, {"endedAt", alice_from + 60'000}},
             {"endedAt"}},
            {"workSpans.remove", {{"id", worked_span}}, {}},
            {"categories.list", Json::object(), {}},
            {"categories.create",
             {{"name", "x"}, {"color", "#000000"}, {"emoji", "cat"}, {"emojiSvg", "<svg/>"}},
             {"emoji", "emojiSvg"}},
            {"categories.update",
             {{"id", category}, {"name", "x"}, {"color", "#000000"}, {"emoji", "cat"}, {"emojiSvg", "<svg/>"}},
             {"emoji", "emojiSvg"}},
            {"categories.remove", {{"id", category}}, {}},
            {"categories.reorder", {{"ids", {category}}}, {}},
            {"recurring.get", {{"id", block}}, {}},
            {"recurring.list", {{"kind", "block"}}, {}},
            {"recurring.create", new_block, block_optional},
            {"recurring.update", block_rule, rule_optional},
            {"recurring.remove", {{"id", block}}, {}},
            {"recurring.createFromTask",
             {{"taskId", scheduled},
              {"freq", "weekly"},
              {"interval", 1},
              {"weekdays", {1}},
              {"endDate", alice_to + 9 * kDayMs}},
             {"interval", "endDate"}},
            {"recurring.stopForTask", {{"taskId", occurrence}}, {}},
            {"recurring.rescheduleInstance",
             {{"taskId", occurrence},
              {"scheduledStart", alice_to},
              {"durationMin", 30},
              {"allDay", false},
              {"scope", "single"}},
             {"allDay"}},
            {"notificationPreferences.get", Json::object(), {}},
            {"notificationPreferences.save",
             {{"dailyReview", {{"enabled", true}, {"timeOfDay", "21:00"}, {"skipWeekends", false}}},
              {"taskNotify", {{"enabled", true}, {"leadMin", 10}, {"includeBlocks", false}}}},
             {}},
            {"googleCalendar.overview", Json::object(), {}},
            {"googleCalendar.setCalendarVisible", {{"calendarId", calendar}, {"visible", false}}, {}},
            {"googleCalendar.updateCalendarAppearance",
             {{"calendarId", calendar},
              {"displayName", "x"},
              {"emoji", "cat"},
              {"emojiSvg", "<svg/>"},
              {"displayColor", "#000000"}},
             {"displayName", "emoji", "emojiSvg", "displayColor"}},
            {"googleCalendarActions.beginOAuth", Json::object(), {}},
            {"googleCalendarActions.refreshCalendars", {{"connectionId", connection}}, {}},
            {"googleCalendarActions.disconnect", {{"connectionId", connection}}, {}},
            {"googleCalendarActions.listVisibleEvents", {{"timeMin", alice_from}, {"timeMax", alice_to}}, {}},
            {"calendarFeed.get", Json::object(), {}},
            {"calendarFeed.setIncludeNotes", {{"includeNotes", true}}, {}},
            {"calendarFeed.disable", Json::object(), {}},
            {"calendarFeedActions.createAddress", {{"includeNotes", false}}, {"includeNotes"}},
            {"calendarSubscriptions.list", Json::object(), {}},
            {"calendarSubscriptions.setVisible", {{"subscriptionId", subscription}, {"visible", false}}, {}},
            {"calendarSubscriptions.updateAppearance",
             {{"subscriptionId", subscription},
              {"displayName", "x"},
              {"emoji", "cat"},
              {"emojiSvg", "<svg/>"},
              {"displayColor", "#000000"}},
             {"displayName", "emoji", "emojiSvg", "displayColor"}},
            {"calendarSubscriptions.remove", {{"subscriptionId", subscription}}, {}},
            {"calendarSubscriptionActions.add", {{"url", published_.base() + "/bad-input.ics"}}, {}},
            {"authProviders.list", Json::object(), {}},
            {"authProviders.linked", Json::object(), {}},
            {"desktopAuth.getOtt", {{"challenge", new_challenge()}}, {}},
            {"desktopAuth.code", {{"challenge", new_challenge()}}, {}},
            {"desktopAuth.consume", {{"challenge", new_challenge()}}, {}},
            {"account.deleteAccount", Json::object(), {}},
            {"feedback.send",
             {{"kind", "bug"},
              {"body", "x"},
              {"includeContact", true},
              {"platform", "desktop"},
              {"appVersion", "1.0.0"},
              {"appVariant", "production"},
              {"os", "Debian 12"}},
             {"os"}},
        };
    }

    // Each call has the right types and breaks one limit or rule, mostly by the smallest step:
    // 1001 characters where 1000 fit, 81 where 80 fit, an end one millisecond before its start.
    // That way the refusal comes from the limit itself and not from an earlier type check.
    std::vector<OutOfRange> out_of_range() const {
        // The character takes three bytes in UTF-8, so `text(1001)` is 3003 bytes long. These
        // texts are too long by either count; the test of the longest accepted texts, at the end,
        // is what tells characters from bytes.
        const auto text = [](std::size_t characters) {
            std::string value;
            for (std::size_t i = 0; i < characters; ++i) value += "あ";  // counted in characters, not bytes
            return value;
        };
        // A complete block rule, so that each case built from it differs in a single argument.
        const Json block_args = {{"title", "x"},    {"color", "#000000"},   {"durationMin", 60},
                                 {"freq", "daily"}, {"timeOfDay", "07:00"}, {"startDate", alice_from},
                                 {"kind", "block"}};
        // Takes the arguments by value, so the shared base stays as it is. `update` replaces a key
        // that exists, such as `title`, and adds one that does not, such as `endDate`.
        const auto with = [](Json args, const Json& changes) {
            args.update(changes);
            return args;
        };
        const std::string instant = "must be a time from 1970 to 9999 (epoch ms)";
        // 2^53 ms is about 285,000 years, yet still a whole number, so it passes the type check
        // and fails on the range alone. Where a call needs two times, `-far` and `-far + 1` keep
        // them in order, so their order is not what gets refused.
        const std::int64_t far = std::int64_t{1} << 53;
        // Whether `endedAt` may be left out depends on the span: the running span may lack one,
        // while `worked_span` without it is refused as "required". The texts with a zero character
        // give their length, 3, because a plain literal would end at the zero and arrive as "a".
        return {
            {"tasks.create", {{"title", text(1001)}}, "Invalid argument `title`: must be at most 1000 characters"},
            {"tasks.create",
             {{"title", "x"}, {"categoryName", text(101)}},
             "Invalid argument `categoryName`: must be at most 100 characters"},
            {"tasks.create", {{"title", "x"}, {"scheduledStart", -1}}, "Invalid argument `scheduledStart`: " + instant},
            {"tasks.create",
             {{"title", "x"}, {"scheduledStart", far}},
             "Invalid argument `scheduledStart`: " + instant},
            {"tasks.setSchedule",
             {{"id", scheduled}, {"scheduledStart", -far}},
             "Invalid argument `scheduledStart`: " + instant},
            {"tasks.update",
             {{"id", scheduled}, {"title", "x"}, {"notes", text(50001)}},
             "Invalid argument `notes`: must be at most 50000 characters"},
            {"categories.create",
             {{"name", text(101)}, {"color", "#000000"}},
             "Invalid argument `name`: must be at most 100 characters"},
            {"categories.update",
             {{"id", category}, {"name", "x"}, {"color", "#000000"}, {"emoji", text(101)}},
             "Invalid argument `emoji`: must be at most 100 characters"},
            {"categories.create",
             {{"name", "x"}, {"color", "#000000"}, {"emoji", "cat"}, {"emojiSvg", std::string(262145, 'x')}},
             "Invalid argument `emojiSvg`: must be at most 262144 characters"},
            {"recurring.create", with(block_args, {{"title", text(1001)}}),
             "Invalid argument `title`: must be at most 1000 characters"},
            {"recurring.create", with(block_args, {{"startDate", -far}}), "Invalid argument `startDate`: " + instant},
            {"recurring.create", with(block_args, {{"endDate", far}}), "Invalid argument `endDate`: " + instant},
            {"recurring.update",
             {{"id", task_rule},
              {"title", "x"},
              {"durationMin", 15},
              {"freq", "daily"},
              {"timeOfDay", "07:00"},
              {"startDate", alice_from},
              {"notes", text(50001)}},
             "Invalid argument `notes`: must be at most 50000 characters"},
            {"recurring.createFromTask",
             {{"taskId", scheduled}, {"freq", "daily"}, {"endDate", far}},
             "Invalid argument `endDate`: " + instant},
            {"recurring.rescheduleInstance",
             {{"taskId", occurrence}, {"scheduledStart", far}, {"durationMin", 30}, {"scope", "all"}},
             "Invalid argument `scheduledStart`: " + instant},
            {"googleCalendar.updateCalendarAppearance",
             {{"calendarId", calendar}, {"emoji", text(101)}},
             "Invalid argument `emoji`: must be at most 100 characters"},
            {"googleCalendar.updateCalendarAppearance",
             {{"calendarId", calendar}, {"emoji", "cat"}, {"emojiSvg", std::string(262145, 'x')}},
             "Invalid argument `emojiSvg`: must be at most 262144 characters"},
            {"googleCalendarActions.listVisibleEvents",
             {{"timeMin", -far}, {"timeMax", -far + 1}},
             "Invalid argument `timeMin`: " + instant},
            {"calendarSubscriptionActions.add",
             {{"url", "http://calendar.example.com/team.ics"}},
             "Invalid argument `url`: only https:// or webcal:// calendar addresses can be subscribed to"},
            {"calendarSubscriptions.updateAppearance",
             {{"subscriptionId", subscription}, {"displayName", text(81)}},
             "Invalid argument `displayName`: must be at most 80 characters"},
            {"feedback.send",
             {{"kind", "bug"},
              {"body", "x"},
              {"includeContact", true},
              {"platform", "desktop"},
              {"appVersion", text(101)},
              {"appVariant", "p"}},
             "Invalid argument `appVersion`: must be at most 100 characters"},
            // PostgreSQL kept "a" of "a\0b" and said nothing; SQLite kept it all.
            {"tasks.create",
             {{"title", std::string("a\0b", 3)}},
             "Invalid argument `title`: must not contain the character U+0000"},
            {"categories.create",
             {{"name", std::string("a\0b", 3)}, {"color", "#000000"}},
             "Invalid argument `name`: must not contain the character U+0000"},
            {"feedback.send",
             {{"kind", "bug"},
              {"body", std::string("a\0b", 3)},
              {"includeContact", true},
              {"platform", "desktop"},
              {"appVersion", "1"},
              {"appVariant", "p"}},
             "Invalid argument `body`: must not contain the character U+0000"},
            {"workSpans.update",
             {{"id", worked_span}, {"startedAt", -far}, {"endedAt", alice_from}},
             "Invalid argument `startedAt`: " + instant},
            {"workSpans.update",
             {{"id", worked_span}, {"startedAt", alice_from}, {"endedAt", alice_from - 1}},
             "Invalid argument `endedAt`: must not be before `startedAt`",
             "inconsistent"},
            {"workSpans.update",
             {{"id", worked_span}, {"startedAt", alice_from}, {"endedAt", alice_from + 8 * kDayMs}},
             "Invalid argument `endedAt`: a span lasts at most a week",
             "inconsistent"},
            {"workSpans.update",
             {{"id", worked_span}, {"startedAt", alice_from}},
             "Invalid argument `endedAt`: an ended span keeps an end",
             "required"},
            {"workSpans.update",
             {{"id", running_span}, {"startedAt", alice_to + kDayMs}},
             "Invalid argument `startedAt`: a running span cannot start later than now",
             "inconsistent"},
            // 2^64 - 1 was read as -1.
            {"tasks.window",
             {{"from", 0}, {"to", std::numeric_limits<std::uint64_t>::max()}},
             "Invalid argument `to`: expected a whole number"},
            {"feedback.send",
             {{"kind", "bug"},
              {"body", text(2001)},
              {"includeContact", true},
              {"platform", "desktop"},
              {"appVersion", "1"},
              {"appVariant", "p"}},
             "Invalid argument `body`: must be at most 2000 characters"},
        };
    }

    // The codes each function's description allows: its own, and those every function may give.
    std::map<std::string, std::set<std::string>> described_refusals() {
        // Read from the live registry's own description, so the sweep checks the codes the server
        // really returns against those it publishes.
        std::map<std::string, std::set<std::string>> allowed;
        const Json described = server::functions::describe_functions(server_.server().functions());
        for (const auto& function : described["functions"]) {
            auto& codes = allowed[function["name"].get<std::string>()];
            // Assigned before the inserts, since it replaces the whole set. `not_authenticated`
            // joins only for functions that need a session, so a public function that answered
            // with it would fail the sweep.
            codes = {"invalid_argument", "internal"};
            if (function["needsSession"].get<bool>()) codes.insert("not_authenticated");
            for (const auto& code : function["refusals"]) codes.insert(code.get<std::string>());
        }
        return allowed;
    }

    // The refusal of a call through the socket, or as its message the reason it was not one.
    Json refusal_of(const std::string& function, const Json& args) {
        // Gives back one shape whatever happened, an object with a `message`, so that
        // `expect_clear` can judge it. The texts "answered null" and "not refused" are markers it
        // looks for and must stay the same in both places.
        const auto answer = call(*alice, function, args);
        if (answer.contains("value") && answer["value"].is_null()) return {{"message", "answered null"}};
        // The answer is cut to 200 bytes so that a large result does not flood the failure output.
        if (!answer.contains("error")) return {{"message", "not refused: " + answer.dump().substr(0, 200)}};
        return answer["error"];
    }

    // The handler itself, past the socket's size and depth limits; the transaction is rolled back.
    Json handler_refusal(const std::string& function, const Json& args) {
        // `function` must be a registered name, because the result of `find` is used directly. The
        // names come from `valid_calls`, which the socket test holds equal to the registry.
        const auto* def = server_.server().functions().find(function);
        auto& data = server_.server().data();
        // Calls the handler as Alice, with the present time and UTC. It takes the database as a
        // parameter because actions and the other kinds get theirs in different ways below.
        const auto run = [&](server::storage::Database& db) -> Json {
            server::functions::CallContext context{db, alice_id, now_ms(), "UTC"};
            Json result;
            // A `FunctionError` is the one exception that counts as a refusal. Any other leaves
            // this function and fails the test, so a handler that breaks on huge input is not
            // mistaken for one that refuses it.
            try {
                result = def->handler(context, args);
            } catch (const server::functions::FunctionError& error) {
                return error.body();
            }
            // A null result has its own marker for queries alone; a mutation or action that
            // returns null has accepted the bad input and counts as "not refused".
            return {{"message", def->kind == server::functions::Kind::query && result.is_null() ? "answered null"
                                                                                                : "not refused"}};
        };
        // Actions run outside any transaction and reach the data themselves, as the dispatcher runs them.
        if (def->kind == server::functions::Kind::action) return run(data.unguarded());
        // Queries and mutations both run inside a write transaction that is never committed here.
        // It is declared before the handler runs and ends after the result is made, so whatever
        // the handler wrote is undone on the way out.
        return data.leased([&](server::storage::Database& db) {
            server::sync::Transaction transaction(db, server::sync::Transaction::Mode::write);
            return run(db);
        });
    }
};

// Anything but a text, such as null, is simply not a code.
bool is_documented_code(const Json& code) {
    const auto& codes = server::functions::error_codes();
    return code.is_string() &&
           std::any_of(codes.begin(), codes.end(), [&](const auto& info) { return code == info.name; });
}

// A refusal with a clear message and a documented code; a bad argument is named in both the
// message and the details.
void expect_clear(const Json& refusal, const Variant& variant, const std::string& context) {
    // Judges refusals from the socket and from the handlers alike, as both carry `message`, `code`
    // and `details`.
    const std::string message = refusal.value("message", "");
    // A huge text given as an id is a well-typed value that matches nothing, so null is a proper
    // answer and there is no code or detail to check.
    if (variant.lookup && message == "answered null") return;
    EXPECT_FALSE(message.empty()) << context;
    // The limit of 200 bytes also shows that a huge argument is not echoed back in the message.
    EXPECT_LT(message.size(), 200u) << context << ": " << message.substr(0, 300);
    EXPECT_EQ(message.rfind("not refused", 0), std::string::npos) << context << ": " << message;
    // An accepted call has no code or details to look at, and its failure has just been recorded.
    if (message.rfind("not refused", 0) == 0) return;
    EXPECT_TRUE(is_documented_code(refusal["code"])) << context << ": " << refusal.dump().substr(0, 300);
    EXPECT_TRUE(refusal["details"].is_object()) << context << ": " << refusal.dump().substr(0, 300);
    // With an empty path any documented code will do. With a path the code must be
    // `invalid_argument`, and `details.argument` must equal the full dotted path, so `categoryId`
    // alone would not do for `move.categoryId`.
    if (!variant.path.empty()) {
        EXPECT_NE(message.find(variant.path), std::string::npos) << context << ": " << message;
        EXPECT_EQ(refusal["code"], "invalid_argument") << context << ": " << message;
        EXPECT_EQ(refusal["details"].value("argument", ""), variant.path) << context << ": " << refusal.dump();
    }
}

// What the details of an out-of-range refusal must say, read from its message.
Json expected_details(const std::string& message, const std::string& problem) {
    // For "Invalid argument `title`: must be at most 1000 characters" the backticks are at 17 and
    // 23, which gives "title". Just the first pair counts, so the `startedAt` quoted later in an
    // `endedAt` message does no harm.
    const auto open = message.find('`'), close = message.find('`', open + 1);
    Json details{{"argument", message.substr(open + 1, close - open - 1)}};
    // Skips three characters, the closing backtick, the colon and the space, so the reason starts
    // at its first word.
    const std::string why = message.substr(close + 3);
    // A problem given by the case wins over the wording. Without it a message such as "a span
    // lasts at most a week" would fall through to "notAllowed".
    if (!problem.empty()) {
        details["problem"] = problem;
    } else if (why.starts_with("must be at most ")) {
        details["problem"] = "tooLong";
        // "must be at most " is 16 characters long, and `stoll` stops at the first character that
        // is no digit: "50000 characters" gives 50000.
        details["maxCharacters"] = std::stoll(why.substr(16));
    } else if (why.starts_with("must be a time")) {
        details["problem"] = "outOfRange";
        // Both ends are expected whichever one was crossed, so a client can show the whole range.
        details["min"] = 0;
        details["max"] = server::functions::limits::kLastInstant;
    } else if (why.starts_with("expected a whole number")) {
        details["problem"] = "wrongType";
    } else {
        // What is left are the reasons about content: the character U+0000 and the address with a
        // scheme that is not accepted.
        details["problem"] = "notAllowed";
    }
    return details;
}

TEST_F(BadInput, EveryArgumentOfEveryFunctionRefusesBadValuesThroughTheSocket) {
    std::set<std::string> covered;
    for (const auto& valid : valid_calls()) covered.insert(valid.function);
    const auto registered = server_.server().functions().names();
    // Sets are compared, so a function without a valid call fails as surely as an entry for a
    // function that no longer exists. The test stops here, because the sweep would otherwise claim
    // a coverage it does not have.
    ASSERT_EQ(covered, std::set<std::string>(registered.begin(), registered.end()));

    // Taken once and compared after the whole sweep, so a difference shows that some call changed
    // rows but not which one.
    const std::string before = snapshot(alice_id);
    const auto refusals = described_refusals();
    std::size_t calls = 0;
    for (const auto& valid : valid_calls()) {
        std::vector<Variant> variants;
        variants_of(valid, valid.args, {}, variants);
        // The list `[1]` in place of the argument object. There is no argument to name, so the
        // path stays empty.
        variants.push_back({"arguments that are no object", "", Json::array({1})});
        for (const auto& variant : variants) {
            const auto context = valid.function + " with " + variant.what + " (" + variant.path + ")";
            const auto refusal = refusal_of(valid.function, variant.args);
            expect_clear(refusal, variant, context);
            // The reference lists every code the function refuses with.
            if (refusal.contains("code")) {
                // `at` throws for a function the reference does not describe, which fails the test
                // instead of passing over the function.
                EXPECT_TRUE(refusals.at(valid.function).count(refusal["code"].get<std::string>()))
                    << context << ": " << refusal.dump();
            }
            ++calls;
        }
        // 10,000 nested arrays: the socket refuses the message, the connection stays.
        alice->send_text(deep_call_text(valid.function, 10000));
        // This refusal is awaited by its type, "error", and not as an answer to request 77. The
        // calls of the next function go out on the same connection, which shows that it stayed
        // open.
        const auto refused = alice->next_of_type("error");
        EXPECT_EQ(refused["message"], "Malformed message: nested too deep") << valid.function;
        EXPECT_EQ(refused["code"], "invalid_message") << valid.function;
        ++calls;
    }
    for (const auto& c : out_of_range()) {
        const auto refusal = refusal_of(c.function, c.args);
        EXPECT_EQ(refusal["message"], c.message) << c.function << " " << c.args.dump().substr(0, 120);
        EXPECT_EQ(refusal["code"], "invalid_argument") << c.message;
        // The details are compared as a whole, so a missing field fails and so does an extra one.
        EXPECT_EQ(refusal["details"], expected_details(c.message, c.problem)) << c.message;
        ++calls;
    }
    EXPECT_EQ(row_changes(before, snapshot(alice_id)), "");
    EXPECT_EQ(call(*alice, "tasks.get", {{"id", scheduled}})["value"]["_id"], scheduled);  // still serving
    // `calls` adds up the variants, one deeply nested message per function and the out-of-range
    // cases; the closing `tasks.get` is not counted.
    report_figure("bad-input", "bad input (" + std::string(testing_postgres() ? "PostgreSQL" : "SQLite") + "): " +
                                   std::to_string(calls) + " bad calls over " + std::to_string(registered.size()) +
                                   " functions through the socket, each refused with a clear message and a documented "
                                   "code naming the argument at fault; "
                                   "0 rows changed");
}

// Each function's description names the arguments its handler takes, with the same ones
// required, and every function is described.
TEST_F(BadInput, TheReferenceDescribesTheArgumentsEachFunctionChecks) {
    // Calls no function: it holds the published description against the table of valid calls,
    // which the other tests in turn hold against the handlers.
    const Json described = server::functions::describe_functions(server_.server().functions());
    std::map<std::string, Json> by_name;
    for (const auto& function : described["functions"]) by_name[function["name"].get<std::string>()] = function;
    for (const auto& valid : valid_calls()) {
        // Has to come before the lookup below, because `operator[]` on the map would add an empty
        // entry for an unknown name.
        ASSERT_TRUE(by_name.count(valid.function)) << valid.function;
        const Json& function = by_name[valid.function];
        EXPECT_FALSE(function["summary"].get<std::string>().empty()) << valid.function;
        EXPECT_FALSE(function["result"].empty()) << valid.function;
        // Walks the valid call and the described schema side by side.
        const std::function<void(const Json&, const Json&, const std::string&)> compare =
            [&](const Json& args, const Json& schema, const std::string& prefix) {
                // `schema` is const, so `properties` and `required` must exist at each level
                // compared, even if empty. An `ASSERT` in here returns from this lambda alone, so
                // one undescribed argument ends its own level and the test goes on.
                const auto& properties = schema["properties"];
                for (const auto& [name, value] : args.items()) {
                    const auto path = prefix + name;
                    ASSERT_TRUE(properties.contains(name)) << valid.function << ": `" << path << "` is not described";
                    // Goes down with the longer prefix: inside `move` the prefix is "move." and
                    // `categoryId` becomes `move.categoryId`, the form used in `optional`.
                    if (value.is_object() && properties[name].contains("properties"))
                        compare(value, properties[name], path + ".");
                }
                for (const auto& name : schema["required"]) {
                    const auto path = prefix + name.get<std::string>();
                    // An argument described as required must be in the valid call and must not be
                    // listed as optional.
                    EXPECT_TRUE(args.contains(name) && !valid.optional.count(path))
                        << valid.function << ": `" << path << "` is described as required but may be left out";
                }
                for (const auto& path : valid.optional) {
                    // Keeps the paths of this level only. At the top, `move` is checked and
                    // `move.categoryId` is passed over for its dot; with the prefix "move." the
                    // first does not match and the second is checked as `categoryId`.
                    if (!path.starts_with(prefix) || path.find('.', prefix.size()) != std::string::npos) continue;
                    const auto& required = schema["required"];
                    EXPECT_EQ(std::find(required.begin(), required.end(), path.substr(prefix.size())), required.end())
                        << valid.function << ": `" << path << "` may be left out but is described as required";
                }
            };
        compare(valid.args, function["arguments"], "");
    }
    // Each valid call was found in the reference above, so equal counts mean that no described
    // function lacks a valid call.
    EXPECT_EQ(by_name.size(), valid_calls().size());
}

TEST_F(BadInput, CallsBeforeAuthenticatingAreRefusedButForThePublicFour) {
    const std::set<std::string> public_functions{"authProviders.list", "desktopAuth.getOtt", "desktopAuth.code",
                                                 "desktopAuth.consume"};
    // A connection of its own that never authenticates; `alice` already has a session.
    SyncClient anonymous(server_.port());
    const std::string before = snapshot(alice_id);
    for (const auto& valid : valid_calls()) {
        // The arguments are valid, so a refusal can only be about the missing session. The public
        // functions must answer these same calls without an error.
        const auto answer = call(anonymous, valid.function, valid.args);
        if (public_functions.count(valid.function)) {
            EXPECT_FALSE(answer.contains("error")) << valid.function << " " << answer;
        } else {
            // The defaults turn an answer without an error into empty texts, so the comparisons
            // below fail with the function's name instead of throwing.
            const auto error = answer.value("error", Json::object());
            EXPECT_EQ(error.value("message", ""), "Not authenticated") << valid.function;
            EXPECT_EQ(error.value("code", ""), "not_authenticated") << valid.function;
        }
    }
    EXPECT_EQ(row_changes(before, snapshot(alice_id)), "");
}

TEST_F(BadInput, HandlersRefuseMegabyteTextsAndTenThousandNestedArrays) {
    const std::string before = snapshot(alice_id);
    for (const auto& valid : valid_calls()) {
        // Replaces top-level arguments only; an object such as `move` is replaced as a whole.
        for (const auto& [key, value] : valid.args.items()) {
            for (const Json& bad : {nested_arrays(10000), Json(std::string(4 * 1024 * 1024, 'x'))}) {
                if (bad.is_string() && !value.is_string()) continue;  // a wrong type, swept above
                Json args = valid.args;
                args[key] = bad;
                // The nested arrays must be refused under the argument's name. For the text any
                // clear refusal will do, and a query may answer null. The context holds just the
                // names, as writing out the arguments would recurse 10,000 levels.
                expect_clear(handler_refusal(valid.function, args),
                             {"", bad.is_array() ? key : "", args, bad.is_string()}, valid.function + " " + key);
            }
        }
        // An argument the function does not know, nested just as deep, must be refused by its
        // name. For functions without arguments this is the whole test.
        Json extra = valid.args;
        extra["deep"] = nested_arrays(10000);
        expect_clear(handler_refusal(valid.function, extra), {"", "deep", extra}, valid.function);
    }
    // Matters most for the actions, which run outside the transaction: nothing would undo what
    // they wrote.
    EXPECT_EQ(row_changes(before, snapshot(alice_id)), "");
}

}  // namespace
}  // namespace moradune::testing

namespace moradune::server::functions::testing {
namespace {

// The texts are counted in characters: the longest ones still fit, multi-byte or not.
class Limits : public FunctionsTest {};

// The counterpart to the refusals above: each text has exactly the longest length allowed, so a
// limit that is off by one fails here or there.
TEST_F(Limits, TextsUpToTheirLimitsAreKept) {
    std::string title;
    // Three bytes per character in UTF-8, so the title is 3000 bytes long and a limit of 1000
    // bytes would refuse it.
    for (int i = 0; i < 1000; ++i) title += "字";
    const std::string id = create_task({{"title", title}, {"categoryName", std::string(100, 'c')}});
    call("tasks.update", {{"id", id}, {"title", title}, {"notes", std::string(50000, 'n')}});
    // Reads the texts back, since a title or note cut short on the way to the database would not
    // show in the call's answer.
    EXPECT_EQ(task(id)["title"], title);
    EXPECT_EQ(task(id)["notes"].get<std::string>().size(), 50000u);
    call("categories.create", {{"name", std::string(100, 'n')},
                               {"color", "#000000"},
                               {"emoji", std::string(100, 'e')},
                               {"emojiSvg", std::string(262144, 's')}});
}

// A rule that started 285,000 years ago kept tasks.list stepping through every day since:
// one call held the database for a minute and more.
TEST_F(Limits, AnInstantOutsideTheCalendarIsRefusedBeforeItReachesTheRules) {
    // The same distance as `far` above, but before 1970: -9,007,199,254,740,992 ms.
    const std::int64_t ancient = -(std::int64_t{1} << 53);
    const std::string message = "Invalid argument `startDate`: must be a time from 1970 to 9999 (epoch ms)";
    EXPECT_EQ(refusal("recurring.create", {{"title", "Sleep"},
                                           {"color", "#94a3b8"},
                                           {"durationMin", 480},
                                           {"freq", "daily"},
                                           {"timeOfDay", "23:00"},
                                           {"startDate", ancient},
                                           {"kind", "block"}}),
              message);
    // A single task has no rule to step through, but its time is held to the same range, because a
    // rule can later be made from it.
    EXPECT_EQ(refusal("tasks.create", {{"title", "x"}, {"scheduledStart", ancient}}),
              "Invalid argument `scheduledStart`: must be a time from 1970 to 9999 (epoch ms)");
    // The first and the last instant are fine.
    for (const std::int64_t edge : {std::int64_t{0}, limits::kLastInstant}) {
        // Zero must be taken as a real time and not as a missing one.
        const std::string id = create_task({{"title", "edge"}, {"scheduledStart", edge}});
        // No `endDate` is given, so the daily rule is open-ended. From the first instant it has
        // run since 1970; from the last, its next day would already lie outside the range. The
        // listing has to cope with both.
        call("recurring.createFromTask", {{"taskId", id}, {"freq", "daily"}});
        EXPECT_FALSE(list_tasks().empty());
    }
}

}  // namespace
}  // namespace moradune::server::functions::testing
