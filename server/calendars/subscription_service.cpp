/*
 * Adds a user's published calendars, keeps their stored copies fresh and turns them into events
 * for the planner. An address is normalised, fetched and read as a calendar before its row is
 * stored, so what cannot be read is never added. Events come from the stored copy, which
 * visible_events first renews when it is old enough; a failed renewal leaves the copy in use.
 * Network calls are made between database calls, not inside them. The registered functions reach
 * the table through the call's own context, except for adding, which goes through the service.
 */
#include "calendars/subscription_service.hpp"

#include "calendars/subscription_store.hpp"
#include "ical/published_calendar.hpp"
#include "log/log.hpp"
#include "storage/ids.hpp"
#include "text/trim.hpp"

namespace moradune::server::calendars {
namespace {

using functions::Args;
using functions::CallContext;
using functions::FunctionError;
using functions::Json;
using functions::Kind;

// Counted in characters after trimming. The refusal text in updateAppearance spells the number
// out, so the two must change together.
constexpr std::size_t kMaxDisplayName = 80;
// Goes into each event and into the error details, so a client can tell these calendars from those
// of another provider.
constexpr const char* kProvider = "publishedCalendar";

// Gives an unknown id and another user's id the same answer, because the store looks rows up by
// owner and finds neither. It does not return, so callers can go on as if the row had been there.
[[noreturn]] void refuse_missing() {
    functions::refuse_not_found("calendarSubscription", "Calendar subscription not found");
}
// Used both for the check when a call is made and for the published schema, which keeps the two in
// step.
constexpr std::size_t kMaxUrl = 2000;

// The user's own name for the calendar wins unless it is blank; otherwise the name stored when it
// was added is shown.
std::string shown_name(const SubscriptionRow& row) {
    if (row.display_name && !text::trim(*row.display_name).empty()) return text::trim(*row.display_name);
    return row.name;
}

// A calendar that names itself keeps that name; otherwise its host stands for it.
std::string name_from(const std::optional<std::string>& named, const std::string& url) {
    // A name made only of blanks counts as no name, so the host is used instead.
    if (named && !text::trim(*named).empty()) {
        auto name = text::trim(*named);
        return functions::character_count(name) > 100 ? name.substr(0, 100) : name;
    }
    const auto start = url.find("://") + 3;
    return url.substr(start, url.find_first_of("/:?", start) - start);
}

// The shape here must match the `subscribed` schema in register_subscription_functions. Optional
// values are left out when unset instead of being sent as null, and the calendar's own name and
// colour are sent beside the user's, so a client can show either.
Json subscription_json(const SubscriptionRow& row) {
    Json json{{"_id", row.id},          {"url", row.url},       {"name", row.name},           {"color", row.color},
              {"visible", row.visible}, {"status", row.status}, {"fetchedAt", row.fetched_at}};
    if (row.display_name) json["displayName"] = *row.display_name;
    if (row.emoji) json["emoji"] = *row.emoji;
    if (row.emoji_svg) json["emojiSvg"] = *row.emoji_svg;
    if (row.display_color) json["displayColor"] = *row.display_color;
    if (row.error) json["error"] = *row.error;
    return json;
}

// One subscription holds exactly one calendar, so its id serves as both the connection and the
// calendar id. The name and colour are already resolved here: the user's choice first, then the
// calendar's own.
Json event_json(const SubscriptionRow& row, const ical::PublishedEvent& event) {
    Json json{{"connectionId", row.id},
              {"calendarId", row.id},
              {"eventId", event.uid},
              {"title", event.title},
              {"calendarName", shown_name(row)},
              {"calendarColor", row.display_color.value_or(row.color)},
              {"allDay", event.all_day},
              {"provider", kProvider}};
    // An all-day event carries dates, the end being the day after the last; a timed one carries
    // start and end instead. A reader must look at allDay to know which pair is there.
    if (event.all_day) {
        json["startDate"] = event.start_date;
        json["endDateExclusive"] = event.end_date_exclusive;
    } else {
        json["start"] = event.start;
        json["end"] = event.end;
    }
    // The status is written for tentative events only, so its absence means that the event is not
    // marked tentative.
    if (event.tentative) json["status"] = "tentative";
    if (event.link) json["htmlLink"] = *event.link;
    if (row.emoji) json["calendarEmoji"] = *row.emoji;
    return json;
}

}  // namespace

// Shared by the early check in add and the one inside its write, so both answer alike. The limit
// is also in the details, which spares a client from reading it out of the text.
void SubscriptionService::refuse_over_limit() const {
    throw FunctionError(functions::ErrorCode::limit_reached,
                        "at most " + std::to_string(options_.maxSubscriptions) + " calendars can be subscribed to",
                        {{"limit", options_.maxSubscriptions}, {"what", "subscriptions"}});
}

// The options are copied, but the database access is kept as a reference and has to outlive the
// service. The network hooks are passed to each fetch, so a test can supply its own resolver.
SubscriptionService::SubscriptionService(sync::DatabaseAccess& data, const PublishedCalendarOptions& options,
                                         Network network)
    : data_(data), options_(options), network_(std::move(network)) {}

// Only the address rules and the certificate file come from the options. Timeout, size and
// redirect limits keep the defaults of FetchRules.
FetchRules SubscriptionService::rules() const {
    FetchRules rules;
    rules.allow_private = options_.allowPrivateAddresses;
    rules.allow_loopback = options_.allowLoopback;
    rules.ca_file = options_.caFile;
    return rules;
}

// Checks run from cheap to costly: the form of the address, the limit, duplicates, and only then
// the network. Nothing is written unless the fetch and the reading both succeed, so a refusal
// leaves no row behind.
Json SubscriptionService::add(const CallContext& context, const std::string& typed_url) {
    const auto& user = context.user();
    const auto url = subscription_url(typed_url, rules());
    if (!url)
        throw FunctionError(
            functions::ErrorCode::invalid_argument,
            "Invalid argument `url`: only https:// or webcal:// calendar addresses can be subscribed to",
            {{"argument", "url"}, {"problem", "notAllowed"}});
    // The lease covers just this read. Holding it during the fetch would tie up database access
    // for as long as a slow server takes, up to 15 seconds by default.
    const auto existing = data_.leased([&](storage::Database& db) { return subscriptions_of(db, user); });
    if (existing.size() >= static_cast<std::size_t>(options_.maxSubscriptions)) refuse_over_limit();
    for (const auto& row : existing)
        if (row.url == *url) functions::refuse_conflict("alreadySubscribed", "This calendar is subscribed to already");
    Fetched fetched;
    try {
        // No validators are sent, as there is no stored copy yet that a "not modified" answer
        // could refer to.
        fetched = fetch_calendar(*url, {}, rules(), network_);
    } catch (const std::exception& error) {
        throw FunctionError(functions::ErrorCode::provider_failed,
                            std::string("The calendar cannot be fetched: ") + error.what(), {{"provider", kProvider}});
    }
    ical::CalendarInfo info;
    try {
        info = ical::read_calendar_info(fetched.body);
        // The events are thrown away; the call is made for the format error it can throw. A window
        // of one millisecond and a limit of one event keep the result small.
        ical::expand_calendar(fetched.body, context.now_ms, context.now_ms + 1, 1);
    } catch (const ical::CalendarFormatError& error) {
        throw FunctionError(functions::ErrorCode::provider_failed,
                            std::string("The address does not serve a calendar: ") + error.what(),
                            {{"provider", kProvider}, {"reason", "notCalendar"}});
    }
    // The display name, emoji and display colour stay unset, so the calendar first appears under
    // its own name and colour.
    SubscriptionRow row;
    row.id = storage::new_id();
    row.url = *url;
    row.name = name_from(info.name, *url);
    row.color = info.colour.value_or(kDefaultSubscriptionColour);
    // Kept with the copy they describe and sent back on the next fetch, so the server can answer
    // that nothing has changed.
    row.etag = fetched.etag;
    row.last_modified = fetched.last_modified;
    row.fetched_at = context.now_ms;
    row.created_at = context.now_ms;
    data_.write(user, {kSubscriptionsTable}, [&](storage::Database& db) {
        // The count is taken again because other calls may have added rows during the fetch. With
        // a limit of 10 and 9 rows, two calls at once both pass the first check; the second to
        // write finds 10 rows here and is refused.
        if (subscriptions_of(db, user).size() >= static_cast<std::size_t>(options_.maxSubscriptions))
            refuse_over_limit();
        insert_subscription(db, user, row, fetched.body);
    });
    return {{"_id", row.id}};
}

// Handles the calendars one after another. For each it renews an old copy, reports a failure if
// there is one, and then expands whatever copy is stored. A calendar can therefore add events and
// an entry in `failed` in the same call.
void SubscriptionService::visible_events(const CallContext& context, std::int64_t time_min, std::int64_t time_max,
                                         Json& events, Json& failed) {
    const auto& user = context.user();
    const auto rows = data_.leased([&](storage::Database& db) { return subscriptions_of(db, user); });
    // Taken by value because status and error are updated below after a fetch, and the report
    // reads them from this row.
    for (auto row : rows) {
        // A hidden calendar is not fetched either; its copy ages until it is shown again.
        if (!row.visible) continue;
        // Captures the row by reference, so it describes the row as it is when called.
        const auto report = [&](const std::string& message) {
            failed.push_back({{"connectionId", row.id},
                              {"connectionName", row.url},
                              {"calendarId", row.id},
                              {"calendarName", shown_name(row)},
                              {"message", message},
                              {"code", functions::code_name(functions::ErrorCode::provider_failed)},
                              {"details", {{"provider", kProvider}}}});
        };
        // A copy fetched at 12:00:00 is used as it is until 12:14:59 and fetched again from
        // 12:15:00 on.
        if (context.now_ms - row.fetched_at >= kRefetchAfterMs) {
            FetchOutcome outcome;
            // Starts as a success without a body, which is exactly what a "not modified" answer
            // should record: a new time and the old copy.
            outcome.status = "ok";
            outcome.fetched_at = context.now_ms;
            try {
                auto fetched = fetch_calendar(row.url, {row.etag, row.last_modified}, rules(), network_);
                if (!fetched.not_modified) {
                    // Run for its exception, before the body is moved into the outcome. A page
                    // that is not a calendar then ends up in the handler with no body set, and
                    // cannot replace the good copy.
                    ical::read_calendar_info(fetched.body);
                    outcome.body = std::move(fetched.body);
                    outcome.etag = fetched.etag;
                    outcome.last_modified = fetched.last_modified;
                }
            } catch (const std::exception& error) {
                // The last good copy stays and is shown; the failure is reported beside it.
                log::warn(std::string("a subscribed calendar could not be fetched: ") + error.what());
                // fetched_at keeps the time set above, so a failing address is also left alone for
                // 15 minutes and not tried on each call.
                outcome.status = "error";
                outcome.error = error.what();
            }
            data_.write(user, {kSubscriptionsTable},
                        [&](storage::Database& db) { record_fetch(db, user, row.id, outcome); });
            // Brings the row in memory into line with what was just recorded, as the report below
            // works from it.
            row.status = outcome.status;
            row.error = outcome.error;
        }
        // Also true for an error stored by an earlier call. The failure is thus reported on every
        // call until a later fetch succeeds, even while no new fetch is due.
        if (row.status == "error") report(row.error.value_or("the calendar could not be fetched"));
        // Read after record_fetch, so a new copy is used at once. Bodies are loaded one at a time
        // and are not part of the row list.
        const auto body = data_.leased([&](storage::Database& db) { return body_of(db, user, row.id); });
        try {
            for (const auto& event : ical::expand_calendar(body, time_min, time_max, kMaxEventsPerCalendar))
                events.push_back(event_json(row, event));
        } catch (const ical::CalendarFormatError& error) {
            // A calendar whose fetch failed already has its entry, and a second one for the same
            // calendar is avoided.
            if (row.status != "error") report(error.what());
        }
    }
}

// The handlers keep a reference to the service, which must live as long as the registry can call
// them. Functions that change a row call wrote only after the store has confirmed that the row
// exists.
void register_subscription_functions(functions::Registry& registry, SubscriptionService& service) {
    using namespace functions::schema;
    using functions::ErrorCode;
    using functions::optional;
    using functions::required;
    const auto subscription = required("subscriptionId", id(), "the subscribed calendar");
    const Json shown_text{{"type", "string"}};
    // Describes what subscription_json produces: required are the fields it always writes,
    // optional the ones it may leave out. A field added there belongs here too.
    const Json subscribed = object({required("_id", id(), "its id"), required("url", shown_text, "its https address"),
                                    required("name", shown_text, "the calendar's own name"),
                                    required("color", colour(), "its colour"), required("visible", boolean(), "shown"),
                                    required("status", one_of({"ok", "error"}), "how its last reading went"),
                                    required("fetchedAt", integer(), "when it was last read, epoch ms"),
                                    optional("displayName", shown_text, "the name shown here"),
                                    optional("emoji", shown_text, "its emoji's name"),
                                    optional("emojiSvg", shown_text, "its emoji's picture"),
                                    optional("displayColor", colour(), "the colour shown here"),
                                    optional("error", shown_text, "why the last reading failed, in English")});
    registry.add(
        "calendarSubscriptions.list", Kind::query,
        [&service](CallContext& context, const Json& args) {
            Args checked(args, {});
            // Names the table this answer depends on; the mutations below name the same table when
            // they change it.
            context.read(kSubscriptionsTable);
            Json list = Json::array();
            for (const auto& row : subscriptions_of(context.db, context.user())) list.push_back(subscription_json(row));
            return Json{{"maxSubscriptions", service.max_subscriptions()}, {"subscriptions", std::move(list)}};
        },
        {"The caller's subscribed calendars, and how many may be subscribed to.",
         {},
         object({required("maxSubscriptions", integer(), "the most a user may have"),
                 required("subscriptions", functions::schema::list(subscribed), "in the order they were added")}),
         {}});
    // An action and not a mutation, since it has to wait for a remote server. It uses the
    // service's own database access before and after the fetch.
    registry.add(
        "calendarSubscriptionActions.add", Kind::action,
        [&service](CallContext& context, const Json& args) {
            Args checked(args, {"url"});
            return service.add(context, checked.nonempty_text("url", kMaxUrl));
        },
        {"Subscribes to a published calendar by its https or webcal address and reads it at once. Answers its id.",
         {required("url", nonempty_text(kMaxUrl), "the calendar's https or webcal address")},
         object({required("_id", id(), "the new subscription")}),
         {ErrorCode::limit_reached, ErrorCode::conflict, ErrorCode::provider_failed}});
    registry.add("calendarSubscriptions.remove", Kind::mutation,
                 [](CallContext& context, const Json& args) {
                     Args checked(args, {"subscriptionId"});
                     // refuse_missing throws, so a subscription that is not found never reaches
                     // the wrote call.
                     if (!delete_subscription(context.db, context.user(), checked.string("subscriptionId")))
                         refuse_missing();
                     context.wrote(kSubscriptionsTable);
                     return Json(nullptr);
                 },
                 {"Stops a subscription.", {subscription}, nothing(), {ErrorCode::not_found}});
    registry.add("calendarSubscriptions.setVisible", Kind::mutation,
                 [](CallContext& context, const Json& args) {
                     Args checked(args, {"subscriptionId", "visible"});
                     const auto id = checked.string("subscriptionId");
                     // True means that the row exists, not that the value changed; showing a
                     // calendar that is already visible succeeds.
                     if (!set_subscription_visible(context.db, context.user(), id, checked.boolean("visible")))
                         refuse_missing();
                     context.wrote(kSubscriptionsTable);
                     return Json(nullptr);
                 },
                 {"Shows or hides a subscribed calendar's events.",
                  {subscription, required("visible", boolean(), "shown or not")},
                  nothing(),
                  {ErrorCode::not_found}});
    // Replaces the whole look at once. Each argument left out is passed on as none and clears the
    // stored value, so a client that changes one field has to send the others again.
    registry.add(
        "calendarSubscriptions.updateAppearance", Kind::mutation,
        [](CallContext& context, const Json& args) {
            Args checked(args, {"subscriptionId", "displayName", "emoji", "emojiSvg", "displayColor"});
            const auto id = checked.string("subscriptionId");
            std::optional<std::string> display_name;
            // The length is measured after trimming, so blanks around a name do not count. A name
            // of blanks alone leaves display_name unset, which brings back the calendar's own
            // name.
            if (auto name = checked.optional_string("displayName")) {
                auto trimmed = text::trim(*name);
                if (functions::character_count(trimmed) > kMaxDisplayName)
                    checked.refuse("displayName", "tooLong", "must be at most 80 characters",
                                   {{"maxCharacters", kMaxDisplayName}});
                if (!trimmed.empty()) display_name = std::move(trimmed);
            }
            std::optional<std::string> emoji;
            // If an emoji is given it must not be empty; leaving the argument out is the way to
            // remove it.
            if (checked.has("emoji")) emoji = checked.nonempty_text("emoji", functions::limits::kName);
            const auto emoji_svg = checked.optional_text("emojiSvg", functions::limits::kPicture);
            const auto display_color = checked.optional_colour("displayColor");
            if (!set_subscription_look(context.db, context.user(), id, display_name, emoji, emoji_svg, display_color))
                refuse_missing();
            context.wrote(kSubscriptionsTable);
            return Json(nullptr);
        },
        {"Sets how a subscribed calendar looks here; fields left out go back to its own.",
         {subscription,
          optional("displayName", functions::schema::text(kMaxDisplayName), "the name shown (trimmed; empty: its own)"),
          optional("emoji", nonempty_text(functions::limits::kName), "the name of its emoji"),
          optional("emojiSvg", functions::schema::text(functions::limits::kPicture), "the emoji's picture, SVG text"),
          optional("displayColor", colour(), "the colour shown")},
         nothing(),
         {ErrorCode::not_found}});
}

}  // namespace moradune::server::calendars
