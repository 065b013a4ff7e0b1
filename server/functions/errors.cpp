/*
 * Turns error codes into their published names and into the JSON body a client receives, and
 * throws the two common refusals. The code table is built once, on first use, from the same macro
 * list as the enum.
 */
#include "functions/errors.hpp"

namespace moradune::server::functions {

const std::vector<ErrorCodeInfo>& error_codes() {
    static const std::vector<ErrorCodeInfo> codes{
#define MORADUNE_ERROR_CODE_INFO(name, meaning) {ErrorCode::name, #name, meaning},
        MORADUNE_ERROR_CODES(MORADUNE_ERROR_CODE_INFO)
#undef MORADUNE_ERROR_CODE_INFO
    };
    return codes;
}

// Enum and table follow the same list order, so the enum's value is its index; at() throws for a
// value outside the list.
const char* code_name(ErrorCode code) { return error_codes().at(static_cast<std::size_t>(code)).name; }

nlohmann::json error_body(ErrorCode code, const std::string& message, nlohmann::json details,
                          const std::optional<std::string>& data) {
    // Details that are not an object, such as null, become {}, while `data` is left out entirely
    // when absent.
    nlohmann::json body{{"message", message},
                        {"code", code_name(code)},
                        {"details", details.is_object() ? std::move(details) : nlohmann::json::object()}};
    if (data) body["data"] = *data;
    return body;
}

void refuse_not_found(const char* record, const std::string& message) {
    throw FunctionError(ErrorCode::not_found, message, {{"record", record}});
}

void refuse_conflict(const char* reason, const std::string& message) {
    throw FunctionError(ErrorCode::conflict, message, {{"reason", reason}});
}

}  // namespace moradune::server::functions
