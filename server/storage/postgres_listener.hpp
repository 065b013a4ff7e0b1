#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace moradune::server::storage {

// LISTENs on one channel on a connection of its own, on a thread of its own, and hands every
// notification's payload to `deliver`. A lost connection is opened again (with a growing
// pause); once it listens again, `resumed` runs, since notifications sent meanwhile are gone.
class PostgresListener {
public:
    using Deliver = std::function<void(std::string_view payload)>;
    using Resumed = std::function<void()>;

    // Connects at once (throws StorageError when it cannot); `application_name` lets an
    // operator find the connection in pg_stat_activity.
    PostgresListener(std::string url, std::string channel, std::string application_name, Deliver deliver,
                     Resumed resumed);
    ~PostgresListener();
    PostgresListener(const PostgresListener&) = delete;
    PostgresListener& operator=(const PostgresListener&) = delete;

private:
    struct Connection;
    void run(Connection* first);

    std::string url_;
    std::string channel_;
    std::string application_name_;
    Deliver deliver_;
    Resumed resumed_;
    int wake_[2] = {-1, -1};  // a pipe that ends the thread's wait
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace moradune::server::storage
