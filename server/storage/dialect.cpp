/*
 * Rewrites the service's SQL text for PostgreSQL by plain text substitution, without parsing it.
 * Both public functions hand a small rewriting function to outside_quotes, which applies it
 * between quoted stretches and copies those unchanged. Parameters and schema words are separate
 * passes, so a caller gets only the one it asks for.
 */
#include "storage/dialect.hpp"

#include <cctype>

namespace moradune::server::storage::dialect {
namespace {

bool is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// Applies `change` to every stretch of `sql` outside quotes ('text', "name"), so that words
// and question marks inside literals are never rewritten.
template <class Change>
std::string outside_quotes(std::string_view sql, Change change) {
    std::string out;
    out.reserve(sql.size() + 16);
    std::size_t start = 0;
    while (start < sql.size()) {
        const std::size_t quote = sql.find_first_of("'\"", start);
        const std::size_t end = quote == std::string_view::npos ? sql.size() : quote;
        out += change(sql.substr(start, end - start));
        if (quote == std::string_view::npos) break;
        // A doubled quote needs no special case: 'it''s' is read as two literals side by side with
        // an empty stretch between them.
        std::size_t close = sql.find(sql[quote], quote + 1);
        // A quote that is never closed runs to the end of the text, which also ends the loop.
        close = close == std::string_view::npos ? sql.size() : close + 1;
        out += sql.substr(quote, close - quote);
        start = close;
    }
    return out;
}

// Replaces whole words (case-insensitive `from`, already upper case) in plain SQL text.
std::string replace_word(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        // Both neighbours must be non-word characters, so STRICT is not found inside RESTRICT. The
        // ends of the stretch count as boundaries too.
        bool match = i + from.size() <= text.size() && (i == 0 || !is_word_char(text[i - 1])) &&
                     (i + from.size() == text.size() || !is_word_char(text[i + from.size()]));
        for (std::size_t k = 0; match && k < from.size(); ++k)
            match = std::toupper(static_cast<unsigned char>(text[i + k])) == from[k];
        // Continuing after the match in `text` means the replacement itself is never searched
        // again.
        if (match) {
            out += to;
            i += from.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

}  // namespace

std::string postgres_parameters(std::string_view sql) {
    return outside_quotes(sql, [](std::string_view plain) {
        std::string out(plain);
        // One character is swapped for another, so indexes stay valid: "id = ?1" becomes "id =
        // $1", while a question mark without a digit after it stays.
        for (std::size_t i = 0; i < out.size(); ++i)
            if (out[i] == '?' && i + 1 < out.size() && std::isdigit(static_cast<unsigned char>(out[i + 1])))
                out[i] = '$';
        return out;
    });
}

std::string postgres_schema(std::string_view migration) {
    return outside_quotes(migration, [](std::string_view plain) {
        // The two words match only with exactly one space between them.
        std::string out = replace_word(plain, "WITHOUT ROWID", "");
        out = replace_word(out, "STRICT", "");
        out = replace_word(out, "INTEGER", "BIGINT");
        out = replace_word(out, "REAL", "DOUBLE PRECISION");
        // The table options leave ") ," or ") ;" behind.
        std::string tidy;
        // ") STRICT, WITHOUT ROWID;" has become ") , ;" by now and ends up as ");". The skip
        // happens only when a semicolon follows the spaces and commas, so the comma after a
        // closing bracket within a column list survives.
        for (std::size_t i = 0; i < out.size(); ++i) {
            tidy += out[i];
            if (out[i] != ')') continue;
            std::size_t j = i + 1;
            while (j < out.size() && (out[j] == ' ' || out[j] == ',')) ++j;
            if (j < out.size() && out[j] == ';') i = j - 1;
        }
        return tidy;
    });
}

}  // namespace moradune::server::storage::dialect
