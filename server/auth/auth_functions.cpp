#include "auth/auth_functions.hpp"

#include "auth/auth_service.hpp"
#include "auth/encoding.hpp"
#include "auth/store.hpp"
#include "functions/registry.hpp"

namespace moradune::server::auth {
namespace {

using functions::Args;
using functions::CallContext;
using functions::Json;
using functions::Kind;

std::string challenge_argument(const Json& args) {
    const Args read(args, {"challenge"});
    auto challenge = read.string("challenge");
    if (!is_challenge(challenge))
        throw functions::FunctionError(functions::ErrorCode::invalid_argument, "challenge must be 43 base64url characters",
                                       {{"argument", "challenge"}, {"problem", "notAllowed"}});
    return challenge;
}

}  // namespace

void register_auth_functions(functions::Registry& registry, AuthService& service) {
    registry.add({"authProviders.list", Kind::query, false, [&service](CallContext&, const Json& args) {
                      Args(args, {});
                      return Json{{"google", service.offers("google")}, {"apple", service.offers("apple")}};
                  }});

    registry.add({"authProviders.linked", Kind::query, true, [](CallContext& ctx, const Json& args) {
                      Args(args, {});
                      ctx.read("auth_identities");
                      ctx.read("auth_credentials");
                      return Json(linked_methods(ctx.db, ctx.user()));
                  }});

    registry.add({"desktopAuth.getOtt", Kind::query, false, [](CallContext& ctx, const Json& args) {
                      const auto challenge = challenge_argument(args);
                      ctx.read("auth_challenges");
                      const auto token = one_time_token_for(ctx.db, challenge, ctx.now_ms);
                      return token ? Json(*token) : Json(nullptr);
                  }});

    registry.add({"desktopAuth.consume", Kind::mutation, false, [](CallContext& ctx, const Json& args) {
                      const auto challenge = challenge_argument(args);
                      consume_challenge(ctx.db, challenge);
                      ctx.wrote("auth_challenges");
                      return Json(nullptr);
                  }});

    registry.add({"account.deleteAccount", Kind::action, true, [&service](CallContext& ctx, const Json& args) {
                      Args(args, {});
                      service.delete_account(ctx.user());
                      return Json(nullptr);
                  }});
}

}  // namespace moradune::server::auth
