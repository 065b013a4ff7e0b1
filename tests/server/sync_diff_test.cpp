// Query updates: unchanged results send nothing, record lists travel as differences that
// rebuild the new list exactly, order included.

#include "sync/result_diff.hpp"
#include "sync_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

using moradune::server::sync::HeldResult;
using moradune::server::sync::is_record_list;
using moradune::server::sync::list_item;
using moradune::server::sync::ListSnapshot;
using moradune::server::sync::update_for_error;
using moradune::server::sync::update_for_list;
using moradune::server::sync::update_for_value;
using moradune::testing::apply_diff;
using Json = nlohmann::json;

Json records(std::initializer_list<std::pair<const char*, int>> items) {
    // Starting from an explicit array makes an empty input give [] and not null.
    Json list = Json::array();
    for (const auto& [id, n] : items) list.push_back({{"_id", id}, {"n", n}});
    return list;
}

// Sends `before` then `after` through one held result; answers the second update.
std::optional<Json> second_update(const Json& before, const Json& after) {
    // Nothing is held yet, so the first call has to answer. It also leaves `before` in `held`, and
    // the second call is compared with that; an empty optional means nothing to send.
    HeldResult held;
    EXPECT_TRUE(update_for_value(held, before).has_value());
    return update_for_value(held, after);
}

// Differences name rows by "_id", so a list qualifies only if each row has one, as text, and no
// two are the same.
TEST(ResultDiff, RecordListsAreArraysOfObjectsWithDistinctTextIds) {
    // An empty list counts too, so a list that starts empty can grow through differences.
    EXPECT_TRUE(is_record_list(Json::array()));
    EXPECT_TRUE(is_record_list(records({{"a", 1}, {"b", 2}})));
    EXPECT_FALSE(is_record_list(records({{"a", 1}, {"a", 2}})));
    // The next three fail for a number as id, for a missing "_id" and for a row that isn't an
    // object.
    EXPECT_FALSE(is_record_list(Json::parse(R"([{"_id": 1}])")));
    EXPECT_FALSE(is_record_list(Json::parse(R"([{"id": "a"}])")));
    EXPECT_FALSE(is_record_list(Json::parse(R"(["a"])")));
    EXPECT_FALSE(is_record_list(Json::object()));
}

TEST(ResultDiff, FirstAnswerIsTheWholeValueAndUnchangedResultsSendNothing) {
    // Null is among the values on purpose: a first answer of null is still news, so having sent
    // null must differ from having sent nothing.
    for (const Json& value : {Json(), Json(3), Json::parse(R"({"a": [1, 2]})"), records({{"a", 1}})}) {
        HeldResult held;
        // A record list also goes whole the first time, not as a difference from an empty list.
        EXPECT_EQ(update_for_value(held, value), Json({{"value", value}})) << value;
        EXPECT_FALSE(update_for_value(held, value).has_value()) << value;
    }
    // Errors share the held result with values, so repeating the same error sends nothing either.
    HeldResult held;
    const Json error = {{"message", "Not authenticated"}};
    EXPECT_TRUE(update_for_error(held, error).has_value());
    EXPECT_FALSE(update_for_error(held, error).has_value());
    // After an error, the same value as before is news again.
    EXPECT_TRUE(update_for_value(held, Json(1)).has_value());
}

