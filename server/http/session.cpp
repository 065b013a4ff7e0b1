#include "http/session.hpp"

#include "calendars/feed_service.hpp"
#include "log/log.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <chrono>

namespace moradune::server::http {
namespace {

namespace beast = boost::beast;
namespace net = boost::asio;

constexpr auto kIdleTimeout = std::chrono::seconds(30);
constexpr auto kLingerTimeout = std::chrono::seconds(2);
constexpr std::size_t kDrainChunk = 4096;
constexpr std::uint32_t kHeaderLimit = 16 * 1024;
constexpr std::uint64_t kBodyLimit = 64 * 1024;

bool is_parse_error(const beast::error_code& error) {
    return error.category() == beast_http::make_error_code(beast_http::error::bad_method).category();
}

unsigned status_of(const Response& response) {
    return std::visit([](const auto& message) { return message.result_int(); }, response);
}

}  // namespace

HttpSession::HttpSession(net::ip::tcp::socket&& socket, const Routes& routes, std::shared_ptr<void> ticket)
    : stream_(std::move(socket)), routes_(routes), ticket_(std::move(ticket)) {
    beast::error_code error;
    const auto remote = stream_.socket().remote_endpoint(error);
    if (!error) peer_ = remote.address().to_string();
}

void HttpSession::run() {
    // Start on the connection's strand so that no handler of this session runs concurrently.
    net::dispatch(stream_.get_executor(), beast::bind_front_handler(&HttpSession::read_request, shared_from_this()));
}

void HttpSession::read_request() {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(kBodyLimit);
    stream_.expires_after(kIdleTimeout);
    beast_http::async_read(stream_, buffer_, *parser_,
                           beast::bind_front_handler(&HttpSession::on_read, shared_from_this()));
}

void HttpSession::on_read(beast::error_code error, std::size_t) {
    if (error == beast_http::error::end_of_stream) return close();
    if (error) {
        // Garbage, an oversized head or body: answer once, then hang up. Transport errors
        // and timeouts leave nobody to answer.
        if (is_parse_error(error)) {
            log::debug("refused a malformed request: " + error.message());
            return send(Routes::bad_request(11));
        }
        return;
    }

    Request request = parser_->release();
    if (auto refusal = routes_.refuse_host(request)) return send(std::move(*refusal));
    const bool upgrade = beast::websocket::is_upgrade(request);
    // The sync WebSocket takes the connection over; this session ends here.
    if (upgrade && routes_.take_over_upgrade(stream_, request, ticket_)) {
        ticket_.reset();
        return;
    }
    if (!upgrade && routes_.is_slow(request)) return respond_later(std::move(request));
    Response response = upgrade ? routes_.respond_to_upgrade(request) : routes_.respond(request, peer_);
    if (log::enabled(log::Level::debug)) {
        // The path only: query strings may carry one-time tokens, and a feed's path is its secret.
        const auto target = request.target();
        log::debug(std::string(request.method_string()) + " " +
                   calendars::masked_target(target.substr(0, target.find('?'))) + " " +
                   std::to_string(status_of(response)));
    }
    send(std::move(response));
}

// Answered on the slow lane; the answer comes back to this connection's strand.
void HttpSession::respond_later(Request request) {
    auto held = std::make_shared<Request>(std::move(request));
    auto self = shared_from_this();
    auto refusal = routes_.post_slow(*held, [self, held] {
        auto response = std::make_shared<Response>(self->routes_.respond(*held, self->peer_));
        net::post(self->stream_.get_executor(), [self, response] { self->send(std::move(*response)); });
    });
    if (refusal) send(std::move(*refusal));
}

void HttpSession::send(Response response) {
    response_ = std::make_shared<Response>(std::move(response));
    stream_.expires_after(kIdleTimeout);
    std::visit(
        [this](auto& message) {
            beast_http::async_write(
                stream_, message,
                beast::bind_front_handler(&HttpSession::on_write, shared_from_this(), message.need_eof()));
        },
        *response_);
}

void HttpSession::on_write(bool close_after, beast::error_code error, std::size_t) {
    response_.reset();
    if (error) return;
    if (close_after) return close();
    read_request();
}

// Closing with unread input makes the kernel reset the connection, which can destroy the
// answer before the client reads it; so the input is read and dropped for a moment first.
void HttpSession::close() {
    beast::error_code ignored;
    stream_.socket().shutdown(net::ip::tcp::socket::shutdown_send, ignored);
    stream_.expires_after(kLingerTimeout);
    drain();
}

void HttpSession::drain() {
    buffer_.clear();
    stream_.async_read_some(buffer_.prepare(kDrainChunk),
                            [self = shared_from_this()](beast::error_code error, std::size_t) {
                                if (!error) self->drain();
                            });
}

}  // namespace moradune::server::http
