#pragma once
// The backend's refusals: the one list of their stable codes, and the error that carries one.
//
// Every error a client receives is `{"message", "code", "details", "data"?}`. `message` is an
// English sentence for logs and old clients; a client chooses its own words by `code` and
// `details`. A code, once published, keeps its name and meaning.
//
// Adding a code: one line in MORADUNE_ERROR_CODES (its name, then what it means), its
// Japanese words in web/src/backend/refusalTexts.ts (a test there goes through every code),
// then `make functions-doc`, which lists it in docs/functions.md.

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace moradune::server::functions {

// X(name, meaning). `details` fields named in the meaning are always present.
#define MORADUNE_ERROR_CODES(X)                                                                                     \
    X(invalid_argument,                                                                                             \
      "An argument is missing, of the wrong type, outside its limits or not expected. `details.argument` names it " \
      "(\"move.id\" for a nested one) and `details.problem` says what is wrong: \"required\", \"wrongType\", "      \
      "\"outOfRange\" (with `min`, `max`), \"tooLong\" (with `maxCharacters`), \"empty\", \"notAllowed\" (with "    \
      "`values` when the argument takes one of a few), \"unexpected\" or \"inconsistent\" (it contradicts another " \
      "argument or itself)")                                                                                        \
    X(invalid_message,                                                                                              \
      "A protocol message the server cannot read or carry out: not JSON, an unknown `type`, a missing or mistyped " \
      "field (`details.field`), a message before `connect` or a second one")                                        \
    X(message_too_large, "A message over the size limit; `details.limit` is the limit in bytes")                    \
    X(unknown_function, "No function of that name; `details.function` names it")                                    \
    X(wrong_kind,                                                                                                   \
      "The function is of another kind than the message asks for (a mutation subscribed to, ...); "                 \
      "`details.function`, and `details.kind`, the kind it is")                                                     \
    X(not_authenticated,                                                                                            \
      "The call needs a session and the connection has none, or the token was refused or the session ended")        \
    X(not_found,                                                                                                    \
      "A record the call names does not exist, or belongs to another account; `details.record` says which kind: "   \
      "\"task\", \"category\", \"recurringRule\", \"calendar\", \"googleConnection\", \"calendarSubscription\", "   \
      "\"workSpan\"")                                                                                               \
    X(conflict,                                                                                                     \
      "The record's state does not allow the change; `details.reason` says why, for example \"blockToInbox\", "     \
      "\"carriedToInbox\", \"alreadyRepeats\", \"alreadyContinued\", \"notRepeating\", \"feedOff\", "               \
      "\"alreadySubscribed\", \"notOpenStarted\", "                                                                 \
      "\"requestIdTaken\"")                                                                                         \
    X(limit_reached,                                                                                                \
      "A limit is reached; `details.limit` is the number and `details.what` what it counts "                        \
      "(\"subscriptions\", \"runningActions\", \"googleAccounts\")")                                                \
    X(expired, "A one-time link, consent request or page has expired or was already used; start again")             \
    X(forbidden, "The request's origin or page may not do this (a sign-in or sign-out from another origin)")        \
    X(rate_limited, "Too many attempts in a short time; try again later. `details.retryAfterMs` when it is known")  \
    X(not_configured,                                                                                               \
      "The server is not set up for this; `details.provider` names what (\"google\", \"calendarFeed\")")            \
    X(reauth_required,                                                                                              \
      "The provider's lasting access is gone and only a new consent can restore it; `details.provider`")            \
    X(provider_failed,                                                                                              \
      "The provider refused the request, answered something unreadable or could not be reached; "                   \
      "`details.provider` (\"google\", \"publishedCalendar\") and, where it is known, `details.reason` "            \
      "(\"declined\", \"noLastingAccess\", \"notCalendar\")")                                                       \
    X(storage_unavailable,                                                                                          \
      "The server's database cannot take writes: its file was deleted, replaced by another or turned read-only "    \
      "under the running server (`details.fault`: \"deleted\", \"replaced\", \"readOnly\"). Nothing was written; "  \
      "a file that can be written again takes writes again, a deleted or replaced one needs a restart")             \
    X(internal, "A failure inside the server; the details go to the server's log only")

enum class ErrorCode {
#define MORADUNE_ERROR_CODE_ENUM(name, meaning) name,
    MORADUNE_ERROR_CODES(MORADUNE_ERROR_CODE_ENUM)
#undef MORADUNE_ERROR_CODE_ENUM
};

struct ErrorCodeInfo {
    ErrorCode code;
    const char* name;
    const char* meaning;
};

// Every code, in the order of the list.
const std::vector<ErrorCodeInfo>& error_codes();
const char* code_name(ErrorCode code);

// `{"message", "code", "details", "data"?}`: what a client receives for any refusal.
nlohmann::json error_body(ErrorCode code, const std::string& message, nlohmann::json details = nlohmann::json::object(),
                          const std::optional<std::string>& data = std::nullopt);

// A refusal the caller sees. `data` is the optional text payload (feedback refusals carry
// their reason there).
class FunctionError : public std::runtime_error {
public:
    FunctionError(ErrorCode code, const std::string& message, nlohmann::json details = nlohmann::json::object(),
                  std::optional<std::string> data = std::nullopt)
        : std::runtime_error(message), code_(code), details_(std::move(details)), data_(std::move(data)) {}

    ErrorCode code() const noexcept { return code_; }
    const nlohmann::json& details() const noexcept { return details_; }
    const std::optional<std::string>& data() const noexcept { return data_; }
    nlohmann::json body() const { return error_body(code_, what(), details_, data_); }

private:
    ErrorCode code_;
    nlohmann::json details_;
    std::optional<std::string> data_;
};

// The common refusals, spelt once.
[[noreturn]] void refuse_not_found(const char* record, const std::string& message);
[[noreturn]] void refuse_conflict(const char* reason, const std::string& message);

}  // namespace moradune::server::functions
