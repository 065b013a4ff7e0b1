#pragma once
// The catalogue's sign-in functions: authProviders.*, desktopAuth.* and account.deleteAccount.

namespace moradune::server::functions {
class Registry;
}

namespace moradune::server::auth {

class AuthService;

void register_auth_functions(functions::Registry& registry, AuthService& service);

}  // namespace moradune::server::auth
