/*
 * Answers HTTPS requests on a loopback port from one background thread, using certificates made
 * afresh for each instance. The constructor creates them in a temporary directory, loads them,
 * starts listening and only then starts the thread, so a client can connect as soon as it returns.
 * The thread takes one connection at a time through handshake, request, handler and answer, so an
 * endless answer holds up the next client. The destructor raises the stop flag, wakes the thread
 * and joins it before it removes the directory.
 */
#include "https_standin.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string_view>
#include <stdexcept>
#include <thread>

namespace moradune::testing {
namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;

// Output is discarded, so the exception names only the command that failed.
void run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

}  // namespace

struct HttpsStandin::Impl {
    Handler handler;
    std::filesystem::path dir;
    std::filesystem::path ca;
    // Declared before the acceptor, which is built on it and has to be destroyed first.
    net::io_context ioc;
    ssl::context context{ssl::context::tls_server};
    tcp::acceptor acceptor{ioc};
    // Set by the destroying thread and read by the serving one, hence atomic.
    std::atomic<bool> stopping{false};
    std::thread thread;

    // The handler is called on this thread, so whatever it shares with a test needs a lock.
    void serve() {
        while (!stopping) {
            boost::system::error_code error;
            tcp::socket socket(ioc);
            acceptor.accept(socket, error);
            // The destructor's wake-up connection ends here, before any handshake is tried.
            if (error || stopping) return;
            ssl::stream<tcp::socket> stream(std::move(socket), context);
            stream.handshake(ssl::stream_base::server, error);
            // A client that rejects the certificate costs only its own connection; the loop goes
            // on.
            if (error) continue;
            boost::beast::flat_buffer buffer;
            Request request;
            bhttp::read(stream, buffer, request, error);
            if (error) continue;
            auto answer = handler(request);
            answer.response.keep_alive(false);
            if (!answer.endless) {
                // A chunked answer carries no Content-Length, while prepare_payload declares the
                // body's size.
                if (answer.chunked) answer.response.chunked(true);
                else answer.response.prepare_payload();
                bhttp::write(stream, answer.response, error);
                stream.shutdown(error);
                continue;
            }
            answer.response.chunked(true);
            bhttp::response_serializer<bhttp::string_body> head(answer.response);
            bhttp::write_header(stream, head, error);
            while (!error && !stopping) {
                // The size is hexadecimal: e is 14, the 12 characters of BEGIN:VEVENT plus CRLF.
                // The zero-size chunk that would end the body is never sent.
                static constexpr std::string_view kChunk = "e\r\nBEGIN:VEVENT\r\n\r\n";
                net::write(stream, net::buffer(kChunk.data(), kChunk.size()), error);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
    }
};

HttpsStandin::HttpsStandin(Handler handler) : impl_(std::make_unique<Impl>()) {
    impl_->handler = std::move(handler);
    impl_->dir = std::filesystem::temp_directory_path() / ("moradune-https-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(impl_->dir);
    const std::string d = impl_->dir.string() + "/";
    // The temporary stream closes at the end of this statement, so the file is complete when
    // openssl reads it.
    std::ofstream(d + "host.ext")
        << "subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
    // The authority comes first because its key signs the host certificate two steps on.
    run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + d + "ca.key -out " + d +
        "ca.pem -days 2 -subj '/CN=Moradune test CA'");
    run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + d + "host.key -out " + d +
        "host.csr -subj /CN=localhost");
    run("openssl x509 -req -in " + d + "host.csr -CA " + d + "ca.pem -CAkey " + d + "ca.key -CAcreateserial -out " + d +
        "host.pem -days 2 -extfile " + d + "host.ext");
    impl_->ca = impl_->dir / "ca.pem";
    impl_->context.use_certificate_chain_file(d + "host.pem");
    impl_->context.use_private_key_file(d + "host.key", ssl::context::pem);
    // Port 0 lets the system pick a free port, which base() reads back.
    const tcp::endpoint endpoint{net::ip::make_address("127.0.0.1"), 0};
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    impl_->thread = std::thread([impl = impl_.get()] { impl->serve(); });
}

HttpsStandin::~HttpsStandin() {
    impl_->stopping = true;
    // A connection of our own wakes the blocking accept.
    boost::system::error_code ignored;
    tcp::socket wake(impl_->ioc);
    wake.connect(impl_->acceptor.local_endpoint(), ignored);
    impl_->thread.join();
    std::error_code kept;
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(impl_->dir, kept);
}

std::string HttpsStandin::base() const {
    return "https://localhost:" + std::to_string(impl_->acceptor.local_endpoint().port());
}

const std::filesystem::path& HttpsStandin::ca_file() const { return impl_->ca; }

// The etag is sent as given, so callers include its quotes.
HttpsStandin::Answer HttpsStandin::calendar(std::string body, const std::string& etag) {
    Response response{bhttp::status::ok, 11};
    response.set(bhttp::field::content_type, "text/calendar; charset=utf-8");
    if (!etag.empty()) response.set(bhttp::field::etag, etag);
    response.body() = std::move(body);
    return {std::move(response), false};
}

HttpsStandin::Answer HttpsStandin::status(unsigned code, const std::string& location) {
    Response response{static_cast<bhttp::status>(code), 11};
    if (!location.empty()) response.set(bhttp::field::location, location);
    return {std::move(response), false};
}

}  // namespace moradune::testing
