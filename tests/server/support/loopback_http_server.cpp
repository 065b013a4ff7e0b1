/*
 * Runs a one-thread HTTP server that accepts a connection, reads a request, answers it through the
 * supplied handler and closes. The constructor binds and listens before starting the thread, so
 * base() can report the real port at once. Connections are served strictly one after another,
 * because the next accept is armed only after the current one is finished.
 */
#include "loopback_http_server.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <thread>

namespace moradune::testing {

namespace net = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;

struct LoopbackHttpServer::Impl {
    Handler handler;
    net::io_context ioc;
    tcp::acceptor acceptor{ioc};
    std::thread thread;

    void accept() {
        acceptor.async_accept([this](boost::system::error_code error, tcp::socket socket) {
            // Returning without a new accept() leaves the context with no work, so run() ends and
            // the thread finishes.
            if (error) return;
            boost::beast::flat_buffer buffer;
            Request request;
            boost::system::error_code io;
            bhttp::read(socket, buffer, request, io);
            if (!io) {
                auto response = handler(request);
                response.keep_alive(false);
                response.prepare_payload();
                bhttp::write(socket, response, io);
            }
            socket.shutdown(tcp::socket::shutdown_both, io);
            accept();
        });
    }
};

LoopbackHttpServer::LoopbackHttpServer(Handler handler, const std::string& host, std::uint16_t port)
    : impl_(std::make_unique<Impl>()) {
    impl_->handler = std::move(handler);
    const tcp::endpoint endpoint{net::ip::make_address(host), port};
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    // Armed before the thread starts, since run() returns at once when the context has nothing
    // pending.
    impl_->accept();
    impl_->thread = std::thread([impl = impl_.get()] { impl->ioc.run(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    // The join must come before Impl is freed, because the thread uses its handler, context and
    // acceptor.
    impl_->ioc.stop();
    impl_->thread.join();
}

std::string LoopbackHttpServer::base() const {
    const auto endpoint = impl_->acceptor.local_endpoint();
    const auto address = endpoint.address().to_string();
    const auto host = endpoint.address().is_v6() ? "[" + address + "]" : address;
    return "http://" + host + ":" + std::to_string(endpoint.port());
}

LoopbackHttpServer::Response LoopbackHttpServer::json(unsigned status, const nlohmann::json& body) {
    Response response{static_cast<bhttp::status>(status), 11};
    response.set(bhttp::field::content_type, "application/json; charset=UTF-8");
    response.body() = body.dump();
    return response;
}

}  // namespace moradune::testing
