#pragma once
// The sync protocol's messages (docs/protocol.md): reading what a client sends, writing what
// the server answers. Pure: no I/O, no state.

#include "functions/registry.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace moradune::server::sync::protocol {

using Json = nlohmann::json;
using functions::Kind;

inline constexpr int kProtocolVersion = 1;
inline constexpr std::size_t kMaxMessageBytes = 1024 * 1024;
inline constexpr int kMaxDepth = 64;
inline constexpr std::size_t kMaxSubscriptions = 1000;
inline constexpr std::size_t kMaxRunningActions = 16;
inline constexpr std::size_t kMaxClientVersionLength = 64;
inline constexpr std::size_t kMaxClientIdLength = 64;

struct Connect {
    std::string client_version;
    std::string time_zone;
    std::optional<std::string> client_id;
};
struct Authenticate {
    std::optional<std::string> token;
};
struct Subscribe {
    std::int64_t query_id = 0;
    std::string function;
    Json args;
};
struct Unsubscribe {
    std::int64_t query_id = 0;
};
struct Call {
    Kind kind = Kind::mutation;  // mutation or action
    std::int64_t request_id = 0;
    std::string function;
    Json args;
};
// A message that cannot be carried out. With a query or request id the refusal is answered
// as that query's update or that request's result; without one, as an `error` message.
struct Refusal {
    Json error;  // the error body (functions::error_body)
    std::optional<std::int64_t> query_id;
    std::optional<std::int64_t> request_id;
    Kind kind = Kind::query;  // of the request, when request_id is set
};

using ClientMessage = std::variant<Connect, Authenticate, Subscribe, Unsubscribe, Call, Refusal>;

ClientMessage parse(std::string_view text);

std::string connected();
std::string auth(bool authenticated, const std::optional<std::string>& message = std::nullopt);
// A query update `{"queryId", "value" | "diff" | "error"}`, from its body or from the body's
// members already written out.
std::string query_update(std::int64_t query_id, Json body);
std::string query_update_from(std::int64_t query_id, std::string_view members);
// `queries`: the query updates, as query_update writes them.
std::string transition(std::int64_t version, const std::vector<std::string>& queries);
std::string call_success(Kind kind, std::int64_t request_id, const Json& value, std::int64_t version);
std::string call_failure(Kind kind, std::int64_t request_id, const Json& error);
// `{"type": "error", "message", "code", "details"}` from an error body.
std::string error(const Json& body);

bool is_time_zone_name(std::string_view name);
const char* kind_name(Kind kind);

}  // namespace moradune::server::sync::protocol