TEST(ResultDiff, DifferencesNameOnlyWhatChanged) {
    struct Case {
        // Printed with a failure, to tell which row of the table it was.
        const char* what;
        Json before, after, diff;
    };
    // An added row's index is its place in the new list, and a moved row is named as removed and
    // added. For a, b, c becoming c, a, b only c is named: taking it out leaves a, b, and putting
    // it in at 0 gives the new order, so a and b needn't be sent.
    const Case cases[] = {
        {"added at the end", records({{"a", 1}}), records({{"a", 1}, {"b", 2}}),
         Json::parse(R"({"removed": [], "changed": [], "added": [{"index": 1, "value": {"_id": "b", "n": 2}}]})")},
        {"added in front", records({{"a", 1}}), records({{"b", 2}, {"a", 1}}),
         Json::parse(R"({"removed": [], "changed": [], "added": [{"index": 0, "value": {"_id": "b", "n": 2}}]})")},
        {"changed in place", records({{"a", 1}, {"b", 2}}), records({{"a", 1}, {"b", 3}}),
         Json::parse(R"({"removed": [], "changed": [{"_id": "b", "n": 3}], "added": []})")},
        {"removed", records({{"a", 1}, {"b", 2}, {"c", 3}}), records({{"a", 1}, {"c", 3}}),
         Json::parse(R"({"removed": ["b"], "changed": [], "added": []})")},
        {"one moved to the front", records({{"a", 1}, {"b", 2}, {"c", 3}}), records({{"c", 3}, {"a", 1}, {"b", 2}}),
         Json::parse(R"({"removed": ["c"], "changed": [], "added": [{"index": 0, "value": {"_id": "c", "n": 3}}]})")},
    };
    for (const auto& c : cases) {
        const auto update = second_update(c.before, c.after);
        ASSERT_TRUE(update.has_value()) << c.what;
        // The whole difference is compared, so one that rebuilt the list but named more rows than
        // needed would fail.
        EXPECT_EQ(*update, Json({{"diff", c.diff}})) << c.what;
    }
}

TEST(ResultDiff, AListThatStopsBeingARecordListIsSentWhole) {
    // Numbers have no ids to name in a difference, so this array can only go whole.
    const Json after = Json::parse(R"([1, 2])");
    EXPECT_EQ(second_update(records({{"a", 1}}), after), Json({{"value", after}}));
    // The way back is whole as well: the new list has ids, but the held one doesn't.
    const Json back = records({{"a", 1}});
    EXPECT_EQ(second_update(after, back), Json({{"value", back}}));
}

TEST(ResultDiff, AppliedDifferencesRebuildEveryShuffledEditedList) {
    // A fixed seed repeats the same numbers, so a failing round can be run again.
    std::mt19937 random(7);
    // `held_list` is the receiver's copy and `held` the sender's memory. After the empty start the
    // copy changes only through differences, so an error in one would carry into the next.
    Json held_list = Json::array();
    HeldResult held;
    // Uses up the first, whole answer, so that each later update has to be a difference.
    update_for_value(held, held_list);
    int next_id = 0;
    for (int round = 0; round < 300; ++round) {
        Json next = Json::array();
        for (const auto& record : held_list) {
            // Out of ten rolls, 0 drops the row, 1 gives it a new number and the other eight keep
            // it as it is.
            const int roll = static_cast<int>(random() % 10);
            if (roll == 0) continue;  // removed
            Json kept = record;
            if (roll == 1) kept["n"] = static_cast<int>(random() % 100);  // changed
            next.push_back(kept);
        }
        // Adds none to three rows anywhere, the end included. Ids are counted up and not used
        // again, so the list stays a record list.
        for (int add = static_cast<int>(random() % 4); add > 0; --add)
            next.insert(next.begin() + static_cast<std::ptrdiff_t>(random() % (next.size() + 1)),
                        Json{{"_id", "r" + std::to_string(next_id++)}, {"n", 0}});
        // The two picks may be the same row, which leaves the order as it was.
        if (round % 7 == 0 && next.size() > 1)
            std::swap(next[random() % next.size()], next[random() % next.size()]);  // moved
        if (round % 50 == 0) std::shuffle(next.begin(), next.end(), random);

        const auto update = update_for_value(held, next);
        // The rolls can leave the list as it was, and then no update may come.
        if (next == held_list) {
            EXPECT_FALSE(update.has_value());
            continue;
        }
        ASSERT_TRUE(update.has_value() && update->contains("diff")) << round;
        apply_diff(held_list, (*update)["diff"]);
        // Stops at the first mismatch, since later rounds would start from a wrong copy.
        ASSERT_EQ(held_list, next) << "round " << round;
    }
}

