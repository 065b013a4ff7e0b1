#pragma once
// Calls to Google's token endpoint and the Calendar API v3 over the checked HTTP client.
// Blocking: run from actions only, never while holding the database lock.

#include "google/calendar_json.hpp"
#include "google/oauth.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace moradune::server::google {

struct Endpoints {
    std::string auth_base = "https://accounts.google.com";     // consent page
    std::string token_base = "https://oauth2.googleapis.com";  // /token, /revoke
    std::string api_base = "https://www.googleapis.com";       // /calendar/v3/...
    bool operator==(const Endpoints&) const = default;
};

// The access token was refused (401): refresh it and try once more.
class AccessExpired : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Google or the way to it failed; the message says how and is fit to show.
class CalendarApiError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class GoogleApi {
public:
    GoogleApi(Endpoints endpoints, std::string client_id, std::string client_secret,
              std::chrono::milliseconds timeout = std::chrono::seconds(15));

    const Endpoints& endpoints() const { return endpoints_; }
    const std::string& client_id() const { return client_id_; }

    TokenGrant exchange_code(const std::string& code, const std::string& verifier, const std::string& redirect_uri,
                             std::int64_t now_ms) const;
    TokenGrant refresh(const std::string& refresh_token, std::int64_t now_ms) const;
    // Best effort: false when Google could not be told.
    bool revoke(const std::string& token) const noexcept;

    std::vector<CalendarEntry> calendar_list(const std::string& access_token) const;
    std::map<std::string, std::string> event_colors(const std::string& access_token) const;
    std::vector<Json> events(const std::string& access_token, const CalendarLook& look, std::int64_t time_min,
                             std::int64_t time_max, const std::map<std::string, std::string>& colors) const;

private:
    std::string get(const std::string& url, const std::string& access_token) const;
    TokenGrant token_call(const std::string& form, std::int64_t now_ms) const;

    Endpoints endpoints_;
    std::string client_id_;
    std::string client_secret_;
    std::chrono::milliseconds timeout_;
};

}  // namespace moradune::server::google
