// notificationPreferences.*: the reminder settings the user's devices share.

#include "functions/modules.hpp"
#include "records/notification_preferences.hpp"
#include "storage/database.hpp"
#include "storage/statement.hpp"

namespace moradune::server::functions {
namespace {

// Keeps one row of reminder settings per user and hands it back as a record. save checks both
// nested argument objects in full before it touches the database, then replaces the whole row; get
// reads that row back into the same two groups. Flags are stored as integers and turned back into
// booleans on reading. The handlers tell the call context which table they read or wrote, and the
// registration at the end documents the shapes they take and answer.
Json get(CallContext& ctx, const Json& args) {
    Args checked(args, {});
    // Noted before the query runs, so the read is on record even when the answer is null.
    ctx.read("notification_preferences");
    storage::Statement query(
        ctx.db,
        "SELECT review_enabled, review_time, skip_weekends, notify_enabled, lead_min, include_blocks "
        "FROM notification_preferences WHERE user_id = ?1");
    query.bind(1, ctx.user());
    // A user who has never saved has no row and gets null, not a set of defaults.
    if (!query.step()) return nullptr;
    records::NotificationPreferences preferences;
    // Columns are taken by position, so the SELECT list and these indexes must change together.
    preferences.dailyReview = {query.column_int64(0) != 0, query.column_text(1), query.column_int64(2) != 0};
    preferences.taskNotify = {query.column_int64(3) != 0, query.column_int64(4), query.column_int64(5) != 0};
    return preferences;
}

Json save(CallContext& ctx, const Json& args) {
    Args checked(args, {"dailyReview", "taskNotify"});
    Args review(checked.object("dailyReview"), {"enabled", "timeOfDay", "skipWeekends"}, "dailyReview.");
    Args notify(checked.object("taskNotify"), {"enabled", "leadMin", "includeBlocks"}, "taskNotify.");
    const bool review_enabled = review.boolean("enabled");
    const std::string review_time = review.time_of_day("timeOfDay");
    const bool skip_weekends = review.boolean("skipWeekends");
    const bool notify_enabled = notify.boolean("enabled");
    const std::int64_t lead = notify.integer("leadMin");
    // The documented range 0 to 30 is wider than what is accepted: 10 passes, 7 is refused here.
    if (lead != 0 && lead != 5 && lead != 10 && lead != 15 && lead != 30)
        notify.refuse("leadMin", "notAllowed", "must be 0, 5, 10, 15 or 30", {{"values", {0, 5, 10, 15, 30}}});
    const bool include_blocks = notify.boolean("includeBlocks");

    // One statement serves the first save and later ones: a row already there for the user turns
    // the insert into an update that overwrites every setting. This needs user_id to be unique in
    // the table.
    storage::Statement upsert(
        ctx.db,
        "INSERT INTO notification_preferences (user_id, review_enabled, review_time, skip_weekends, "
        "notify_enabled, lead_min, include_blocks, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
        "ON CONFLICT (user_id) DO UPDATE SET review_enabled = excluded.review_enabled, "
        "review_time = excluded.review_time, skip_weekends = excluded.skip_weekends, "
        "notify_enabled = excluded.notify_enabled, lead_min = excluded.lead_min, "
        "include_blocks = excluded.include_blocks, updated_at = excluded.updated_at");
    // Flags are widened to 0 or 1, which get reads back with a test against zero.
    upsert.bind(1, ctx.user())
        .bind(2, std::int64_t{review_enabled})
        .bind(3, review_time)
        .bind(4, std::int64_t{skip_weekends})
        .bind(5, std::int64_t{notify_enabled})
        .bind(6, lead)
        .bind(7, std::int64_t{include_blocks})
        .bind(8, ctx.now_ms);
    upsert.step();
    ctx.wrote("notification_preferences");
    return nullptr;
}

}  // namespace

void register_preference_functions(Registry& registry) {
    using namespace schema;
    registry.add("notificationPreferences.get", Kind::query, get,
                 {"The caller's reminder settings, or null until first saved.",
                  {},
                  nullable(record("NotificationPreferences")),
                  {}});
    // The schema can state just a range for leadMin; the exact values stand in its description and
    // in save, so a new lead time has to be added in both.
    registry.add("notificationPreferences.save", Kind::mutation, save,
                 {"Replaces the reminder settings.",
                  {required("dailyReview",
                            object({required("enabled", boolean(), "whether the daily review reminds"),
                                    required("timeOfDay", time_of_day(), "when, local time"),
                                    required("skipWeekends", boolean(), "no review on Saturdays and Sundays")}),
                            "the daily review"),
                   required("taskNotify",
                            object({required("enabled", boolean(), "whether tasks remind before they start"),
                                    required("leadMin", integer(0, 30), "minutes ahead: 0, 5, 10, 15 or 30"),
                                    required("includeBlocks", boolean(), "time blocks remind too")}),
                            "reminders before tasks")},
                  nothing(),
                  {}});
}

}  // namespace moradune::server::functions
