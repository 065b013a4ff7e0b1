// feedback.send: a bug report, a request or another remark, kept for the team.

#include "functions/modules.hpp"
#include "functions/sql_values.hpp"
#include "storage/database.hpp"
#include "storage/ids.hpp"
#include "storage/statement.hpp"
#include "text/trim.hpp"

#include <limits>

namespace moradune::server::functions {
namespace {

// Both "too long" messages in send spell this number out, so a new limit means changing those
// texts as well.
constexpr std::size_t kMaxBodyCharacters = 2000;

// Checks everything first, then inserts one row, so a refused remark leaves nothing stored. The
// argument checks throw in the checkers' own words, while the two checks on the body's content add
// Japanese text for the dialog.
Json send(CallContext& ctx, const Json& args) {
    // This stands outside the try, so a refusal thrown here would go out without its message
    // copied into `data`.
    const std::string& user = ctx.user();
    std::string kind, body, platform, app_version, app_variant;
    std::optional<std::string> os;
    bool include_contact = false;
    // Only FunctionError is caught and rethrown with the same code, message and details plus the
    // message as data; other exceptions pass through unchanged.
    try {
        Args checked(args, {"kind", "body", "includeContact", "platform", "appVersion", "appVariant", "os"});
        kind = checked.one_of("kind", {"bug", "request", "other"});
        // Its length is checked below, in the words the dialog shows.
        body = checked.text("body", std::numeric_limits<std::size_t>::max());
        include_contact = checked.boolean("includeContact");
        platform = checked.one_of("platform", {"desktop"});
        app_version = checked.text("appVersion", limits::kLabel);
        app_variant = checked.text("appVariant", limits::kLabel);
        os = checked.optional_text("os", limits::kLabel);
    } catch (const FunctionError& error) {
        // The dialog shows a refusal's data as it stands, so the reason travels there too.
        throw FunctionError(error.code(), error.what(), error.details(), error.what());
    }
    // The trimmed text serves this test alone: a body of blanks is refused, but an accepted one is
    // stored with its surrounding blanks.
    if (text::trim(body).empty())
        throw FunctionError(ErrorCode::invalid_argument, "Invalid argument `body`: must not be empty",
                            {{"argument", "body"}, {"problem", "empty"}}, "本文を入力してください");
    // Counts the untrimmed body, so surrounding blanks use up the limit too: 2000 characters pass,
    // 2001 are refused.
    if (character_count(body) > kMaxBodyCharacters)
        throw FunctionError(ErrorCode::invalid_argument, "Invalid argument `body`: must be at most 2000 characters",
                            {{"argument", "body"}, {"problem", "tooLong"}, {"maxCharacters", kMaxBodyCharacters}},
                            "本文は2000文字以内で入力してください");

    storage::Statement insert(ctx.db,
                              "INSERT INTO feedback (id, user_id, kind, body, include_contact, platform, app_version, "
                              "app_variant, os, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
    // The numbers follow the column list in the INSERT, so a new column needs both changed
    // together. The contact flag is stored as the integer 0 or 1.
    insert.bind(1, storage::new_id())
        .bind(2, user)
        .bind(3, kind)
        .bind(4, body)
        .bind(5, std::int64_t{include_contact})
        .bind(6, platform)
        .bind(7, app_version)
        .bind(8, app_variant);
    // The operating system may be absent, so it goes through the helper for optional values
    // instead of the chain above.
    sql::bind(insert, 9, os);
    insert.bind(10, ctx.now_ms);
    insert.step();
    // Comes after the insert, so a failure there never marks the table as written.
    ctx.wrote("feedback");
    return nullptr;
}

}  // namespace

void register_feedback_functions(Registry& registry) {
    using namespace schema;
    // The refusal list at the end is empty because the handler's own refusals are all
    // invalid_argument, which any function may give. The body's limit comes from the same constant
    // the handler checks.
    registry.add("feedback.send", Kind::mutation, send,
                 {"Sends a bug report, a request or another remark to the team. A refusal carries the reason "
                  "the dialog shows in `data`.",
                  {required("kind", one_of({"bug", "request", "other"}), "what it is"),
                   required("body", text(kMaxBodyCharacters), "the remark; not empty after trimming"),
                   required("includeContact", boolean(), "whether the team may answer by e-mail"),
                   required("platform", one_of({"desktop"}), "the client"),
                   required("appVersion", text(limits::kLabel), "the client's version"),
                   required("appVariant", text(limits::kLabel), "the client's build variant"),
                   optional("os", text(limits::kLabel), "the operating system")},
                  nothing(),
                  {}});
}

}  // namespace moradune::server::functions
