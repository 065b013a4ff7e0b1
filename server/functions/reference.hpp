#pragma once
// The function reference, from the registry's own definitions: the JSON that
// `moradune-server --describe-functions` prints, and docs/functions.md written from it.

#include "functions/registry.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace moradune::server::functions {

// `{"protocolVersion", "errorCodes": [{"code", "meaning"}], "$defs": {record schemas},
//   "functions": [{"name", "kind", "needsSession", "summary", "arguments", "result", "refusals"}]}`,
// the arguments and results as JSON Schema.
nlohmann::json describe_functions(const Registry& registry);

// docs/functions.md: a pure rendering of describe_functions' output.
std::string functions_markdown(const nlohmann::json& description);

}  // namespace moradune::server::functions
