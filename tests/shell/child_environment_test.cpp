/*
 * Checks that a variable set through set_for_web_process shows in this process's environment but
 * is left out of the one built for other programs, unless it was there before.
 */
#include "platform/child_environment.hpp"

#include <gtest/gtest.h>

using moradune::shell::platform::environment_for_other_programs;
using moradune::shell::platform::set_for_web_process;

TEST(ChildEnvironment, WebProcessSettingsStayOutOfOtherProgramsButTheUsersOwnPassOn) {
    g_unsetenv("MORADUNE_TEST_WEB_ONLY");
    g_setenv("MORADUNE_TEST_USERS_OWN", "mine", TRUE);
    set_for_web_process("MORADUNE_TEST_WEB_ONLY", "ours");
    set_for_web_process("MORADUNE_TEST_USERS_OWN", "ours");

    // The web process, which inherits this environment, sees both; the user's value is kept.
    EXPECT_STREQ(g_getenv("MORADUNE_TEST_WEB_ONLY"), "ours");
    EXPECT_STREQ(g_getenv("MORADUNE_TEST_USERS_OWN"), "mine");

    gchar** others = environment_for_other_programs();
    EXPECT_EQ(g_environ_getenv(others, "MORADUNE_TEST_WEB_ONLY"), nullptr);
    EXPECT_STREQ(g_environ_getenv(others, "MORADUNE_TEST_USERS_OWN"), "mine");
    // A list that came back empty would satisfy the nullptr check above too; PATH shows that the
    // ordinary variables remain.
    EXPECT_NE(g_environ_getenv(others, "PATH"), nullptr);
    g_strfreev(others);
}
