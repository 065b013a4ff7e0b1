#pragma once
// The real service on a free loopback port with a database of its own, for the sign-in tests.

#include "http/server.hpp"
#include "sync_fixture.hpp"
#include "temp_dir.hpp"
#include "test_storage.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace moradune::testing {

class AuthServiceTest : public ::testing::Test {
protected:
    // Starts the service (again); `adjust` changes its options first.
    void start(const std::function<void(server::Options&)>& adjust = {}, server::ServerExtensions extensions = {}) {
        server::Options options;
        options.listenPort = 0;
        options.databaseUrl = database.url();
        options.logLevel = server::LogLevel::error;
        if (adjust) adjust(options);
        service.reset();
        service = std::make_unique<server::Server>(options, std::move(extensions));
        port = service->start();
    }

    std::string own_origin() const { return "http://127.0.0.1:" + std::to_string(port); }

    // Waits until the desktop program's getOtt subscription answers a token.
    static std::string wait_for_token(SyncClient& desktop, std::int64_t query) {
        while (!desktop.result(query).is_string()) desktop.next_of_type("transition");
        return desktop.result(query).get<std::string>();
    }

    TempDir dir;
    TestDatabase database{dir / "data/moradune.db"};
    std::unique_ptr<server::Server> service;
    std::uint16_t port = 0;
};

}  // namespace moradune::testing
