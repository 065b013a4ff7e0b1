/*
 * Picks one value out of a Cookie request header and builds Set-Cookie values with their HTTP
 * dates. Names and values are written as given, without encoding, so callers must pass text that
 * is already valid in a cookie, such as base64url.
 */
#include "auth/cookies.hpp"

#include <array>
#include <ctime>

namespace moradune::server::auth {
namespace {

std::string_view trim_spaces(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

// The first matching name wins and the comparison is case-sensitive. Only the first "=" splits a
// pair, so "a=x=y" gives "x=y". "a=" gives an empty string, which differs from no cookie.
std::optional<std::string> cookie_value(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        const auto end = header.find(';');
        const auto pair = trim_spaces(header.substr(0, end));
        // Advances before the checks below, so their continue cannot loop on the same pair.
        header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
        const auto equals = pair.find('=');
        if (equals == std::string_view::npos) continue;
        if (trim_spaces(pair.substr(0, equals)) != name) continue;
        auto value = trim_spaces(pair.substr(equals + 1));
        // The size test keeps a lone quote from counting as both ends.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        return std::string(value);
    }
    return std::nullopt;
}

std::string http_date(std::int64_t epoch_ms) {
    static constexpr std::array<const char*, 7> kDays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Whole seconds; the milliseconds are dropped.
    const std::time_t seconds = static_cast<std::time_t>(epoch_ms / 1000);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    std::array<char, 40> text{};
    std::snprintf(text.data(), text.size(), "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[parts.tm_wday], parts.tm_mday,
                  kMonths[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text.data();
}

std::string set_cookie(const CookieSpec& spec, std::int64_t now_ms) {
    // Zero and negative ages both become Max-Age=0 with Expires at the epoch, which makes the
    // browser drop the cookie.
    const auto max_age = spec.max_age_seconds > 0 ? spec.max_age_seconds : 0;
    const auto expires = max_age > 0 ? now_ms + max_age * 1000 : 0;
    std::string header = std::string(spec.name) + "=" + std::string(spec.value) +
                         "; Path=/; Max-Age=" + std::to_string(max_age) + "; Expires=" + http_date(expires) +
                         "; HttpOnly; SameSite=Lax";
    if (spec.secure) header += "; Secure";
    return header;
}

}  // namespace moradune::server::auth
