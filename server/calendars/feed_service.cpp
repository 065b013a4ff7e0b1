/*
 * Answers GET and HEAD requests for secret calendar addresses and registers the functions that
 * manage them. A request goes from respond to answer_feed, which finds the feed by the digest of
 * its secret, builds the text with feed_text and replies with the body, the headers alone or a
 * 304. The entity tag is a hash of that text. The calendar_feeds row remembers the last tag and
 * when it first appeared, which keeps Last-Modified steady between requests. create_address writes
 * the row that the lookup needs later, so both sides must agree on the secret's length, alphabet
 * and digest.
 */
#include "calendars/feed_service.hpp"

#include "auth/encoding.hpp"
#include "calendars/feed_store.hpp"
#include "functions/occurrences.hpp"
#include "functions/rule_rows.hpp"
#include "functions/task_rows.hpp"
#include "log/log.hpp"
#include "ical/feed_writer.hpp"
#include "storage/ids.hpp"

#include <date/date.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <cstdio>

namespace moradune::server::calendars {
namespace {

using functions::Args;
using functions::CallContext;
using functions::FunctionError;
using functions::Json;
using functions::Kind;
namespace bhttp = http::beast_http;

constexpr std::int64_t kDayMs = 86'400'000;
// Must follow kFeedSecretBytes: 256 bits at 6 bits a character round up to 43 without padding. If
// the two drift apart, secret_of turns down every address that create_address hands out.
constexpr std::size_t kSecretLength = 43;

// The clock used when the constructor gets none, in milliseconds since the Unix epoch, the unit
// that feed_text and http_date work in.
std::int64_t system_now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The table holds this digest in place of the secret. create_address and answer_feed both go
// through here; a change to the hash or its encoding would stop the addresses already handed out.
std::string secret_digest(std::string_view secret) { return auth::base64url_encode(auth::sha256(secret)); }

// Empty text passes, which is why secret_of checks the length too.
bool is_base64url(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

// The secret of a feed path, when the path has a feed's shape.
std::optional<std::string_view> secret_of(std::string_view path) {
    // The prefix ends in "/" and the suffix starts with ".", so the two cannot overlap in a short
    // path and the length computed below cannot wrap around.
    if (!path.starts_with(kFeedPathPrefix) || !path.ends_with(kFeedPathSuffix)) return std::nullopt;
    const auto secret =
        path.substr(kFeedPathPrefix.size(), path.size() - kFeedPathPrefix.size() - kFeedPathSuffix.size());
    // Only a path of 10 + 43 + 4 = 57 characters gets past this point, so other paths cost no
    // database lookup. The result is a view into the path and lives only as long as the request
    // does.
    if (secret.size() != kSecretLength || !is_base64url(secret)) return std::nullopt;
    return secret;
}

// Floors to whole seconds first, because %S would print the fraction of a millisecond time point,
// as in "37.000", which HTTP dates do not allow.
std::string http_date(std::int64_t instant) {
    const auto seconds = date::floor<std::chrono::seconds>(
        date::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(instant)));
    return date::format("%a, %d %b %Y %H:%M:%S GMT", seconds);
}

// The IMF-fixdate form HTTP sends, "Sun, 06 Nov 1994 08:49:37 GMT".
std::optional<std::int64_t> parse_http_date(std::string_view text) {
    static constexpr std::string_view kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    char month[4] = {};
    // sscanf needs a terminated string, which a string_view does not promise.
    const std::string copy(text);
    // The weekday is read but neither stored nor counted, so six fields make a full match. Any
    // failure here or below gives none, and answer_feed then sends the feed in full.
    if (std::sscanf(copy.c_str(), "%*3s, %2d %3s %4d %2d:%2d:%2d GMT", &day, month, &year, &hour, &minute, &second) !=
        6)
        return std::nullopt;
    // The position in the packed names gives the month: "Nov" is found at 30, and 30 / 3 + 1 = 11.
    // A match across two names, such as "anF" at 1, fails the remainder test.
    const auto index = kMonths.find(month);
    if (index == std::string_view::npos || index % 3 != 0) return std::nullopt;
    const date::year_month_day ymd{date::year{year}, date::month{static_cast<unsigned>(index / 3 + 1)},
                                   date::day{static_cast<unsigned>(day)}};
    // Second 60 is let through for leap seconds and rolls into the next minute: 08:49:60 becomes
    // 08:50:00.
    if (!ymd.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    const auto at =
        date::sys_days{ymd} + std::chrono::hours(hour) + std::chrono::minutes(minute) + std::chrono::seconds(second);
    return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

// Compares weakly, as If-None-Match asks: a W/ mark is dropped before the comparison. For the
// header "a", W/"b" and the tag "b", quotes included, the first item differs and the second
// matches once trimmed and stripped. Splitting at commas is enough because the tags made here
// contain none.
bool etag_listed(std::string_view header, const std::string& etag) {
    if (header == "*") return true;
    std::size_t start = 0;
    while (start < header.size()) {
        auto end = header.find(',', start);
        if (end == std::string_view::npos) end = header.size();
        auto item = header.substr(start, end - start);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        if (item.starts_with("W/")) item.remove_prefix(2);
        if (item == etag) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

// Masks whatever follows the prefix, even if it is no well-formed secret, and drops the query:
// /calendar/abc?x=1 becomes /calendar/….ics. A mistyped or cut-off secret therefore stays out of
// the logs as well.
std::string masked_target(std::string_view target) {
    const auto path = target.substr(0, target.find_first_of("?#"));
    if (!path.starts_with(kFeedPathPrefix)) return std::string(target);
    return std::string(kFeedPathPrefix) + "…" + std::string(kFeedPathSuffix);
}

FeedService::FeedService(sync::DatabaseAccess& data, bool reachable, std::function<std::int64_t()> clock)
    : data_(data), reachable_(reachable), clock_(clock ? std::move(clock) : system_now) {}

// Collects three things for the writer: single tasks inside the window, block rules that touch it,
// and for each rule the occurrences that were moved on their own. The window slides with `now`, so
// the text can change without any edit by the user.
std::string FeedService::feed_text(storage::Database& db, const std::string& user_id, bool include_notes,
                                   const std::string& time_zone, std::int64_t now) const {
    const std::int64_t from = now - ical::kFeedDaysBack * kDayMs;
    const std::int64_t to = now + ical::kFeedDaysAhead * kDayMs;
    ical::FeedContent content;
    content.time_zone = time_zone;
    content.include_notes = include_notes;
    // The start is inclusive and the end exclusive. Blocks are left out because they come from
    // their rules below. The IS NULL test is needed since NULL <> 'block' is not true in SQL, and
    // tasks without a kind would vanish.
    for (auto& row : functions::select_tasks(
             db, user_id,
             "scheduled_start >= ?2 AND scheduled_start < ?3 AND status <> 'carried' AND deleted_at IS NULL AND "
             "(kind IS NULL OR kind <> 'block')",
             "scheduled_start, id", [&](storage::Statement& statement) { statement.bind(2, from).bind(3, to); })) {
        content.tasks.push_back(std::move(row.task));
    }
    // Gathered by rule id before the rules are walked, so that each rule can take its own list.
    // This query has no time window; moves whose rule is skipped below are simply dropped.
    std::map<std::string, std::vector<ical::MovedOccurrence>> moved;
    for (const auto& row : functions::select_tasks(
             db, user_id,
             "kind = 'block' AND moved_alone = 1 AND occurrence_date IS NOT NULL AND scheduled_start IS NOT NULL AND "
             "deleted_at IS NULL")) {
        if (!row.task.recurringTaskId || !row.occurrence_date) continue;
        // The start can be dereferenced because the query demands it is not null. A missing
        // duration counts as 0 minutes.
        moved[*row.task.recurringTaskId].push_back(
            {*row.occurrence_date, *row.task.scheduledStart, row.task.durationMin.value_or(0), row.task.updatedAt});
    }
    for (auto& rule : functions::rules_of_kind(db, user_id, "block")) {
        // Keeps a rule whose span overlaps the window. One without an end date stays however old
        // it is, and one ending exactly at `from` is still kept.
        if (!rule.rule.active || rule.rule.startDate >= to || (rule.rule.endDate && *rule.rule.endDate < from))
            continue;
        // Looked up before the rule is moved into the content on the next statement, while its id
        // is still intact.
        auto found = moved.find(rule.rule.id);
        content.blocks.push_back(
            {std::move(rule), found == moved.end() ? std::vector<ical::MovedOccurrence>{} : std::move(found->second)});
    }
    return ical::write_feed(content);
}

std::optional<http::Response> FeedService::respond(const http::Request& request) {
    const auto target = std::string_view(request.target());
    // The query or fragment is cut off first, so an address with "?x=1" added still reaches its
    // feed.
    const auto secret = secret_of(target.substr(0, target.find_first_of("?#")));
    if (!secret) return std::nullopt;
    if (request.method() != bhttp::verb::get && request.method() != bhttp::verb::head) return std::nullopt;
    // A failure becomes a 503 with Retry-After, so a subscriber is told to come back in 60 seconds
    // rather than that the feed is gone. The log line takes the error's text and not the request
    // target, which holds the secret.
    try {
        return answer_feed(request, *secret);
    } catch (const std::exception& error) {
        log::error(std::string("a calendar feed could not be made: ") + error.what());
        bhttp::response<bhttp::string_body> response{bhttp::status::service_unavailable, request.version()};
        response.set(bhttp::field::content_type, "text/plain; charset=utf-8");
        response.set(bhttp::field::retry_after, "60");
        response.body() = "the calendar cannot be read right now\n";
        response.prepare_payload();
        return response;
    }
}

std::optional<http::Response> FeedService::answer_feed(const http::Request& request, std::string_view secret) {
    // Read once, so the feed's window and a new modification time rest on the same instant.
    const std::int64_t now = clock_();
    struct Answer {
        std::string user_id, body, etag;
        std::int64_t modified_at = 0;
        bool changed = false;
    };
    // Looks up and builds the answer within one lease of the database. The result owns its
    // strings, so nothing in it depends on the connection afterwards.
    const auto answer = data_.leased([&](storage::Database& db) -> std::optional<Answer> {
        const auto feed = feed_by_digest(db, secret_digest(secret));
        if (!feed) return std::nullopt;
        Answer made;
        made.user_id = feed->user_id;
        made.body = feed_text(db, feed->user_id, feed->include_notes, feed->time_zone, now);
        // The quotes belong to the tag and are stored with it, so later comparisons are exact. 27
        // characters of the hash keep 162 of its 256 bits.
        made.etag = "\"" + auth::base64url_encode(auth::sha256(made.body)).substr(0, 27) + "\"";
        // A feed not served since its address was made has no stored tag, and an empty optional
        // differs from any string, so its first answer counts as changed.
        made.changed = feed->etag != made.etag || !feed->modified_at;
        // The same text keeps its old time: if it first appeared at 1000 and is asked for at 5000,
        // it still says 1000.
        made.modified_at = made.changed ? now : *feed->modified_at;
        return made;
    });
    if (!answer) return std::nullopt;
    // Runs after the lease has ended, and only for new text, so repeated polling of an unchanged
    // feed writes nothing.
    if (answer->changed) {
        // Not a change of the user's records: no version rises, nobody is told.
        data_.write(std::nullopt, {}, [&](storage::Database& db) {
            note_served(db, answer->user_id, answer->etag, answer->modified_at);
        });
    }

    const auto header = [&](bhttp::field name) -> std::optional<std::string_view> {
        const auto found = request.find(name);
        if (found == request.end()) return std::nullopt;
        return std::string_view(found->value());
    };
    bool not_modified = false;
    // If-None-Match wins when both headers are sent, as HTTP requires; the date is looked at only
    // without it.
    if (const auto listed = header(bhttp::field::if_none_match)) {
        not_modified = etag_listed(*listed, answer->etag);
    } else if (const auto since = header(bhttp::field::if_modified_since)) {
        const auto when = parse_http_date(*since);
        // Last-Modified went out in whole seconds, so the stored time is cut the same way:
        // 1700000000123 becomes 1700000000000. Otherwise a client sending our own date back would
        // seem out of date. An unreadable date means a full answer.
        not_modified = when && answer->modified_at / 1000 * 1000 <= *when;
    }
    const bool head = request.method() == bhttp::verb::head;
    // Generic because it serves both the empty and the string response type; a 304 carries the
    // same validators as a 200.
    const auto set_headers = [&](auto& response) {
        response.set(bhttp::field::etag, answer->etag);
        response.set(bhttp::field::last_modified, http_date(answer->modified_at));
        // Subscribers ask again whenever they like and are told cheaply when nothing changed.
        response.set(bhttp::field::cache_control, "private, no-cache");
        response.set("X-Content-Type-Options", "nosniff");
        response.set("Referrer-Policy", "no-referrer");
        response.keep_alive(request.keep_alive());
    };
    if (not_modified || head) {
        bhttp::response<bhttp::empty_body> response{not_modified ? bhttp::status::not_modified : bhttp::status::ok,
                                                    request.version()};
        set_headers(response);
        if (!not_modified) {
            response.set(bhttp::field::content_type, "text/calendar; charset=utf-8");
            // HEAD announces the length a GET would send, though no body follows.
            response.content_length(answer->body.size());
        }
        return response;
    }
    bhttp::response<bhttp::string_body> response{bhttp::status::ok, request.version()};
    set_headers(response);
    response.set(bhttp::field::content_type, "text/calendar; charset=utf-8");
    response.body() = answer->body;
    // Sets Content-Length from the body, so it has to come after the body is assigned.
    response.prepare_payload();
    return response;
}

// Makes a secret and stores only its digest, so the returned path is the one chance to see it; a
// lost address can only be replaced. An unreachable server is refused before anything is written.
Json FeedService::create_address(const CallContext& context, std::optional<bool> include_notes) {
    const auto& user = context.user();
    if (!reachable_) {
        throw FunctionError(functions::ErrorCode::not_configured,
                            "This backend runs on this computer only: calendars elsewhere cannot reach a feed of it",
                            {{"provider", "calendarFeed"}});
    }
    functions::time_zone_named(context.time_zone);
    const auto secret = storage::random_token(kFeedSecretBytes);
    data_.write(user, {kFeedsTable}, [&](storage::Database& db) {
        // Read before put_feed deletes the row. Without an explicit choice the earlier setting
        // carries over, and a first feed starts without notes.
        const auto existing = feed_of(db, user);
        const bool notes = include_notes.value_or(existing && existing->include_notes);
        put_feed(db, user, secret_digest(secret), notes, context.time_zone, context.now_ms);
    });
    return {{"path", std::string(kFeedPathPrefix) + secret + std::string(kFeedPathSuffix)}};
}

// The handlers keep a reference to the service, so it must outlive the registry. Turning the feed
// off and changing its notes work on the context's database, while making an address goes through
// the service's own write.
void register_feed_functions(functions::Registry& registry, FeedService& service) {
    using namespace functions::schema;
    using functions::ErrorCode;
    using functions::optional;
    using functions::required;
    const auto notes = [](const char* meaning) { return optional("includeNotes", boolean(), meaning); };
    registry.add(
        "calendarFeed.get", Kind::query,
        [&service](CallContext& context, const Json& args) {
            Args checked(args, {});
            context.read(kFeedsTable);
            const auto feed = feed_of(context.db, context.user());
            Json answer{{"available", service.reachable()}, {"enabled", feed.has_value()}};
            // Left out when there is no feed, which is why the schema marks it optional.
            if (feed) answer["includeNotes"] = feed->include_notes;
            return answer;
        },
        {"Whether this server can offer a calendar feed, whether the caller has one, and whether it carries notes.",
         {},
         object({required("available", boolean(), "calendars elsewhere can reach this server"),
                 required("enabled", boolean(), "the caller has a feed address"),
                 optional("includeNotes", boolean(), "the feed carries the tasks' notes")}),
         {}});
    registry.add("calendarFeed.setIncludeNotes", Kind::mutation,
                 [](CallContext& context, const Json& args) {
                     Args checked(args, {"includeNotes"});
                     const bool include_notes = checked.boolean("includeNotes");
                     // Without a feed there is no row to hold the setting, so the call is refused
                     // as a conflict and does not create one.
                     if (!set_include_notes(context.db, context.user(), include_notes))
                         functions::refuse_conflict("feedOff", "The calendar feed is off");
                     context.wrote(kFeedsTable);
                     return Json(nullptr);
                 },
                 {"Whether the feed carries the tasks' notes.",
                  {required("includeNotes", boolean(), "notes in the feed")},
                  nothing(),
                  {ErrorCode::conflict}});
    registry.add("calendarFeed.disable", Kind::mutation,
                 [](CallContext& context, const Json& args) {
                     Args checked(args, {});
                     // Succeeds without a feed too: the delete then matches no row.
                     delete_feed(context.db, context.user());
                     context.wrote(kFeedsTable);
                     return Json(nullptr);
                 },
                 {"Turns the feed off: its address stops answering.", {}, nothing(), {}});
    registry.add("calendarFeedActions.createAddress", Kind::action,
                 [&service](CallContext& context, const Json& args) {
                     Args checked(args, {"includeNotes"});
                     return service.create_address(context, checked.optional_boolean("includeNotes"));
                 },
                 {"Makes a new secret feed address (an older one stops answering). Answers its path on this server.",
                  {notes("notes in the feed; absent: as before")},
                  object({required("path", {{"type", "string"}}, "the feed's path, secret")}),
                  {ErrorCode::not_configured}});
}

}  // namespace moradune::server::calendars
