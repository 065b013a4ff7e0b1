#pragma once

#include "http/routes.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <memory>
#include <optional>

namespace moradune::server::http {

// One HTTP connection: reads requests one after another (keep-alive), answers each
// through the routes, and closes after a malformed or oversized request.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    // `ticket`: the connection's place among the open ones, held while it is served.
    HttpSession(boost::asio::ip::tcp::socket&& socket, const Routes& routes, std::shared_ptr<void> ticket = nullptr);

    void run();

private:
    void read_request();
    void on_read(boost::beast::error_code error, std::size_t bytes);
    void respond_later(Request request);
    void send(Response response);
    void on_write(bool close, boost::beast::error_code error, std::size_t bytes);
    void close();
    void drain();

    boost::beast::tcp_stream stream_;
    boost::beast::flat_buffer buffer_;
    std::optional<beast_http::request_parser<beast_http::string_body>> parser_;
    std::shared_ptr<Response> response_;  // alive until its write completes
    const Routes& routes_;
    std::string peer_;  // the client's IP address
    std::shared_ptr<void> ticket_;
};

}  // namespace moradune::server::http
