// Live list answers patched from the rows each commit wrote: after random streams of
// mutations (and the clock moving on), every answer equals a whole run of the query, and the
// differences each document receives rebuild it exactly.
//
// MORADUNE_LIVE_LIST_STEPS sets the mutations per stream (make soak runs many);
// MORADUNE_LIVE_LIST_SEED replays one stream (a failure names its seed).

#include "functions_fixture.hpp"
#include "sync/commit_note.hpp"
#include "sync/database_access.hpp"
#include "sync/live_list.hpp"
#include "sync_fixture.hpp"

#include <array>
#include <cstdlib>
#include <random>

namespace moradune::server::functions::testing {
namespace {

using sync::ListSnapshot;
using sync::LiveList;

int env_number(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text ? std::atoi(text) : fallback;
}

// The first place where two lists differ, to name in a failure.
std::string first_difference(const Json& a, const Json& b) {
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i)
        if (i >= a.size() || i >= b.size() || a[i] != b[i])
            return "at " + std::to_string(i) + ": " + (i < a.size() ? a[i].dump() : "nothing") + " instead of " +
                   (i < b.size() ? b[i].dump() : "nothing");
    return "none";
}

Json values_of(const ListSnapshot& list) {
    Json values = Json::array();
    for (const auto& item : list) values.push_back(Json::parse(item->text));
    return values;
}

class LiveTaskList : public FunctionsTest {
protected:
    LiveTaskList() { start_list(ListSnapshot::kChunk); }

    // A list not yet answered, its answers in chunks of `chunk`.
    void start_list(std::size_t chunk) { live_.emplace(*registry_.find("tasks.list"), Json::object(), chunk); }

    // One mutation committed as the sync service commits it, then told to the live list:
    // every other one as another instance hears of it, through its commit note. Answers its
    // value, or none when it was refused (nothing written, nothing told).
    std::optional<Json> mutate(const std::string& name, const Json& args, const std::string& user = kAlice) {
        CallContext ctx{db_, user, now, zone};
        db_.begin(storage::Database::TransactionMode::write);
        try {
            Json value = registry_.find(name)->handler(ctx, args);
            const std::int64_t version = sync::raise_user_version(db_, user);
            db_.commit();
            if (user != kAlice) return value;
            if (++commits_ % 2 == 0) {
                live_->written(ctx.writes, ctx.written_rows, version);
            } else {
                const auto note = sync::decode_commit_note(
                    sync::encode(sync::CommitNote{"elsewhere", user, version, ctx.writes, ctx.written_rows}));
                EXPECT_TRUE(note);
                if (note) live_->written(note->tables, note->rows, note->version);
            }
            return value;
        } catch (const FunctionError&) {
            db_.rollback();
            return std::nullopt;
        }
    }

    std::vector<std::string> inbox() {
        storage::Statement query(db_, "SELECT id FROM tasks WHERE user_id = ?1 AND scheduled_start IS NULL");
        query.bind(1, kAlice);
        std::vector<std::string> ids;
        while (query.step()) ids.push_back(query.column_text(0));
        return ids;
    }

    // The live answer and a whole run, read in one transaction.
    std::pair<std::shared_ptr<const ListSnapshot>, Json> answers() {
        db_.begin(storage::Database::TransactionMode::read);
        CallContext live_ctx{db_, kAlice, now, zone};
        auto answer = live_->current(live_ctx, sync::user_version(db_, kAlice));
        CallContext whole_ctx{db_, kAlice, now, zone};
        Json whole = registry_.find("tasks.list")->handler(whole_ctx, Json::object());
        db_.commit();
        return {std::move(answer), std::move(whole)};
    }

