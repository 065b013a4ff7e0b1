#include "sync/sync_session.hpp"

#include "log/log.hpp"
#include "sync/protocol.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>

namespace moradune::server::sync {
namespace {

namespace beast = boost::beast;
namespace net = boost::asio;
namespace websocket = boost::beast::websocket;

constexpr std::size_t kReadChunk = 64 * 1024;
// A client that stops reading while its answers pile up is dropped; it reconnects and
// resubscribes.
constexpr std::size_t kMaxOutboxBytes = 64 * 1024 * 1024;

}  // namespace

SyncSession::SyncSession(beast::tcp_stream&& stream, SyncService& service, std::shared_ptr<void> ticket,
                         std::chrono::steady_clock::duration sign_in_timeout)
    : ws_(std::move(stream)),
      service_(service),
      ticket_(std::move(ticket)),
      sign_in_timeout_(sign_in_timeout),
      sign_in_deadline_(ws_.get_executor()) {}

SyncSession::~SyncSession() {
    if (connection_) service_.close(*connection_);
}

void SyncSession::start(UpgradeRequest request) {
    // The HTTP session's timeout ends here; the WebSocket keeps its own, with pings.
    beast::get_lowest_layer(ws_).expires_never();
    // A transition and the result behind it go out as two small writes; waiting for the
    // first one's acknowledgement would hold the second back by the peer's delayed ACK.
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().set_option(net::ip::tcp::no_delay(true), ignored);
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(0);  // the limit is kept while reading, so an oversized message fails alone
    ws_.auto_fragment(false);
    auto self = shared_from_this();
    std::weak_ptr<SyncSession> weak = self;
    connection_ = service_.open(Outlet{
        [weak](std::function<void()> work) {
            if (auto session = weak.lock())
                net::post(session->ws_.get_executor(), [session, work = std::move(work)] { work(); });
        },
        [weak](std::vector<std::string> messages) {
            if (auto session = weak.lock()) session->send(std::move(messages));
        },
    });
    sign_in_deadline_.expires_after(sign_in_timeout_);
    sign_in_deadline_.async_wait(beast::bind_front_handler(&SyncSession::on_sign_in_deadline, self));
    ws_.async_accept(request, beast::bind_front_handler(&SyncSession::on_accept, std::move(self)));
}

// An idle socket that nobody signed in on would otherwise be kept as long as it answers pings.
void SyncSession::on_sign_in_deadline(beast::error_code error) {
    if (error || service_.engaged(*connection_)) return;
    log::debug("closing a sync socket that did not sign in");
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(net::ip::tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
}

void SyncSession::on_accept(beast::error_code error) {
    if (error) {
        log::debug("sync upgrade failed: " + error.message());
        sign_in_deadline_.cancel();
        return;
    }
    read();
}

void SyncSession::read() {
    ws_.async_read_some(buffer_, kReadChunk, beast::bind_front_handler(&SyncSession::on_read, shared_from_this()));
}

void SyncSession::on_read(beast::error_code error, std::size_t) {
    // Closed, timed out or broken: the session ends with its last handler, and the sign-in
    // deadline must not keep it (its subscriptions, its connection slot) until it fires.
    if (error) {
        sign_in_deadline_.cancel();
        return;
    }
    if (discarding_ || buffer_.size() > protocol::kMaxMessageBytes) {
        discarding_ = true;
        buffer_.clear();
    }
    if (ws_.is_message_done()) {
        if (discarding_) {
            service_.refuse(*connection_,
                            functions::error_body(functions::ErrorCode::message_too_large,
                                                  "Message too large: the limit is " +
                                                      std::to_string(protocol::kMaxMessageBytes) + " bytes",
                                                  {{"limit", protocol::kMaxMessageBytes}}));
        } else if (!ws_.got_text()) {
            service_.refuse(*connection_, functions::error_body(functions::ErrorCode::invalid_message,
                                                                "Malformed message: binary messages are not accepted"));
        } else {
            const auto data = buffer_.cdata();
            service_.receive(*connection_, {static_cast<const char*>(data.data()), data.size()});
        }
        discarding_ = false;
        buffer_.clear();
        buffer_.shrink_to_fit();  // an idle connection keeps no large buffer
    }
    read();
}

void SyncSession::send(std::vector<std::string> messages) {
    for (auto& message : messages) {
        outbox_bytes_ += message.size();
        outbox_.push_back(std::move(message));
    }
    if (outbox_bytes_ > kMaxOutboxBytes) {
        log::warn("dropping a sync client that does not read its answers");
        beast::get_lowest_layer(ws_).socket().close();
        outbox_.clear();
        outbox_bytes_ = 0;
        return;
    }
    if (!writing_) write_next();
}

void SyncSession::write_next() {
    if (outbox_.empty()) return;
    writing_ = true;
    ws_.text(true);
    ws_.async_write(net::buffer(outbox_.front()),
                    beast::bind_front_handler(&SyncSession::on_write, shared_from_this()));
}

void SyncSession::on_write(beast::error_code error, std::size_t) {
    writing_ = false;
    if (error) return;
    outbox_bytes_ -= outbox_.front().size();
    outbox_.pop_front();
    write_next();
}

}  // namespace moradune::server::sync
