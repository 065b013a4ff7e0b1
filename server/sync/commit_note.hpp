#pragma once
// What a commit tells the other instances on the same PostgreSQL: "user U reached version V,
// writing these tables, these rows of them" (or, for records of no user, only the tables),
// with the sending instance's id so that it skips its own. Pure: no I/O.

#include "sync/change_feed.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace moradune::server::sync {

struct CommitNote {
    std::string instance;
    std::optional<std::string> user_id;
    std::int64_t version = 0;
    std::set<std::string> tables;
    // Every row written of the tables named here; the receivers read the others whole.
    WrittenRows rows;
};

// PostgreSQL refuses a notification of 8000 bytes or more. The rows are left out of a note
// that would be longer than this, or that names more rows than a live list patches.
constexpr std::size_t kMaxNoteBytes = 7000;

std::string encode(const CommitNote& note);
// The encoding of `note` up to its version, which comes last: the version number and "}"
// complete it (so that the database can fill in the version it has just raised).
std::string encode_before_version(const CommitNote& note);
// None for a payload this program did not write. Rows that cannot be read are left out, so
// that the receiver reads their tables whole.
std::optional<CommitNote> decode_commit_note(std::string_view payload);

}  // namespace moradune::server::sync
