#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace moradune::server::storage {

// One prepared statement. Values only ever reach SQL through bind().
class Statement {
public:
    Statement(sqlite3* db, std::string_view sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Parameters are numbered from 1, as in SQLite.
    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, std::int64_t number);
    Statement& bind_real(int index, double number);
    Statement& bind_null(int index);

    // True while a row is available; false once the statement is done.
    bool step();
    void reset();

    std::int64_t column_int64(int column) const;
    std::string column_text(int column) const;
    double column_real(int column) const;
    bool column_is_null(int column) const;

private:
    void check(int code, std::string_view what) const;

    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace moradune::server::storage
