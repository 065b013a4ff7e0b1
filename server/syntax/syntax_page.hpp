#pragma once
// The quick-add syntax page, made from the table of examples that the parser's own tests
// read, so that the page and the parser cannot disagree. Pure functions; no script.

#include <nlohmann/json.hpp>
#include <string>

namespace moradune::server::syntax {

// The page for a table of the examples file's shape ({now, weekStart, heading, paragraphs,
// sections: [{heading, paragraphs, examples: [{line, title, start?, allDay?, durationMin?,
// categoryName?, weekStart?, note?}]}]}). Throws std::invalid_argument naming what is wrong.
std::string render_syntax_page(const nlohmann::json& table);

// The page for the table built into the program, rendered once.
const std::string& syntax_page();

// Its Content-Security-Policy: nothing but its own inline stylesheet.
const std::string& syntax_page_security_policy();

}  // namespace moradune::server::syntax
