#pragma once

#include "storage/database.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct sqlite3;

namespace moradune::server::storage {

// One prepared statement. Values only ever reach SQL through bind().
class Statement {
public:
    Statement(Database& db, std::string_view sql) : impl_(db.prepare(sql)) {}
    // On a bare SQLite connection outside the service's data (a packed read-only file).
    Statement(sqlite3* db, std::string_view sql);

    // Parameters are numbered from 1 and written "?N" in the SQL, for both storages.
    Statement& bind(int index, std::string_view text) {
        impl_->bind_text(index, text);
        return *this;
    }
    Statement& bind(int index, std::int64_t number) {
        impl_->bind_int64(index, number);
        return *this;
    }
    Statement& bind_real(int index, double number) {
        impl_->bind_real(index, number);
        return *this;
    }
    Statement& bind_null(int index) {
        impl_->bind_null(index);
        return *this;
    }

    // True while a row is available; false once the statement is done.
    bool step() { return impl_->step(); }
    void reset() { impl_->reset(); }
    // Runs the statement at once, or on PostgreSQL with the connection's next round trip (the
    // next statement that needs an answer, or the commit): a failure surfaces there. step()
    // afterwards reads its rows on PostgreSQL only.
    void execute_later() {
        if (!impl_->run_later()) impl_->step();
    }

    int column_count() const { return impl_->column_count(); }
    std::int64_t column_int64(int column) const { return impl_->column_int64(column); }
    std::string column_text(int column) const { return impl_->column_text(column); }
    double column_real(int column) const { return impl_->column_real(column); }
    bool column_is_null(int column) const { return impl_->column_is_null(column); }

private:
    std::unique_ptr<StatementImpl> impl_;
};

}  // namespace moradune::server::storage
