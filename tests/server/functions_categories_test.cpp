/*
 * Follows categories through their life: creating, replacing, ordering and removing them. Each
 * test makes its records through the functions and reads them back the same way, moving the
 * fixture's clock where creation order matters. The removal test also looks at the tasks and the
 * recurring rule that used the category, and at the table itself.
 */
#include "functions_fixture.hpp"

namespace moradune::server::functions::testing {
namespace {

using Categories = FunctionsTest;

std::vector<std::string> names_of(const Json& list) {
    std::vector<std::string> names;
    for (const Json& category : list) names.push_back(category["name"]);
    return names;
}

TEST_F(Categories, CreateUpdateAndList) {
    const std::string id = call(
        "categories.create", {{"name", " Study "}, {"color", "#8b5cf6"}, {"emoji", "books"}, {"emojiSvg", "<svg/>"}});
    // The whole object is compared, so an extra key would fail. The title-case name has lost its
    // outer spaces, and `createdAt` is the fixture's clock.
    EXPECT_EQ(call("categories.list"), Json::parse(R"([{"_id":")" + id +
                                                   R"(","name":"Study","color":"#8b5cf6","emoji":"books",)"
                                                   R"("emojiSvg":"<svg/>","createdAt":)" +
                                                   std::to_string(now) + "}]"));
    // Replacing clears the emoji fields it omits.
    call("categories.update", {{"id", id}, {"name", "Learning"}, {"color", "#7c3aed"}});
    const Json updated = call("categories.list")[0];
    EXPECT_EQ(updated["name"], "Learning");
    EXPECT_EQ(updated["color"], "#7c3aed");
    EXPECT_FALSE(updated.contains("emoji"));
    EXPECT_FALSE(updated.contains("emojiSvg"));
    // Categories belong to a user: Bob does not see the one Alice made.
    EXPECT_TRUE(call("categories.list", Json::object(), kBob).empty());
}

TEST_F(Categories, UserOrderThenCreation) {
    std::map<std::string, std::string> id;
    for (const char* name : {"A", "B", "C", "D"}) {
        id[name] = call("categories.create", {{"name", name}, {"color", "#ef4444"}});
        // Gives each category its own creation time, so that the order by creation is certain.
        now += 1000;
    }
    EXPECT_EQ(names_of(call("categories.list")), (std::vector<std::string>{"A", "B", "C", "D"}));
    // Named ones take their places; the others follow in their previous order.
    call("categories.reorder", {{"ids", {id["C"], id["A"]}}});
    EXPECT_EQ(names_of(call("categories.list")), (std::vector<std::string>{"C", "A", "B", "D"}));
    const Json listed = call("categories.list");
    // Reordering numbers the unnamed categories as well: C, A, B, D get 0, 1, 2, 3.
    for (std::size_t i = 0; i < listed.size(); ++i) EXPECT_EQ(listed[i]["order"], static_cast<double>(i));
    // A new category has no order yet and comes last.
    call("categories.create", {{"name", "E"}, {"color", "#ef4444"}});
    call("categories.reorder", {{"ids", {id["D"], id["B"], id["A"], id["C"]}}});
    EXPECT_EQ(names_of(call("categories.list")), (std::vector<std::string>{"D", "B", "A", "C", "E"}));
}

TEST_F(Categories, RemovingLeavesItsTasksAndRulesUncategorised) {
    const std::string work = call("categories.create", {{"name", "Work"}, {"color", "#1d4ed8"}});
    const std::string inbox = create_task({{"title", "t"}, {"categoryName", "Work"}});
    const std::string dated =
        create_task({{"title", "r"}, {"categoryName", "Work"}, {"scheduledStart", at(2025, 6, 11, 9)}});
    const std::string rule = call("recurring.createFromTask", {{"taskId", dated}, {"freq", "daily"}});
    ASSERT_EQ(call("recurring.get", {{"id", rule}})["categoryId"], work);

    // run() instead of call(), because the set of written tables is checked too.
    const auto outcome = run("categories.remove", {{"id", work}}, kAlice);
    EXPECT_EQ(outcome.writes, (std::set<std::string>{"categories", "recurring_rules", "tasks"}));
    EXPECT_TRUE(call("categories.list").empty());
    EXPECT_FALSE(task(inbox).contains("categoryId"));
    EXPECT_FALSE(task(dated).contains("categoryId"));
    EXPECT_FALSE(call("recurring.get", {{"id", rule}}).contains("categoryId"));
    // Counts raw rows of all users, so it covers tasks beyond the two fetched above.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tasks WHERE category_id IS NOT NULL"), 0);
}

}  // namespace
}  // namespace moradune::server::functions::testing
