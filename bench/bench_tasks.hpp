// What the sync benchmarks share: tasks written straight into a user's rows, for a list of
// realistic size, and the connection limits of their service.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "storage/statement.hpp"
#include "sync/database_access.hpp"
#include "sync_fixture.hpp"

namespace moradune::testing {

// Thousands of documents on one loopback address: limits set for the run, above what it opens.
constexpr int kBenchConnections = 16000;

inline void set_bench_limits(moradune::server::Options& options) {
    options.maxConnections = kBenchConnections;
    options.maxConnectionsPerAddress = kBenchConnections;
}

// An SQL expression making a fresh random record id, on either storage.
inline const char* random_id_sql(moradune::server::storage::Dialect dialect) {
    return dialect == moradune::server::storage::Dialect::sqlite ? "lower(hex(randomblob(13)))"
                                                                 : "replace(CAST(gen_random_uuid() AS TEXT), '-', '')";
}

// Half waiting in the inbox, half spread over the weeks around now (all within the task list).
inline void add_tasks(TestServer& server, const std::string& user_id, int count) {
    const auto now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    server.server().data().write(user_id, {"tasks"}, [&](moradune::server::storage::Database& db) {
        moradune::server::storage::Statement insert(
            db,
            std::string("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?2) "
                        "INSERT INTO tasks (id, user_id, title, status, scheduled_start, duration_min, inbox_order, "
                        "created_at, updated_at) SELECT ") +
                random_id_sql(db.dialect()) +
                ", ?1, 'Task number ' || i || ' with a title of ordinary length', "
                "'open', CASE WHEN i % 2 = 1 THEN ?3 + (i - ?2 / 2) * (7200000000 / ?2) END, "
                "CASE WHEN i % 2 = 1 THEN 30 END, CASE WHEN i % 2 = 0 THEN i END, ?3, ?3 FROM n");
        insert.bind(1, user_id).bind(2, static_cast<std::int64_t>(count)).bind(3, now);
        insert.step();
    });
}

inline std::vector<std::string> task_ids(TestServer& server, const std::string& user_id) {
    return server.server().data().leased([&](moradune::server::storage::Database& db) {
        moradune::server::storage::Statement rows(db, "SELECT id FROM tasks WHERE user_id = ?1 ORDER BY id");
        rows.bind(1, user_id);
        std::vector<std::string> ids;
        while (rows.step()) ids.push_back(rows.column_text(0));
        return ids;
    });
}

}  // namespace moradune::testing
