/*
 * Sets WebKit's developer extras from a compile-time switch, writing the value explicitly in both
 * cases.
 */
#include "windows/developer_tools.hpp"

namespace moradune::shell {

void set_developer_tools(WebKitSettings* settings) {
#ifdef MORADUNE_TEST_HOOKS
    webkit_settings_set_enable_developer_extras(settings, TRUE);
#else
    webkit_settings_set_enable_developer_extras(settings, FALSE);
#endif
}

}  // namespace moradune::shell
