// The "/connect-desktop" pages: a browser signs in (e-mail and password, or a provider), then
// completes the desktop program's challenge, which turns it into a one-time token.

#include "auth/auth_service.hpp"
#include "auth/confirmation_code.hpp"
#include "auth/cookies.hpp"
#include "auth/passwords.hpp"
#include "auth/request_parts.hpp"
#include "auth/responses.hpp"
#include "auth/throttle.hpp"
#include "log/log.hpp"
#include "storage/database.hpp"
#include "storage/ids.hpp"
#include "sync/database_access.hpp"

namespace moradune::server::auth {
namespace {

using http::beast_http::field;
using http::beast_http::verb;

// A sign-in form or a provider round trip left open longer than this loses its mark: the form is
// then refused as expired, and the callback reports a lost flow.
constexpr std::int64_t kBrowserMarkLifetimeSeconds = 24 * 60 * 60;

const std::string kPageExpired = "ページの有効期限が切れました。もう一度お試しください。";
const std::string kThrottled = "ログインの試行が多すぎます。しばらく待ってからもう一度お試しください。";
const std::string kWrongPassword = "メールアドレスかパスワードが違います。";
const std::string kEmailTaken = "このメールアドレスはすでに登録されています。「ログイン」を押してください。";
const std::string kBadEmail = "メールアドレスの形が正しくありません。";
const std::string kWrongCode = "コードが違います。Moradune のアプリに表示されているコードを入力してください。";
const std::string kCodeEnded =
    "違うコードが何度も入力されたため、このログインを終了しました。"
    "Moradune のアプリからもう一度ログインを始めてください。";
const std::string kFlowLost = "ログインの手続きが見つからないか、期限が切れました。もう一度お試しください。";
const std::string kPasswordAccount =
    "このメールアドレスは、メールアドレスとパスワードのアカウントで使われています。"
    "メールアドレスとパスワードでログインしてください。";

// A refusal of a sign-in, shown on the page as it stands.
class SignInRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The form token is computed from the cookie, so it needs no storage and the page never shows the
// cookie's value. The different labels keep the two kinds of token apart.
std::string browser_csrf(const std::string& mark) { return secret_digest(mark, "moradune csrf browser"); }
// Tied to one session: a confirm page left open from before a new sign-in no longer matches and is
// refused with 403.
std::string session_csrf(const std::string& token) { return secret_digest(token, "moradune csrf session"); }

StringResponse bad_link(const http::Request& request) {
    return html_response(
        request, 400,
        render_message("ログインを始められません",
                       "このリンクは正しくありません。Moradune のアプリからもう一度ログインを始めてください。", false));
}

StringResponse used_link(const http::Request& request) {
    return html_response(request, 410,
                         render_message("このリンクは使えません",
                                        "このログインのリンクは、すでに使われたか期限が切れています。"
                                        "Moradune のアプリからもう一度ログインを始めてください。",
                                        false));
}

std::optional<FormFields> form_body(const http::Request& request) {
    // Compared as a prefix, since the header may go on with a charset. A missing or different type
    // gives no form, which the handlers answer with bad_link.
    const auto type = header_of(request, field::content_type).value_or("");
    if (!type.starts_with("application/x-www-form-urlencoded")) return std::nullopt;
    return parse_form(request.body());
}

// A missing field reads as an empty one, so the handlers test for empty text and a form without a
// token fails the comparison like one with a wrong token.
std::string field_of(const FormFields& fields, std::string_view name) {
    const auto found = fields.find(name);
    return found == fields.end() ? std::string() : found->second;
}

// Everything but "apple" becomes Google. That holds because flow_from lets no third provider
// through, and saved provider flows take their provider from such a flow.
const char* provider_label(const std::string& id) { return id == "apple" ? "Apple" : "Google"; }

}  // namespace

// Decided from method and path alone, before cookies or the database are looked at. The path has
// to stay the same as the one connect() routes to connect_password; a GET there is answered with
// 405 and hashes nothing.
bool AuthService::checks_password(const http::Request& request) {
    return request.method() == verb::post && path_of(request.target()) == "/connect-desktop/password";
}

http::Response AuthService::too_busy(const http::Request& request) {
    auto answer = html_response(
        request, 503,
        render_message("混み合っています", "ただいまログインが混み合っています。少し待ってからもう一度お試しください。",
                       false));
    answer.set(field::retry_after, "5");
    return answer;
}

// The gate for what a request says about its flow: the pages and redirects below repeat these two
// values, so a malformed challenge or an unknown provider ends here. An empty provider is allowed
// and means that the link named none.
std::optional<AuthService::Flow> AuthService::flow_from(const FormFields& fields) {
    Flow flow{field_of(fields, "challenge"), field_of(fields, "provider")};
    if (!is_challenge(flow.challenge)) return std::nullopt;
    if (!flow.provider.empty() && flow.provider != "google" && flow.provider != "apple") return std::nullopt;
    return flow;
}

// The page that the handlers redirect to whenever the browser should start over or go on.
// connect_page then decides from the session whether to show the sign-in form or the confirmation.
std::string AuthService::page_address(const Flow& flow) {
    std::string address = "/connect-desktop?challenge=" + percent_encode(flow.challenge);
    if (!flow.provider.empty()) address += "&provider=" + percent_encode(flow.provider);
    return address;
}

std::vector<ProviderButton> AuthService::provider_buttons(const Flow& flow) const {
    std::vector<ProviderButton> buttons;
    for (const std::string id : {"google", "apple"}) {
        // Both providers are listed whatever the configuration; one that is not configured keeps
        // an empty start_url.
        ProviderButton button{id, provider_label(id), offers(id), {}};
        if (button.configured) {
            button.start_url = "/connect-desktop/start?challenge=" + percent_encode(flow.challenge) +
                               "&provider=" + percent_encode(id);
        }
        buttons.push_back(std::move(button));
    }
    return buttons;
}

AuthService::Answer AuthService::connect(const http::Request& request, const Caller& caller, std::string_view path) {
    const auto method = request.method();
    // Binds a path to its single method, so a wrong method gets a 405 that names the right one.
    // The callback takes two methods and is therefore handled by itself.
    const auto only = [&](verb allowed, auto handler) -> Answer {
        if (method != allowed) return method_not_allowed(request, allowed == verb::get ? "GET" : "POST");
        return (this->*handler)(request, caller);
    };
    if (path == "/connect-desktop") return only(verb::get, &AuthService::connect_page);
    if (path == "/connect-desktop/password") return only(verb::post, &AuthService::connect_password);
    if (path == "/connect-desktop/start") return only(verb::get, &AuthService::connect_start);
    if (path == "/connect-desktop/confirm") return only(verb::post, &AuthService::connect_confirm);
    if (path == "/connect-desktop/switch-account") return only(verb::post, &AuthService::connect_switch);
    if (path == "/connect-desktop/callback") {
        if (method != verb::get && method != verb::post) return method_not_allowed(request, "GET, POST");
        return connect_callback(request, caller);
    }
    // Another method on this path falls through to the 404 below.
    if (path == "/connect-desktop/done" && method == verb::get) {
        return html_response(
            request, 200,
            render_message("ログインしました", "Moradune のアプリに戻ってください。このページは閉じてかまいません。",
                           true));
    }
    return html_response(request, 404, render_message("ページが見つかりません", "アドレスを確かめてください。", false));
}

StringResponse AuthService::sign_in_page(const http::Request& request, const Caller& caller, const Flow& flow,
                                         unsigned status, std::optional<std::string> error, const std::string& email) {
    // The form token and the cookie must come from the same mark. A browser without one gets a new
    // mark here, also on an error page, so the form it is shown works on the next try.
    const auto mark = caller.browser.value_or(storage::random_token(32));
    const SignInView view{flow.challenge,         flow.provider, browser_csrf(mark),
                          provider_buttons(flow), email,         std::move(error)};
    auto answer = html_response(request, status, render_sign_in(view));
    // An existing mark is left alone; replacing it would spoil forms open in other tabs and a
    // provider sign-in under way.
    if (!caller.browser) {
        add_cookie(answer, set_cookie({kBrowserCookie, mark, kBrowserMarkLifetimeSeconds, !caller.loopback}, now_ms()));
    }
    return answer;
}

StringResponse AuthService::after_completion(const http::Request& request, bool completed) {
    if (!completed) return used_link(request);
    // 303 turns the form post into a GET, so reloading the last page does not send the code again.
    return redirect(request, 303, "/connect-desktop/done");
}

// Entry point of the flow, and the place it returns to after each sign-in. It completes nothing
// itself: it checks that the challenge is still open and picks the page to show.
AuthService::Answer AuthService::connect_page(const http::Request& request, const Caller& caller) {
    const auto query = query_of(request.target());
    const auto flow = query ? flow_from(*query) : std::nullopt;
    if (!flow) return bad_link(request);
    const auto now = now_ms();
    // Runs on each visit, so old records are purged along the way and the challenge's state is
    // current. A challenge that is not open gets the 410 page, even in a signed-in browser.
    const auto state = data_.write(std::nullopt, {}, [&](storage::Database& db) {
        purge_now_and_then(db, now);
        return note_challenge(db, flow->challenge, now);
    });
    if (state != ChallengeState::open) return used_link(request);

    // A browser that is signed in already is asked first: the link may come from someone else.
    if (const auto user = session_user(caller)) return confirm_page(request, caller, *flow, *user, 200, std::nullopt);
    return sign_in_page(request, caller, *flow, 200, std::nullopt);
}

// Signs in or signs up in two database steps with the slow hashing between them. The first step
// checks the link and the limits and counts the attempt; the second creates the account if needed
// and opens the session. The challenge stays uncompleted: the redirect leads to the confirmation.
AuthService::Answer AuthService::connect_password(const http::Request& request, const Caller& caller) {
    const auto form = form_body(request);
    const auto flow = form ? flow_from(*form) : std::nullopt;
    if (!flow) return bad_link(request);
    const auto typed_email = field_of(*form, "email");
    // Checked before the other fields are judged and before an attempt is counted, so a post from
    // a foreign page cannot use up someone's attempts. The answer is a usable form that keeps the
    // typed address.
    if (!origin_allowed(request, caller.host, OriginRule::own_only) || !caller.browser ||
        !constant_time_equal(field_of(*form, "csrf"), browser_csrf(*caller.browser))) {
        return sign_in_page(request, caller, *flow, 403, kPageExpired, typed_email);
    }
    const auto mode = field_of(*form, "mode");
    const auto email = normalized_email(typed_email);
    const auto password = field_of(*form, "password");
    if (mode != "sign-in" && mode != "sign-up") return sign_in_page(request, caller, *flow, 400, kPageExpired);
    if (!email) return sign_in_page(request, caller, *flow, 400, kBadEmail, typed_email);
    if (mode == "sign-up") {
        if (auto problem = password_problem(password)) {
            return sign_in_page(request, caller, *flow, 400, problem, *email);
        }
    } else if (password.empty() || password.size() > kMaxPasswordBytes) {
        // On sign-in, a password that is empty or too long gets the same answer as a wrong one,
        // but is neither hashed nor counted.
        return sign_in_page(request, caller, *flow, 401, kWrongPassword, *email);
    }

    // Counters at different widths: the account from anywhere, the account from this address, and
    // the address for all accounts. Sign-ups have their own two, per address and in total.
    const auto account = account_key(*email);
    const auto pair = pair_key(*email, caller.peer);
    const auto address = address_key(caller.peer);
    const auto sign_ups_here = sign_up_key(caller.peer);
    const auto sign_ups = sign_up_total_key();
    const auto now = now_ms();
    struct Known {
        bool open = false;
        bool throttled = false;
        std::optional<std::string> user_id;
        std::optional<std::string> password_hash;
    };
    const bool signing_in = mode == "sign-in";
    // An attempt is counted as a failure before its check and taken back when it succeeds, and
    // the counts are held meanwhile, so that attempts running at the same time cannot slip past
    // the limit together.
    const auto known = data_.write(std::nullopt, {}, [&](storage::Database& db) {
        Known result;
        // A spent or expired link signs nobody in.
        result.open = note_challenge(db, flow->challenge, now) == ChallengeState::open;
        if (!result.open) return result;
        // Sign-in and sign-up count against different keys and share the address key. All are held
        // before the first one is read.
        const auto counted =
            signing_in ? std::vector{account, pair, address} : std::vector{sign_ups_here, sign_ups, address};
        for (const auto& key : counted) hold_attempts(db, key, now);
        if (signing_in) {
            // The owner's own devices are not slowed down by failures elsewhere.
            const bool own_device = caller.device && is_known_device(db, *email, *caller.device, now);
            // A known device skips the slowdown of the account only. The limits for the pair and
            // for the address still apply to it.
            result.throttled = is_throttled(load_attempts(db, pair), kPairRule, now) ||
                               (!own_device && slowdown_wait_ms(load_attempts(db, account), kAccountRule, now) > 0);
        } else {
            result.throttled = is_throttled(load_attempts(db, sign_ups_here), kSignUpAddressRule, now) ||
                               is_throttled(load_attempts(db, sign_ups), kSignUpTotalRule, now);
        }
        result.throttled = result.throttled || is_throttled(load_attempts(db, address), kAddressRule, now);
        // Leaves before record_failure, so an attempt refused here does not add to the counts.
        if (result.throttled) return result;
        if (const auto user = find_user_by_email(db, *email)) {
            result.user_id = user->id;
            result.password_hash = password_hash_of(db, user->id);
        }
        if (signing_in) {
            record_failure(db, account, kAccountRule.window_ms, now);
            record_failure(db, pair, kPairRule.window_ms, now);
        } else {
            record_failure(db, sign_ups_here, kSignUpAddressRule.window_ms, now);
            record_failure(db, sign_ups, kSignUpTotalRule.window_ms, now);
        }
        // A sign-up counts towards the address limit only when the e-mail is already registered.
        // That slows down trying out which addresses have accounts without charging ordinary
        // sign-ups to it.
        if (signing_in || result.user_id) record_failure(db, address, kAddressRule.window_ms, now);
        return result;
    });
    if (!known.open) return used_link(request);
    if (known.throttled) return sign_in_page(request, caller, *flow, 429, kThrottled, *email);

    std::optional<std::string> user_id;
    std::string hash;
    if (signing_in) {
        // The hash check runs outside the database lock: it takes a while by design.
        const bool matches = known.password_hash ? password_matches(*known.password_hash, password)
                                                 : (spend_password_check(password), false);
        // An unknown address, an account without a password and a wrong password all end here with
        // the same status and text. The failures recorded above stay.
        if (!matches) return sign_in_page(request, caller, *flow, 401, kWrongPassword, *email);
        user_id = known.user_id;
    } else {
        // Answered before hashing, since the result would not be used.
        if (known.user_id) return sign_in_page(request, caller, *flow, 409, kEmailTaken, *email);
        hash = hash_password(password);
    }

    struct Outcome {
        // Reported as a value so that the lambda can end normally and the page is built outside
        // the database call.
        bool taken = false;
        NewSession session;
    };
    const auto device = caller.device.value_or(storage::random_token(32));
    const auto outcome = data_.write(std::nullopt, {"auth_sessions"}, [&](storage::Database& db) {
        Outcome result;
        // Empty only for a sign-up; a sign-in has it from the first step.
        if (!user_id) {
            // Someone may have taken the address while the password was being hashed.
            if (find_user_by_email(db, *email)) {
                result.taken = true;
                return result;
            }
            user_id = create_user(db, UserRow{{}, *email, {}, {}}, now);
            set_password_hash(db, *user_id, hash, now);
        }
        // Success takes back just this attempt from the account and the address, but clears the
        // pair. With three earlier failures on the account, the attempt made it four and success
        // returns it to three. Sign-up counts are not taken back, so successful sign-ups use up
        // their limits too.
        if (signing_in) {
            clear_attempts(db, pair);
            withdraw_failure(db, account);
            withdraw_failure(db, address);
        }
        remember_device(db, *email, device, now);
        // The browser's cookie is about to be replaced; without this the earlier session would
        // stay open with no browser holding it.
        if (caller.session) end_session(db, *caller.session);
        result.session = create_session(db, *user_id, now);
        return result;
    });
    if (outcome.taken) return sign_in_page(request, caller, *flow, 409, kEmailTaken, *email);
    // The browser is signed in now; the challenge waits for the program's code on the next page.
    auto answer = redirect(request, 303, page_address(*flow));
    // The lifetime is kept in milliseconds, while a cookie's age is given in seconds.
    add_cookie(answer, session_cookie(outcome.session.token, kSessionLifetimeMs / 1000, caller));
    if (!caller.device) {
        add_cookie(answer, set_cookie({kDeviceCookie, device, kDeviceCookieLifetimeSeconds, !caller.loopback}, now));
    }
    return answer;
}

// Sends the browser to the provider. What the callback will need is saved under a random state
// first, because the provider's answer brings back little more than that state and a code.
AuthService::Answer AuthService::connect_start(const http::Request& request, const Caller& caller) {
    const auto query = query_of(request.target());
    const auto flow = query ? flow_from(*query) : std::nullopt;
    // The provider is optional in a flow but required here.
    if (!flow || flow->provider.empty()) return bad_link(request);
    const auto provider = providers_.find(flow->provider);
    if (provider == providers_.end()) {
        return sign_in_page(
            request, caller, *flow, 404,
            std::string(provider_label(flow->provider)) + "でのログインは、このサーバーでは設定されていません。");
    }
    // The provider's answer must come back to this browser; the connect page gives it its mark.
    if (!caller.browser) return redirect(request, 302, page_address(*flow));

    // Fetched before anything is saved, so an unreachable provider leaves no pending flow behind.
    ProviderMetadata metadata;
    try {
        metadata = provider->second->metadata();
    } catch (const ProviderError& error) {
        log::warn(flow->provider + " sign-in unavailable: " + error.what());
        return sign_in_page(request, caller, *flow, 502,
                            std::string(provider_label(flow->provider)) +
                                "に接続できませんでした。しばらくしてからもう一度お試しください。");
    }
    // In order: the state that finds the saved flow again, the nonce, the code verifier and the
    // redirect address. connect_callback rebuilds the same four in the same order.
    const AuthorizationRequest authorization{storage::random_token(32), storage::random_token(32),
                                             storage::random_token(48), caller.origin + "/connect-desktop/callback"};
    // Of the browser's mark only a digest is stored. connect_callback computes it again with the
    // same label, so the two texts must stay alike.
    const ProviderFlow saved{flow->provider,
                             flow->challenge,
                             secret_digest(*caller.browser, "moradune browser"),
                             authorization.nonce,
                             authorization.code_verifier,
                             authorization.redirect_uri};
    const auto now = now_ms();
    data_.write(std::nullopt, {},
                [&](storage::Database& db) { save_provider_flow(db, authorization.state, saved, now); });
    return redirect(request, 302, authorization_url(metadata, provider->second->config(), authorization));
}

// Finishes a provider sign-in: finds the saved flow by its state, checks that this browser started
// it, has the provider confirm the code, finds or makes the account and opens a session. Challenge
// and provider come from the saved flow, not from the address.
AuthService::Answer AuthService::connect_callback(const http::Request& request, const Caller& caller) {
    if (request.method() == verb::post) {
        // Apple posts its answer from its own site, and SameSite cookies stay behind on such a
        // post; a redirect to the same address as a plain navigation brings them along.
        const auto form = form_body(request);
        if (!form) return bad_link(request);
        std::string address = "/connect-desktop/callback";
        char separator = '?';
        // Only these three fields are carried over, and empty ones are left out: code "a" and
        // state "b" give "/connect-desktop/callback?code=a&state=b". The resulting GET runs the
        // rest of this method.
        for (const auto* name : {"code", "state", "error"}) {
            if (const auto value = field_of(*form, name); !value.empty()) {
                address += separator + std::string(name) + "=" + percent_encode(value);
                separator = '&';
            }
        }
        return redirect(request, 303, address);
    }

    const auto query = query_of(request.target());
    const auto state = query ? field_of(*query, "state") : std::string();
    // The state comes from the address, so its length is bounded before it is used for a lookup.
    if (state.empty() || state.size() > 256) return bad_link(request);
    const auto now = now_ms();
    const auto saved =
        data_.write(std::nullopt, {}, [&](storage::Database& db) { return take_provider_flow(db, state, now); });
    // An answer opened in another browser stops here. Without the comparison, a callback address
    // passed on to someone would sign that person's browser in to the sender's account.
    if (!saved || !caller.browser ||
        !constant_time_equal(saved->browser_digest, secret_digest(*caller.browser, "moradune browser"))) {
        return html_response(request, 400, render_message("ログインを続けられません", kFlowLost, false));
    }
    const Flow flow{saved->challenge, saved->provider};
    const auto provider = providers_.find(saved->provider);
    const auto label = std::string(provider_label(saved->provider));
    const auto code = field_of(*query, "code");
    // The user may have cancelled at the provider, which reports an error instead of a code. The
    // provider is looked up anew, since the saved flow may name one that is no longer configured.
    if (provider == providers_.end() || code.empty() || query->count("error") != 0) {
        return sign_in_page(request, caller, flow, 400,
                            label + "でのログインが完了しませんでした。もう一度お試しください。");
    }

    std::string user_id;
    try {
        const AuthorizationRequest authorization{state, saved->nonce, saved->code_verifier, saved->redirect_uri};
        // Runs outside any database call. A ProviderError from it becomes a 401 with a general
        // text, and its details go to the log alone.
        const auto claims = provider->second->finish(code, authorization, now);
        user_id = resolve_provider_user(provider->second->config(), claims);
    } catch (const ProviderError& error) {
        log::warn(saved->provider + " sign-in refused: " + error.what());
        return sign_in_page(request, caller, flow, 401,
                            label + "でのログインを確認できませんでした。もう一度お試しください。");
    } catch (const SignInRefused& refusal) {
        return sign_in_page(request, caller, flow, 409, refusal.what());
    }

    const auto session = data_.write(std::nullopt, {"auth_sessions"}, [&](storage::Database& db) {
        if (caller.session) end_session(db, *caller.session);
        return create_session(db, user_id, now);
    });
    // A provider may sign the browser in without a word from the user, so the challenge is
    // completed only after the confirmation on our own page.
    auto answer = redirect(request, 303, page_address(flow));
    add_cookie(answer, session_cookie(session.token, kSessionLifetimeMs / 1000, caller));
    return answer;
}

// Finds the account for a provider's user: first by the linked subject, then by verified e-mail,
// else a new one. The subject comes first, so a linked user keeps the account even after changing
// the address at the provider.
std::string AuthService::resolve_provider_user(const ProviderConfig& provider, const IdTokenClaims& claims) {
    const auto now = now_ms();
    const auto linked =
        data_.leased([&](storage::Database& db) { return user_of_identity(db, provider.id, claims.subject); });
    if (linked) return *linked;

    const auto email = normalized_email(claims.email);
    // The address decides which account is joined, so one that the provider does not vouch for is
    // refused.
    if (!email || !claims.email_verified) {
        throw SignInRefused(provider.label + "から確認済みのメールアドレスを受け取れませんでした。");
    }
    const auto existing = data_.leased([&](storage::Database& db) { return find_user_by_email(db, *email); });
    // The same address at Google and at Apple is the same person; an address typed into our
    // own form was never proven, so such an account is not handed to a provider's user.
    const std::optional<std::string> owner = existing ? std::optional(existing->id) : std::nullopt;
    return data_.write(owner, {"auth_identities"}, [&](storage::Database& db) {
        // Looked up again inside the write: another callback for the same person may have linked
        // or created the account since the reads above.
        if (auto again = user_of_identity(db, provider.id, claims.subject)) return *again;
        auto user = find_user_by_email(db, *email);
        if (user && password_hash_of(db, user->id)) throw SignInRefused(kPasswordAccount);
        // An account that got this far has no password, so the new identity is linked to it. Name
        // and picture are taken from the claims only for a new account.
        const auto id = user ? user->id : create_user(db, UserRow{{}, *email, claims.name, claims.picture}, now);
        link_identity(db, provider.id, claims.subject, id, now);
        return id;
    });
}

// Both callers come here only after session_user has found a user, so the session cookie is
// dereferenced without a check.
AuthService::Answer AuthService::confirm_page(const http::Request& request, const Caller& caller, const Flow& flow,
                                              const UserRow& user, unsigned status, std::optional<std::string> error) {
    const ConfirmView view{flow.challenge, flow.provider, session_csrf(*caller.session),
                           user.email,     user.name,     std::move(error)};
    return html_response(request, status, render_confirm(view));
}

// The one place where a challenge is completed. It needs a live session, a form token made from
// that session and the code shown by the program, in that order.
AuthService::Answer AuthService::connect_confirm(const http::Request& request, const Caller& caller) {
    const auto form = form_body(request);
    const auto flow = form ? flow_from(*form) : std::nullopt;
    if (!flow) return bad_link(request);
    const auto user = session_user(caller);
    // Comes before the token check, because that token is derived from the session. The connect
    // page will then offer the sign-in form.
    if (!user) return redirect(request, 303, page_address(*flow));
    if (!origin_allowed(request, caller.host, OriginRule::own_only) ||
        !constant_time_equal(field_of(*form, "csrf"), session_csrf(*caller.session))) {
        return html_response(request, 403, render_message("ログインを続けられません", kPageExpired, false));
    }
    const auto now = now_ms();
    // Both ways out of this block return, so a wrong code never reaches complete_challenge.
    if (!confirmation_code_matches(field_of(*form, "code"), flow->challenge)) {
        // Counted like a wrong password; a few of them end the challenge for good.
        const bool ended = data_.write(std::nullopt, {"auth_challenges"}, [&](storage::Database& db) {
            // The same keys as for password attempts, so wrong codes also bring the limits of a
            // password sign-in closer.
            record_failure(db, address_key(caller.peer), kAddressRule.window_ms, now);
            record_failure(db, pair_key(user->email, caller.peer), kPairRule.window_ms, now);
            return note_wrong_code(db, flow->challenge);
        });
        if (ended) {
            return html_response(request, 410, render_message("このログインは終了しました", kCodeEnded, false));
        }
        return confirm_page(request, caller, *flow, *user, 400, kWrongCode);
    }
    // When the challenge can no longer be completed this is false, and the browser gets the page
    // for a used link.
    const bool completed = data_.write(std::nullopt, {"auth_challenges"}, [&](storage::Database& db) {
        return complete_challenge(db, flow->challenge, user->id, now);
    });
    return after_completion(request, completed);
}

// Signs the browser out and leads it back to the same flow, so another account can be used without
// a new link from the program.
AuthService::Answer AuthService::connect_switch(const http::Request& request, const Caller& caller) {
    const auto form = form_body(request);
    const auto flow = form ? flow_from(*form) : std::nullopt;
    if (!flow) return bad_link(request);
    // Without a session cookie there is nothing to end and no token to compare, so the request
    // goes straight to the redirect.
    if (caller.session) {
        if (!origin_allowed(request, caller.host, OriginRule::own_only) ||
            !constant_time_equal(field_of(*form, "csrf"), session_csrf(*caller.session))) {
            return html_response(request, 403, render_message("ログインを続けられません", kPageExpired, false));
        }
        data_.write(std::nullopt, {"auth_sessions"}, [&](storage::Database& db) { end_session(db, *caller.session); });
    }
    auto answer = redirect(request, 303, page_address(*flow));
    // An empty value with an age of 0 makes the browser drop the cookie.
    add_cookie(answer, session_cookie("", 0, caller));
    return answer;
}

}  // namespace moradune::server::auth
