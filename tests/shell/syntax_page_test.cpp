// The quick form's "記法を確認" in the real program: the system browser is sent to the syntax page
// of the backend the program uses (here the one inside it), and that page is there.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "connect_sign_in.hpp"
#include "desktop_session.hpp"

using namespace std::chrono_literals;
using moradune::testing::DesktopSession;
using moradune::testing::Process;
using moradune::testing::wait_in;

TEST(SyntaxPage, TheQuickFormsButtonOpensTheBackendsOwnPage) {
    DesktopSession session;
    const std::string opened = moradune::testing::register_url_recorder(session);
    Process program = session.launch();
    session.wait_loaded("quick");
    const std::string button = "document.querySelector('.quick-form__syntax')";
    wait_in(session, "quick", "!!" + button);
    const auto backend = session.eval("quick", "return window.__MORADUNE_CONFIG__.backendUrl;").get<std::string>();
    session.eval("quick", button + ".click();");

    std::string url;
    for (const auto deadline = std::chrono::steady_clock::now() + 20s;
         url.empty() && std::chrono::steady_clock::now() < deadline;) {
        std::ifstream(opened) >> url;
        if (url.empty()) std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(url, backend + "/syntax") << session.program_log();
    const auto page = moradune::testing::browse(session, {url});
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<h1>Moradune の書き方</h1>"), std::string::npos);
}
