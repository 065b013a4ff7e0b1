#pragma once
// An HTTP server on a loopback address for the stand-ins of outside services: one request per
// connection, answered by a handler on the server's own thread. Destroying it stops the thread
// before anything the handler uses goes away, so keep it the last member of its owner.

#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace moradune::testing {

class LoopbackHttpServer {
public:
    using Request = boost::beast::http::request<boost::beast::http::string_body>;
    using Response = boost::beast::http::response<boost::beast::http::string_body>;
    using Handler = std::function<Response(const Request&)>;

    explicit LoopbackHttpServer(Handler handler, const std::string& host = "127.0.0.1", std::uint16_t port = 0);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    // "http://127.0.0.1:PORT", without a trailing slash.
    std::string base() const;

    static Response json(unsigned status, const nlohmann::json& body);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace moradune::testing
