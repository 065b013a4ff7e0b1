#pragma once
// A local stand-in for Google's OAuth and Calendar API v3 endpoints on 127.0.0.1, speaking
// their real paths and JSON: the consent page (approving its account at once with a redirect),
// the token endpoint (code with PKCE, refresh), revocation, the calendar list, events with
// paging and the colors list. Faults can be switched on: refused refreshes, expired access,
// a grant without the calendar scope, one-off 429/5xx/403 answers and calendars that are gone.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace moradune::testing {

struct StandinCalendar {
    std::string id;  // the primary calendar's id is the account's e-mail address
    std::string summary;
    std::string background_color;
    bool primary = false;
};

struct StandinEvent {
    std::string calendar_id;
    std::string id;
    std::string summary;
    std::optional<std::int64_t> start_ms, end_ms;     // timed
    std::optional<std::string> start_date, end_date;  // all-day, end exclusive
    std::optional<std::string> color_id;
    std::optional<std::string> status;
};

struct StandinAccount {
    std::vector<StandinCalendar> calendars;
    std::vector<StandinEvent> events;
};

// An account with two calendars and a few events around `now_ms`, for the desktop's browser test.
StandinAccount sample_account(std::int64_t now_ms);

class GoogleStandin {
public:
    enum class OneOff { none, rate_limited, server_error, insufficient_scope };

    GoogleStandin(std::string client_id, std::string client_secret, StandinAccount account,
                  std::string host = "127.0.0.1", std::uint16_t port = 0);
    ~GoogleStandin();
    GoogleStandin(const GoogleStandin&) = delete;
    GoogleStandin& operator=(const GoogleStandin&) = delete;

    std::string base() const;  // "http://127.0.0.1:PORT", the base of all three endpoint groups
    // Answers that many items per page of lists.
    void set_page_size(int calendars, int events);
    void set_refuse_refresh(bool refuse);        // refresh_token grants answer invalid_grant
    void set_grant_without_scope(bool without);  // tokens grant only "openid email"
    void expire_access_tokens();                 // every access token issued so far answers 401
    void fail_next_calendar_call(OneOff fault);
    void set_events(std::vector<StandinEvent> events);
    // The calendar's events answer 404, as when its owner stopped sharing it.
    void set_calendar_gone(const std::string& calendar_id);

    std::map<std::string, std::string> last_authorization() const;
    int refreshes() const;
    std::vector<std::string> revoked() const;
    int calendar_calls() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace moradune::testing