    std::optional<LiveList> live_;
    int commits_ = 0;
};

TEST_F(LiveTaskList, PatchedAnswersEqualWholeRunsAfterEveryCommit) {
    const int steps = env_number("MORADUNE_LIVE_LIST_STEPS", 300);
    const int streams = env_number("MORADUNE_LIVE_LIST_SEED", -1) >= 0 ? 1 : 3;
    std::vector<std::string> categories;
    for (const char* name : {"Work", "Home"})
        categories.push_back(*mutate("categories.create", {{"name", name}, {"color", "#14b8a6"}}));
    for (int stream = 0; stream < streams; ++stream) {
        // Each stream's chunk length follows from its seed, so a seed replays its stream whole.
        const auto seed = static_cast<std::uint32_t>(env_number(
            "MORADUNE_LIVE_LIST_SEED", static_cast<int>((std::random_device{}() >> 2) / 3 * 3) + stream % 3));
        SCOPED_TRACE("MORADUNE_LIVE_LIST_SEED=" + std::to_string(seed));
        std::mt19937 random(seed);
        // Chunks of one and of a few items split and join at nearly every patch.
        const std::size_t chunk = std::array<std::size_t, 3>{1, 3, ListSnapshot::kChunk}[seed % 3];
        SCOPED_TRACE("chunks of " + std::to_string(chunk));
        start_list(chunk);
        const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
        const auto chance = [&](int percent) { return pick(100) < percent; };
        std::vector<std::string> tasks;
        // Around the list's 90-day edge, in the inbox, and far ahead; several within one
        // millisecond, so that ties fall to the ids.
        const auto some_time = [&]() -> Json {
            switch (pick(4)) {
                case 0: return now - 90 * kDayMs + (pick(5) - 2) * 3600000LL;
                case 1: return now + pick(30) * kDayMs;
                case 2: return now - pick(200) * kDayMs;
                default: return now + pick(3) * 3600000LL;
            }
        };
        const auto some_task = [&]() -> std::string {
            return tasks.empty() || chance(5) ? "missing"
                                              : tasks[static_cast<std::size_t>(pick(static_cast<int>(tasks.size())))];
        };
        // Two documents of the user: the second sometimes lags a refresh behind, so it gets
        // the first one's update when it held the same answer and its own when not.
        struct Document {
            sync::HeldResult held;
            Json client;
        };
        std::array<Document, 2> documents;
        for (int step = 0; step < steps; ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            switch (pick(15)) {
                case 0:
                case 1: {
                    Json args = {{"title", "Task " + std::to_string(step)}};
                    if (chance(60)) args["scheduledStart"] = some_time();
                    if (chance(20)) args["allDay"] = true;
                    if (chance(20)) args["categoryName"] = chance(50) ? "Work" : "Errand " + std::to_string(pick(3));
                    if (const auto id = mutate("tasks.create", args)) tasks.push_back(*id);
                    break;
                }
                case 2: {
                    Json args = {{"id", some_task()}};
                    if (chance(70)) args["scheduledStart"] = some_time();
                    if (chance(30)) args["durationMin"] = 1 + pick(120);
                    mutate("tasks.setSchedule", args);
                    break;
                }
                case 3:
                    mutate("tasks.update", {{"id", some_task()}, {"title", "Retitled " + std::to_string(step)}});
                    break;
                case 4: {
                    Json args = {{"id", some_task()}};
                    if (chance(70)) args["categoryId"] = categories[static_cast<std::size_t>(pick(2))];
                    mutate("tasks.setCategory", args);
                    break;
                }
                case 5: mutate("tasks.markDone", {{"id", some_task()}}); break;
                case 6: mutate("tasks.reopen", {{"id", some_task()}}); break;
                case 7: mutate("tasks.remove", {{"id", some_task()}}); break;
                case 8: mutate("tasks.createContinuation", {{"id", some_task()}}); break;
                case 9: {
                    Json ids = Json::array();
                    for (const std::string& id : inbox())
                        if (chance(50)) ids.push_back(id);
                    mutate("tasks.reorderInbox", {{"ids", ids}});
                    break;
                }
                case 10:  // rows the commit does not name: a whole run
                    if (chance(30)) mutate("recurring.createFromTask", {{"taskId", some_task()}, {"freq", "weekly"}});
                    else if (chance(30)) mutate("categories.remove", {{"id", categories[1]}});
                    else mutate("tasks.create", {{"title", "Bob's"}, {"scheduledStart", now}}, kBob);
                    break;
                case 11:
                case 12: now += pick(3) == 0 ? pick(10) * kDayMs : pick(120) * 60000LL; break;
                default: break;  // a refresh of what is already there
            }
            if (chance(30)) continue;  // several commits before the next refresh
            const auto [answer, whole] = answers();
            const Json patched = values_of(*answer);
            ASSERT_EQ(patched, whole) << first_difference(patched, whole);
            for (auto& document : documents) {
                if (&document != &documents[0] && chance(30)) continue;
                if (const auto members = live_->update(document.held, answer)) {
                    const Json update = Json::parse("{" + *members + "}");
                    if (update.contains("value")) document.client = update["value"];
                    else moradune::testing::apply_diff(document.client, update["diff"]);
                }
                ASSERT_EQ(document.client, whole) << first_difference(document.client, whole);
            }
        }
        for (const auto& id : tasks) mutate("tasks.remove", {{"id", id}});
    }
}

TEST_F(LiveTaskList, ACommitNamingItsRowsReReadsOnlyThose) {
    std::vector<std::string> ids;
    for (int i = 0; i < 50; ++i)
        ids.push_back(
            *mutate("tasks.create", {{"title", "Task " + std::to_string(i)}, {"scheduledStart", now + i * 60000}}));
    const auto shared_items = [](const ListSnapshot& a, const ListSnapshot& b) {
        std::size_t shared = 0;
        for (const auto& item : a) shared += std::count(b.begin(), b.end(), item);
        return shared;
    };
    const auto first = answers().first;
    ASSERT_EQ(first->size(), 50U);

    ASSERT_TRUE(mutate("tasks.update", {{"id", ids[7]}, {"title", "Renamed"}}));
    const auto renamed = answers().first;
    EXPECT_EQ(shared_items(*first, *renamed), 49U);
    EXPECT_EQ(Json::parse((*renamed)[7]->text)["title"], "Renamed");
    // Unchanged since: the same answer, not a copy.
    EXPECT_EQ(answers().first, renamed);

    // Removing a category writes tasks it does not name: every record is read again.
    const std::string category = *mutate("categories.create", {{"name", "Work"}, {"color", "#14b8a6"}});
    ASSERT_TRUE(mutate("categories.remove", {{"id", category}}));
    EXPECT_EQ(shared_items(*renamed, *answers().first), 0U);

    // A commit made elsewhere, heard of only through the version: read whole too.
    const auto before = answers().first;
    call("tasks.update", {{"id", ids[3]}, {"title", "Elsewhere"}});
    db_.execute("UPDATE user_versions SET version = version + 1 WHERE user_id = 'user-alice'");
    const auto after = answers().first;
    EXPECT_EQ(shared_items(*before, *after), 0U);
    EXPECT_EQ(Json::parse((*after)[3]->text)["title"], "Elsewhere");
}

TEST_F(LiveTaskList, TimeAloneBringsARepeatingTasksNextOccurrences) {
    const auto task = mutate("tasks.create", {{"title", "Standup"}, {"scheduledStart", now + 3600000}});
    ASSERT_TRUE(mutate("recurring.createFromTask", {{"taskId", *task}, {"freq", "daily"}}));
    const std::size_t before = answers().first->size();
    now += 40 * kDayMs;  // past the occurrences made ahead; nothing written meanwhile, nothing leaves the list
    const auto [answer, whole] = answers();
    EXPECT_GT(whole.size(), before);
    EXPECT_EQ(values_of(*answer), whole);
}

}  // namespace
}  // namespace moradune::server::functions::testing
