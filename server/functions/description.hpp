#pragma once
// What a function tells its callers about itself: the one source of the function reference
// (`moradune-server --describe-functions`, docs/functions.md). Each function's description
// stands beside its handler in its module; the bad-input sweep checks the arguments it
// names against the handler's own checks and the codes it lists against the refusals seen.

#include "functions/errors.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace moradune::server::functions {

struct ArgumentDoc {
    std::string name;
    nlohmann::json schema;  // JSON Schema of its value
    bool required = true;
    std::string meaning;
};

struct FunctionDoc {
    std::string summary;
    std::vector<ArgumentDoc> arguments;
    nlohmann::json result;  // JSON Schema of the value it answers
    // The codes it may refuse with beyond those every function may give (invalid_argument,
    // internal, and not_authenticated when it needs a session).
    std::vector<ErrorCode> refusals;
};

// Schemas of argument and result values, with the limits the checkers of `Args` apply.
namespace schema {
using Json = nlohmann::json;
Json text(std::size_t max_characters);
Json nonempty_text(std::size_t max_characters);  // trimmed, not empty
Json id();
Json integer();
Json integer(std::int64_t min, std::int64_t max);
Json instant();  // epoch ms from 1970 to the end of 9999
Json boolean();
Json one_of(std::initializer_list<const char*> values);
Json colour();       // "#rrggbb"
Json time_of_day();  // "HH:MM"
Json list(Json item);
Json object(const std::vector<ArgumentDoc>& fields);
Json nothing();  // null
Json nullable(Json value);
Json record(const char* name);  // one of the records in the reference's "$defs"
}  // namespace schema

ArgumentDoc required(std::string name, nlohmann::json schema, std::string meaning);
ArgumentDoc optional(std::string name, nlohmann::json schema, std::string meaning);

}  // namespace moradune::server::functions
