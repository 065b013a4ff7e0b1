/*
 * Starts the server library on loopback with its SQLite file under data_dir, and gives out the URL
 * it listens on.
 */
#include "embedded/embedded_backend.hpp"

#include "http/server.hpp"

namespace moradune::shell {

EmbeddedBackend::EmbeddedBackend(const std::string& data_dir) {
    server::Options options;
    options.listenHost = "127.0.0.1";
    options.listenPort = server::kDefaultListenPort;
    options.databaseUrl = "sqlite:" + data_dir + "/moradune.db";
    server_ = std::make_unique<server::Server>(options);
    port_ = server_->start(server::PortChoice::next_free);
}

// Defined here because unique_ptr needs the complete server::Server type to delete it.
EmbeddedBackend::~EmbeddedBackend() = default;

std::string EmbeddedBackend::http_base() const { return server_->url(); }

}  // namespace moradune::shell
