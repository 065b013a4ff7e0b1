#pragma once
// Whether a database file is still the one that was opened: a file deleted or replaced
// under a running service would take every later write with it, and one that turned
// read-only would refuse them half-way. Checked with one stat, on every write and by /healthz.

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>

namespace moradune::server::storage {

class FileIdentity {
public:
    // Notes the file's device and inode now. `log_changes`: the first fault, and the end of
    // it, are logged (once, however often it is checked).
    explicit FileIdentity(std::filesystem::path file, bool log_changes = false);

    struct Fault {
        const char* kind;  // "deleted", "replaced", "readOnly"
        std::string
            message;  // "the database file ... was deleted" (... "was replaced by another file", "is read-only")
    };
    // None while all is well.
    std::optional<Fault> fault() const;

private:
    std::filesystem::path file_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    bool log_changes_;
    mutable std::atomic<bool> reported_{false};
};

}  // namespace moradune::server::storage
