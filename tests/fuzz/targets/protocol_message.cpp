// The sync protocol's reading of a client's frame: any text gives a message or a refusal,
// never an exception, and what it gives holds the limits the protocol states. The writers then
// carry the parsed arguments back out unchanged.

#include "check.hpp"
#include "sync/protocol.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace {

namespace protocol = moradune::server::sync::protocol;
using protocol::Json;

// 2^53 - 1 = 9007199254740991: up to here a double holds each integer exactly, so an id survives a
// JSON reader that keeps its numbers as doubles.
constexpr std::int64_t kMaxId = (std::int64_t{1} << 53) - 1;

bool is_id(std::int64_t id) { return id >= 0 && id <= kMaxId; }

// Levels of nesting: a plain value counts 0, an empty array or object 1, and {"a": [1]} gives 2.
// The recursion goes as deep as the value itself.
int depth(const Json& value) {
    int deepest = 0;
    if (value.is_structured())
        for (const auto& item : value) deepest = std::max(deepest, depth(item));
    return value.is_structured() ? deepest + 1 : 0;
}

// What the server writes reads back as JSON, with the value it was given.
void check_written(const std::string& frame, const char* type) {
    // With exceptions off, broken text gives a discarded value, which is no object, so the next
    // check reports it as a failed property.
    const Json written = Json::parse(frame, nullptr, false);
    FUZZ_CHECK(written.is_object());
    FUZZ_CHECK(written["type"] == type);
}

void check(const protocol::Refusal& refusal) {
    FUZZ_CHECK(refusal.error.is_object());
    FUZZ_CHECK(refusal.error["message"].is_string() && !refusal.error["message"].get<std::string>().empty());
    FUZZ_CHECK(refusal.error["code"].is_string() && refusal.error["details"].is_object());
    // A refusal answers a query, a call or neither; with neither id, only the general error frame
    // above is checked.
    FUZZ_CHECK(!(refusal.query_id && refusal.request_id));
    check_written(protocol::error(refusal.error), "error");
    if (refusal.query_id) FUZZ_CHECK(is_id(*refusal.query_id));
    if (refusal.request_id) {
        FUZZ_CHECK(is_id(*refusal.request_id));
        FUZZ_CHECK(refusal.kind != protocol::Kind::query);
        const std::string frame = protocol::call_failure(refusal.kind, *refusal.request_id, refusal.error);
        // This parse does throw on broken text; nothing here catches it, so that ends the run as a
        // crash too.
        FUZZ_CHECK(Json::parse(frame)["error"] == refusal.error);
    }
}

void check(const protocol::Connect& connect) {
    FUZZ_CHECK(!connect.client_version.empty() && connect.client_version.size() <= protocol::kMaxClientVersionLength);
    FUZZ_CHECK(protocol::is_time_zone_name(connect.time_zone));
    if (connect.client_id)
        FUZZ_CHECK(!connect.client_id->empty() && connect.client_id->size() <= protocol::kMaxClientIdLength);
}

// Has nothing to check, but must exist: the visit below compiles only if each alternative of the
// message has an overload.
void check(const protocol::Authenticate&) {}

void check(const protocol::Unsubscribe& unsubscribe) { FUZZ_CHECK(is_id(unsubscribe.query_id)); }

void check_arguments(const Json& args) {
    FUZZ_CHECK(args.is_object());
    // The message holding them counts one level more.
    FUZZ_CHECK(depth(args) < protocol::kMaxDepth);
}

void check(const protocol::Subscribe& subscribe) {
    FUZZ_CHECK(is_id(subscribe.query_id));
    check_arguments(subscribe.args);
    const Json update = Json::array({{{"queryId", subscribe.query_id}, {"value", subscribe.args}}});
    // The same result goes through both writers, once as a JSON value and once as ready-made text,
    // and must read back alike. The 7 is not compared.
    const Json written = Json::parse(protocol::transition(
        7, {protocol::query_update(subscribe.query_id, Json{{"value", subscribe.args}}),
            protocol::query_update_from(subscribe.query_id, R"("value":)" + subscribe.args.dump())}));
    // Whole objects are compared, so an added or missing field fails as well as a changed value.
    FUZZ_CHECK(written["queries"][0] == update[0] && written["queries"][1] == update[0]);
}

void check(const protocol::Call& call) {
    FUZZ_CHECK(is_id(call.request_id));
    FUZZ_CHECK(call.kind == protocol::Kind::mutation || call.kind == protocol::Kind::action);
    check_arguments(call.args);
    const Json written = Json::parse(protocol::call_success(call.kind, call.request_id, call.args, 3));
    FUZZ_CHECK(written["requestId"] == call.request_id);
    FUZZ_CHECK(written["value"] == call.args);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The input has no terminating zero and may contain zero bytes, so its length must come from
    // size.
    const std::string_view frame(reinterpret_cast<const char*>(data), size);
    // The type that parse returns picks the overload of check.
    std::visit([](const auto& message) { check(message); }, protocol::parse(frame));
    return 0;
}
