/*
 * Puts the sign-in functions into the registry, each with its kind, a flag, a handler and its
 * description. The flag is true exactly where the handler asks for ctx.user(). In a desktop
 * sign-in one challenge ties the calls together: desktopAuth.code turns it into the code to show,
 * desktopAuth.getOtt answers null until there is a token, and desktopAuth.consume spends it.
 * Handlers that query or change the database through ctx name the tables they touch, while account
 * deletion goes through the service, which does its own write.
 */
#include "auth/auth_functions.hpp"

#include "auth/auth_service.hpp"
#include "auth/confirmation_code.hpp"
#include "auth/encoding.hpp"
#include "auth/store.hpp"
#include "functions/registry.hpp"

namespace moradune::server::auth {
namespace {

using functions::Args;
using functions::CallContext;
using functions::Json;
using functions::Kind;

// Shared by the three desktopAuth functions, so a malformed challenge is refused in the same way
// by each, before any table is looked at. The error names the argument and the problem in its
// details as well as in its text.
std::string challenge_argument(const Json& args) {
    const Args read(args, {"challenge"});
    auto challenge = read.string("challenge");
    if (!is_challenge(challenge))
        throw functions::FunctionError(functions::ErrorCode::invalid_argument,
                                       "challenge must be 43 base64url characters",
                                       {{"argument", "challenge"}, {"problem", "notAllowed"}});
    return challenge;
}

}  // namespace

// Two of the handlers keep a reference to the service, so it has to live for as long as the
// registry can call them.
void register_auth_functions(functions::Registry& registry, AuthService& service) {
    using namespace functions::schema;
    using functions::required;
    // The length follows from the encoding: 32 bytes are 256 bits, and at 6 bits a character that
    // takes 43 characters. The pattern describes the rule to callers, while challenge_argument
    // enforces it, so the two have to agree.
    const auto challenge_doc = required("challenge", {{"type", "string"}, {"pattern", "^[A-Za-z0-9_-]{43}$"}},
                                        "the desktop program's challenge: 32 random bytes, base64url without padding");
    registry.add({"authProviders.list",
                  Kind::query,
                  false,
                  [&service](CallContext&, const Json& args) {
                      // The temporary is built for its constructor alone, with an empty list of
                      // argument names, since this function takes none.
                      Args(args, {});
                      return Json{{"google", service.offers("google")}, {"apple", service.offers("apple")}};
                  },
                  {"Which sign-in providers this server offers besides e-mail and password.",
                   {},
                   object({required("google", boolean(), "Google sign-in is configured"),
                           required("apple", boolean(), "Apple sign-in is configured")}),
                   {}}});

    registry.add({"authProviders.linked",
                  Kind::query,
                  true,
                  [](CallContext& ctx, const Json& args) {
                      Args(args, {});
                      // Both tables are named because a way to sign in can be a linked provider or
                      // a password, and a change to either can alter the answer.
                      ctx.read("auth_identities");
                      ctx.read("auth_credentials");
                      return Json(linked_methods(ctx.db, ctx.user()));
                  },
                  {"How the caller can sign in: \"google\", \"apple\", \"credential\" (e-mail and password).",
                   {},
                   functions::schema::list(one_of({"google", "apple", "credential"})),
                   {}}});

    registry.add({"desktopAuth.getOtt",
                  Kind::query,
                  false,
                  [](CallContext& ctx, const Json& args) {
                      const auto challenge = challenge_argument(args);
                      // Named before the lookup and whatever its outcome, so an answer of null
                      // depends on the table too. That matters to a program waiting for its token,
                      // since null is what it gets at first.
                      ctx.read("auth_challenges");
                      // Uses the call's own time instead of reading a clock, so expiry is judged
                      // at the moment the call was given.
                      const auto token = one_time_token_for(ctx.db, challenge, ctx.now_ms);
                      return token ? Json(*token) : Json(nullptr);
                  },
                  {"The one-time token of a completed desktop sign-in, or null until the browser completes it.",
                   {challenge_doc},
                   nullable({{"type", "string"}}),
                   {}}});

    // The code the sign-in screen shows while the browser step runs; the connect page asks for it.
    registry.add({"desktopAuth.code",
                  Kind::query,
                  false,
                  [](CallContext&, const Json& args) { return Json(confirmation_code(challenge_argument(args))); },
                  {"The code the desktop program shows while the browser signs in; the connect page asks for it "
                   "before the sign-in is handed to the program.",
                   {challenge_doc},
                   {{"type", "string"}, {"pattern", "^[A-HJ-NP-Z2-9]{4}-[A-HJ-NP-Z2-9]{4}$"}},
                   {}}});

    registry.add({"desktopAuth.consume",
                  Kind::mutation,
                  false,
                  [](CallContext& ctx, const Json& args) {
                      const auto challenge = challenge_argument(args);
                      consume_challenge(ctx.db, challenge);
                      // The same table desktopAuth.getOtt reads, so spending the token counts as a
                      // change to that query's answer.
                      ctx.wrote("auth_challenges");
                      return Json(nullptr);
                  },
                  {"Spends a desktop sign-in's one-time token once the desktop program holds its session.",
                   {challenge_doc},
                   nothing(),
                   {}}});

    registry.add({"account.deleteAccount",
                  Kind::action,
                  true,
                  [&service](CallContext& ctx, const Json& args) {
                      Args(args, {});
                      // The service opens its own write for the deletion and names the changed
                      // table there, so this handler touches neither ctx.db nor ctx.wrote. The
                      // account is the caller's own; no argument can name another.
                      service.delete_account(ctx.user());
                      return Json(nullptr);
                  },
                  {"Deletes the caller's account with every record and session; its connections lose their "
                   "authentication.",
                   {},
                   nothing(),
                   {}}});
}

}  // namespace moradune::server::auth
