// Compiled twice, as a release build and as a build with the test hooks compile the view
// settings: the inspector is offered in the second only.
#include <gtest/gtest.h>

#include <cstdlib>

#include "desktop_session.hpp"
#include "windows/developer_tools.hpp"

using moradune::shell::set_developer_tools;

namespace {

#ifdef MORADUNE_TEST_HOOKS
constexpr bool kTestHooks = true;
#else
constexpr bool kTestHooks = false;
#endif

}  // namespace

TEST(DeveloperTools, OfferedOnlyInBuildsWithTheTestHooks) {
    // WebKit's settings read GTK's fonts, which need a display.
    moradune::testing::DesktopSession session;
    setenv("DISPLAY", session.env().at("DISPLAY").c_str(), 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    for (const bool before : {false, true}) {
        WebKitSettings* settings = webkit_settings_new();
        webkit_settings_set_enable_developer_extras(settings, before);
        set_developer_tools(settings);
        EXPECT_EQ(bool(webkit_settings_get_enable_developer_extras(settings)), kTestHooks)
            << "enabled before: " << before;
        g_object_unref(settings);
    }
}
