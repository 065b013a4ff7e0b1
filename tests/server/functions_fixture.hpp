/*
 * Supplies two users, a fixed clock and zone, and shorthand for calling functions and reading
 * results. Everything goes through run(), which looks the function up, opens a transaction and
 * hands the handler a context; call() keeps just the value, and refusal() expects a FunctionError.
 * A test changes `now` or `zone` to affect its later calls. snapshot() and count() read the
 * database directly, outside those transactions.
 */
#pragma once
// The planner's functions, called through the registry on a real database in a temporary
// directory, each call in its own transaction as the sync service runs them.

#include "functions/domain.hpp"
#include "recurrence/local_time.hpp"
#include "storage/database.hpp"
#include "storage/statement.hpp"
#include "temp_dir.hpp"
#include "test_storage.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace moradune::server::functions::testing {

inline const std::string kAlice = "user-alice";
inline const std::string kBob = "user-bob";
inline constexpr const char* kZone = "Asia/Tokyo";
inline constexpr std::int64_t kDayMs = recurrence::kDayMs;

class FunctionsTest : public ::testing::Test {
protected:
    FunctionsTest() {
        register_domain_functions(registry_);
        for (const std::string& user : {kAlice, kBob}) {
            storage::Statement insert(db_, "INSERT INTO users (id, email, created_at) VALUES (?1, ?2, 0)");
            insert.bind(1, user).bind(2, user + "@example.com");
            insert.step();
        }
    }

    // A local time in the test zone.
    static std::int64_t at(int y, unsigned m, unsigned d, int hour = 0, int minute = 0) {
        // The time of day is passed as minutes after midnight: at(2025, 6, 10, 9) is 540 minutes
        // into 10 June in Tokyo, which is 0:00 UTC.
        return recurrence::zoned_wall_time_to_epoch(recurrence::Day{date::year{y} / date::month{m} / date::day{d}},
                                                    hour * 60 + minute, *date::locate_zone(kZone));
    }

    struct Outcome {
        Json value;
        std::set<std::string> reads;
        std::set<std::string> writes;
    };

    // One call in one transaction: committed when it returns, rolled back when it throws.
    Outcome run(const std::string& name, const Json& args, const std::string& user) {
        const FunctionDef* def = registry_.find(name);
        if (def == nullptr) throw std::logic_error("no function " + name);
        // Built anew for each call, so the clock and zone are those of the moment, and the tables
        // read and written do not carry over.
        CallContext ctx{db_, user, now, zone};
        db_.begin(storage::Database::TransactionMode::write);
        try {
            Json value = def->handler(ctx, args);
            db_.commit();
            return {std::move(value), ctx.reads, ctx.writes};
        } catch (...) {
            // Ends the transaction before the error travels on, so the next call can begin its
            // own.
            db_.rollback();
            throw;
        }
    }

    Json call(const std::string& name, const Json& args = Json::object(), const std::string& user = kAlice) {
        return run(name, args, user).value;
    }

    // The message of the refusal the call must end in.
    std::string refusal(const std::string& name, const Json& args, const std::string& user = kAlice) {
        try {
            run(name, args, user);
        } catch (const FunctionError& error) {
            return error.what();
        }
        ADD_FAILURE() << name << " " << args.dump() << " was not refused";
        return {};
    }

    // Every planner row, to show that a call changed nothing.
    std::string snapshot() {
        std::vector<std::string> rows;
        for (const char* table :
             {"tasks", "categories", "recurring_rules", "notification_preferences", "feedback", "work_spans"}) {
            storage::Statement query(db_, std::string("SELECT * FROM ") + table);
            while (query.step()) {
                std::string row = table;
                // NULL is written bare and text in quotes, so a missing value and the stored text
                // "NULL" give different rows.
                for (int column = 0; column < query.column_count(); ++column)
                    row += query.column_is_null(column) ? "|NULL" : "|'" + query.column_text(column) + "'";
                rows.push_back(std::move(row));
            }
        }
        // A SELECT without ORDER BY promises no order. Sorting makes two snapshots equal whenever
        // their rows are.
        std::sort(rows.begin(), rows.end());
        std::string all;
        for (const auto& row : rows) all += row + "\n";
        return all;
    }

    Json task(const std::string& id, const std::string& user = kAlice) { return call("tasks.get", {{"id", id}}, user); }

    std::string create_task(Json args) { return call("tasks.create", args).get<std::string>(); }

    // recurring.create's arguments for a nightly eight-hour time block from 10 June 2025.
    static Json sleep_block_args() {
        return {{"title", "Sleep"},     {"color", "#94a3b8"},           {"durationMin", 480}, {"freq", "daily"},
                {"timeOfDay", "23:00"}, {"startDate", at(2025, 6, 10)}, {"kind", "block"}};
    }

    Json list_tasks(const std::string& user = kAlice) { return call("tasks.list", Json::object(), user); }

    std::int64_t count(const std::string& sql) {
        storage::Statement query(db_, sql);
        // The row has to be fetched before its column is read, and `sql` must yield one, as SELECT
        // COUNT(*) does.
        query.step();
        return query.column_int64(0);
    }

    // The order of these members matters. Each is built from the one before, down to `db_`, which
    // refers to the open connection, and they are destroyed in reverse, so the connection closes
    // before its directory goes.
    TempDir dir_;
    moradune::testing::TestDatabase database_{dir_ / "data" / "moradune.db"};
    std::unique_ptr<storage::Database> connection_ = database_.open();
    storage::Database& db_ = *connection_;
    Registry registry_;
    std::int64_t now = at(2025, 6, 10, 9);  // a Tuesday
    std::string zone = kZone;
};

}  // namespace moradune::server::functions::testing
