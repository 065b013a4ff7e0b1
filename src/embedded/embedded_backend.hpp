#pragma once
#include <memory>
#include <string>

namespace moradune::server {
class Server;
}

namespace moradune::shell {

// The backend library run inside the program on 127.0.0.1 when no other backend is
// configured: port 47100 or the next free one, SQLite under the data directory.
class EmbeddedBackend {
public:
    explicit EmbeddedBackend(const std::string& data_dir);
    ~EmbeddedBackend();
    EmbeddedBackend(const EmbeddedBackend&) = delete;
    EmbeddedBackend& operator=(const EmbeddedBackend&) = delete;

    // "http://127.0.0.1:PORT"
    std::string http_base() const;

private:
    std::unique_ptr<server::Server> server_;
    unsigned short port_ = 0;
};

}  // namespace moradune::shell
