#pragma once

#include "sync/sync_service.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <deque>
#include <memory>
#include <string>

namespace moradune::server::sync {

// One /api/sync socket: completes the upgrade, reads messages within the size limit and
// hands them to the service, and writes the answers in order.
class SyncSession : public std::enable_shared_from_this<SyncSession> {
public:
    using UpgradeRequest = boost::beast::http::request<boost::beast::http::string_body>;

    // `ticket`: the connection's place among the open ones, held as long as the socket is.
    // A socket that has neither authenticated nor subscribed to a public function once
    // `sign_in_timeout` has passed is closed.
    SyncSession(boost::beast::tcp_stream&& stream, SyncService& service, std::shared_ptr<void> ticket = nullptr,
                std::chrono::steady_clock::duration sign_in_timeout = std::chrono::seconds(20));
    ~SyncSession();

    void start(UpgradeRequest request);

private:
    void on_accept(boost::beast::error_code error);
    void on_sign_in_deadline(boost::beast::error_code error);
    void read();
    void on_read(boost::beast::error_code error, std::size_t bytes);
    void send(std::vector<std::string> messages);
    void write_next();
    void on_write(boost::beast::error_code error, std::size_t bytes);

    boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
    boost::beast::flat_buffer buffer_;
    bool discarding_ = false;  // the message being read is over the limit
    std::deque<std::string> outbox_;
    std::size_t outbox_bytes_ = 0;
    bool writing_ = false;
    SyncService& service_;
    std::shared_ptr<Connection> connection_;
    std::shared_ptr<void> ticket_;
    std::chrono::steady_clock::duration sign_in_timeout_;
    boost::asio::steady_timer sign_in_deadline_;
};

}  // namespace moradune::server::sync