// Answers edited as a live list edits them (a copy of the last answer, a few rows out and
// in), with chunks short enough to split and join all the time: each copy holds what was put
// in it, the answer it came from is untouched, and the differences sent to a client that
// held the last answer or one from a few answers before rebuild it.
TEST(ResultDiff, ChunkedAnswersEditedAsCopiesStayApartAndRebuildThroughDifferences) {
    // The sizes go from 1 to 64, the last larger than the 40 rows at the start.
    for (const std::size_t chunk : {1, 2, 5, 64}) {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        std::mt19937 random(static_cast<unsigned>(chunk));
        // `n` has to be above zero because of the remainder; the calls below pass a size plus one
        // or the size of a list that isn't empty.
        const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
        int next_id = 0;
        // Each call makes a new id, the first row being "r0" with n 1.
        const auto fresh = [&] {
            const std::string id = "r" + std::to_string(next_id++);
            return list_item({{"_id", id}, {"n", next_id}}, {}, std::nullopt);
        };
        std::vector<ListSnapshot::Item> start;
        for (int i = 0; i < 40; ++i) start.push_back(fresh());
        // `answers` and `models` grow together: entry i of `models` is a plain vector of what
        // answer i has to hold.
        std::vector<std::shared_ptr<const ListSnapshot>> answers{std::make_shared<const ListSnapshot>(start, chunk)};
        std::vector<std::vector<ListSnapshot::Item>> models{start};
        // `held` is what the sender remembers sending this client, and `list` is what the client
        // rebuilt from the updates.
        struct Client {
            HeldResult held;
            Json list;
            std::size_t lag;
        };
        // The first client takes each answer; the second takes rounds 0, 3, 6 and so on, so its
        // differences span three answers.
        std::vector<Client> clients{{{}, {}, 1}, {{}, {}, 3}};
        for (int round = 0; round < 400; ++round) {
            // The edits go into a copy of the last answer, and the same edits go into the plain
            // model beside it.
            ListSnapshot next = *answers.back();
            auto model = models.back();
            for (std::size_t edits = 1 + pick(4); edits > 0; --edits) {
                // An empty list can only be added to, as pick(1) is 0. Otherwise 0 inserts, 1
                // removes and 2 replaces a row.
                const std::size_t roll = pick(model.empty() ? 1 : 3);
                if (roll == 0) {
                    const std::size_t at = pick(model.size() + 1);
                    auto item = fresh();
                    model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), item);
                    next.insert(at, item);
                } else {
                    const std::size_t at = pick(model.size());
                    // The id is copied before the erase, as a replaced row needs it again.
                    const std::string id = model[at]->id;
                    model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
                    next.erase(at);
                    if (roll == 2) {  // a changed row: the same id, a new item, maybe elsewhere
                        // Drawn after the erase, so it counts places in the list that is now one
                        // shorter.
                        const std::size_t to = pick(model.size() + 1);
                        // n is zero or below here and at least 1 in a fresh row, so a replacement
                        // always differs from the row as first made.
                        auto item = list_item({{"_id", id}, {"n", -round}}, {}, std::nullopt);
                        model.insert(model.begin() + static_cast<std::ptrdiff_t>(to), item);
                        next.insert(to, item);
                    }
                }
            }
            // The answer is read by iterator here and by index below, and both ways must agree
            // with the model.
            ASSERT_EQ(std::vector<ListSnapshot::Item>(next.begin(), next.end()), model) << "round " << round;
            ASSERT_EQ(next.size(), model.size());
            for (std::size_t i = 0; i < model.size(); ++i) ASSERT_EQ(next[i], model[i]);
            answers.push_back(std::make_shared<const ListSnapshot>(std::move(next)));
            models.push_back(std::move(model));

            Json expected = Json::array();
            for (const auto& item : models.back()) expected.push_back(Json::parse(item->text));
            for (auto& client : clients) {
                if (round % client.lag != 0) continue;
                // Edits can cancel out, such as a row added and removed again in one round. Then
                // nothing is sent, and the client's list must already be right.
                if (const auto members = update_for_list(client.held, answers.back())) {
                    // The update comes as bare members, so the braces are put round it before
                    // parsing.
                    const Json update = Json::parse("{" + *members + "}");
                    if (update.contains("value")) client.list = update["value"];
                    else apply_diff(client.list, update["diff"]);
                }
                ASSERT_EQ(client.list, expected) << "round " << round << ", lag " << client.lag;
            }
        }
        // Checked once more after all rounds: an edit to a later copy that reached shared contents
        // would show here as an old answer differing from its model.
        for (std::size_t i = 0; i < answers.size(); ++i)
            ASSERT_EQ(std::vector<ListSnapshot::Item>(answers[i]->begin(), answers[i]->end()), models[i]) << i;
    }
}

}  // namespace
