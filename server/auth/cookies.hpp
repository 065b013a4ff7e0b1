#pragma once
// The service's cookies: reading the Cookie header and writing Set-Cookie. Pure functions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace moradune::server::auth {

// The browser's or the desktop program's session with the service.
inline constexpr std::string_view kSessionCookie = "moradune_session";
// A random mark of one browser, to which sign-in forms and provider redirects are bound.
inline constexpr std::string_view kBrowserCookie = "moradune_browser";
// A long-lived random mark of a browser that has signed in, by which an account knows its
// owner's devices.
inline constexpr std::string_view kDeviceCookie = "moradune_device";
inline constexpr std::int64_t kDeviceCookieLifetimeSeconds = 400LL * 24 * 60 * 60;

// The value of `name` in one Cookie header ("a=1; b=2"), or none.
std::optional<std::string> cookie_value(std::string_view header, std::string_view name);

struct CookieSpec {
    std::string_view name;
    std::string_view value;
    std::int64_t max_age_seconds = 0;  // 0 removes the cookie
    bool secure = true;                // false only for a loopback host, which speaks plain HTTP
};

// HttpOnly, SameSite=Lax, Path=/, with Max-Age and the matching Expires (from now_ms).
std::string set_cookie(const CookieSpec& spec, std::int64_t now_ms);

// "Thu, 01 Jan 1970 00:00:00 GMT"
std::string http_date(std::int64_t epoch_ms);

}  // namespace moradune::server::auth
