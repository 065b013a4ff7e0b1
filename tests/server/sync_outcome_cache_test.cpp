// The outcomes shared between subscriptions: served while young and until a commit, never
// across users or zones, and set aside by a commit to be freed later.

#include "sync/outcome_cache.hpp"

#include <gtest/gtest.h>

namespace {

using moradune::server::sync::OutcomeCache;
using Json = nlohmann::json;

// The tests check how long a kept outcome is served, to whom, and what a commit or a full cache
// does to it. An outcome is kept under a key made from user, zone, function and arguments, and
// `fresh` returns it or null for a given time. Times are passed in by hand, so ages are exact to
// the millisecond and no test has to wait.
OutcomeCache::Outcome made_at(std::int64_t at_ms, Json body) { return {at_ms, false, std::move(body), {"tasks"}}; }

TEST(OutcomeCache, ServesTheSameQueryOfTheSameUserAndZoneWhileYoung) {
    OutcomeCache cache;
    const auto key = OutcomeCache::key_of("u1", "Asia/Tokyo", "tasks.list", {{"day", "2026-12-21"}});
    cache.keep(key, made_at(1000, 7));

    // The limit is inclusive: an outcome exactly `kLifetimeMs` old is served, and one millisecond
    // later it is not.
    ASSERT_NE(cache.fresh(key, 1000 + OutcomeCache::kLifetimeMs), nullptr);
    EXPECT_EQ(cache.fresh(key, 1000)->body, 7);
    EXPECT_EQ(cache.fresh(key, 1001 + OutcomeCache::kLifetimeMs), nullptr);

    // Each key differs from the kept one in a single part: user, no user, zone, function or
    // arguments.
    for (const auto& other : {OutcomeCache::key_of("u2", "Asia/Tokyo", "tasks.list", {{"day", "2026-12-21"}}),
                              OutcomeCache::key_of(std::nullopt, "Asia/Tokyo", "tasks.list", {{"day", "2026-12-21"}}),
                              OutcomeCache::key_of("u1", "UTC", "tasks.list", {{"day", "2026-12-21"}}),
                              OutcomeCache::key_of("u1", "Asia/Tokyo", "tasks.inbox", {{"day", "2026-12-21"}}),
                              OutcomeCache::key_of("u1", "Asia/Tokyo", "tasks.list", {{"day", "2026-12-22"}})})
        EXPECT_EQ(cache.fresh(other, 1000), nullptr) << other;
}

TEST(OutcomeCache, AnOutcomeKeptWithoutAKeyServesNobody) {
    OutcomeCache cache;
    const auto key = OutcomeCache::key_of("u1", "UTC", "tasks.list", Json::object());
    cache.keep(key, made_at(1000, "answer"));
    // `keep` returns the stored outcome, so the caller can use it even though no key leads to it.
    const auto& failed = cache.keep(std::nullopt, made_at(1000, "failed"));
    EXPECT_EQ(failed.body, "failed");
    // The outcome without a key has not replaced the one kept before it.
    ASSERT_NE(cache.fresh(key, 1000), nullptr);
    EXPECT_EQ(cache.fresh(key, 1000)->body, "answer");
}

TEST(OutcomeCache, ACommitSetsTheOutcomesAsideUntilTaken) {
    OutcomeCache cache;
    const auto key = OutcomeCache::key_of("u1", "UTC", "tasks.list", Json::object());
    cache.keep(key, made_at(1000, 1));
    cache.outdate();
    // The age is zero here, so it is the commit that ends the outcome and not the time.
    EXPECT_EQ(cache.fresh(key, 1000), nullptr);

    cache.keep(key, made_at(1000, 2));
    cache.outdate();  // the second commit before the answers went out frees the newer ones
    const auto taken = cache.take_outdated();
    ASSERT_EQ(taken.size(), 1u);
    // Outcome 1, set aside by the first commit, survives the second; outcome 2 is gone.
    EXPECT_EQ(taken.at(key).body, 1);
    // Taking hands the outcomes over, so a second call finds nothing.
    EXPECT_TRUE(cache.take_outdated().empty());
}

TEST(OutcomeCache, StaysBoundedByStartingOverWhenFull) {
    OutcomeCache cache;
    // The arguments 0, 1, 2 and so on make distinct keys, which fill the cache exactly to its
    // limit.
    for (std::size_t i = 0; i < OutcomeCache::kMaxOutcomes; ++i)
        cache.keep(OutcomeCache::key_of("u1", "UTC", "q", static_cast<int>(i)), made_at(1000, 0));
    EXPECT_NE(cache.fresh(OutcomeCache::key_of("u1", "UTC", "q", 0), 1000), nullptr);

    // One outcome beyond the limit, under a key not used above. The earlier ones go and the new
    // one stays.
    cache.keep(OutcomeCache::key_of("u1", "UTC", "q", -1), made_at(1000, 0));
    EXPECT_EQ(cache.fresh(OutcomeCache::key_of("u1", "UTC", "q", 0), 1000), nullptr);
    EXPECT_NE(cache.fresh(OutcomeCache::key_of("u1", "UTC", "q", -1), 1000), nullptr);
}

}  // namespace
