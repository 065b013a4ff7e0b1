#pragma once
// The software updater the documents use: check the signed feed over TLS, download the
// package with progress, verify it, and swap it in as the install folder. Runs on the main
// loop; verification and unpacking run on a worker thread.
#include <libsoup/soup.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "bridge/bridge.hpp"
#include "updater/feed.hpp"
#include "updater/install.hpp"
#include "updater/settings.hpp"

namespace moradune::shell::updater {

class Updater {
public:
    // ca_file: trust only this certificate authority (tests); empty: the system's.
    Updater(UpdaterSettings settings, InstallLocation location, std::string current_version,
            const std::string& ca_file);
    ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // null when nothing newer is offered, else {rid, version, currentVersion, date, body}.
    void check(Reply reply);
    // Progress events {event: "Started", data: {contentLength?}} / "Progress" {chunkLength} /
    // "Finished"; the reply comes once the new version is installed.
    using Progress = std::function<void(const Json& event)>;
    void download_and_install(uint64_t rid, Progress progress, Reply reply);

    bool from_disk_image() const;
    const UpdaterSettings& settings() const { return settings_; }

    struct Fetch;

private:
    struct Download;
    void fetch(const std::string& url, std::shared_ptr<Fetch> fetch);
    void finish_download(const std::shared_ptr<Download>& download, const std::string& error);

    UpdaterSettings settings_;
    InstallLocation location_;
    std::string current_version_;
    SoupSession* session_;
    std::set<std::shared_ptr<Fetch>> fetches_;
    uint64_t next_rid_ = 1;
    std::optional<std::pair<uint64_t, Release>> offered_;
    bool installing_ = false;
};

void register_updater_operations(Bridge& bridge, Updater& updater);

}  // namespace moradune::shell::updater
