/*
 * Builds the backend's services on top of one storage pool, binds the listen port and accepts
 * connections on a set of io_context threads. An accepted socket passes the connection gate and
 * then becomes an HTTP session; from there its requests go through Routes, which may hand them to
 * the sync, authentication, calendar, feed or icon services. The services hold plain references
 * and raw pointers to one another, so they are created in dependency order and released in a
 * deliberate order by stop(). A failure half way through start() goes through that same stop(),
 * which therefore copes with a partly built state.
 */
#include "http/server.hpp"

#include "auth/auth_functions.hpp"
#include "auth/auth_service.hpp"
#include "auth/hashing_pool.hpp"
#include "calendars/feed_service.hpp"
#include "calendars/subscription_service.hpp"
#include "google/calendar_service.hpp"
#include "functions/domain.hpp"
#include "functions/registry.hpp"
#include "http/client_address.hpp"
#include "http/connection_gate.hpp"
#include "http/descriptors.hpp"
#include "http/routes.hpp"
#include "http/session.hpp"
#include "icons/icon_service.hpp"
#include "icons/store_location.hpp"
#include "log/log.hpp"
#include "storage/database_url.hpp"
#include "storage/file_identity.hpp"
#include "storage/ids.hpp"
#include "storage/pool.hpp"
#include "storage/postgres_database.hpp"
#include "storage/postgres_listener.hpp"
#include "sync/commit_note.hpp"
#include "sync/database_access.hpp"
#include "sync/sync_service.hpp"
#include "sync/sync_session.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/bind_handler.hpp>

#include <thread>
#include <vector>

#ifndef MORADUNE_ENVIRONMENT
#error "MORADUNE_ENVIRONMENT names the build environment"
#endif

namespace moradune::server {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// Bounds of the pause after a failed accept. It doubles from 10 ms through 20, 40, 80, 160, 320
// and 640; the next doubling, 1280 ms, is cut to 1 s and stays there until an accept succeeds.
constexpr auto kFirstAcceptRetry = std::chrono::milliseconds(10);
constexpr auto kLastAcceptRetry = std::chrono::seconds(1);

// Written straight to a connection that is not served, before it is closed.
constexpr std::string_view kTooManyConnections =
    "HTTP/1.1 503 Service Unavailable\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "Retry-After: 5\r\n"
    "Connection: close\r\n"
    "Content-Length: 32\r\n"
    "\r\n"
    "too many connections, try later\n";
// Ties the Content-Length written by hand to the real body: what follows the blank line, whose own
// 4 bytes are subtracted, must be 32 bytes. Changing the text without the header stops the build.
static_assert(kTooManyConnections.size() - kTooManyConnections.find("\r\n\r\n") - 4 == 32);

// Best effort, with errors ignored throughout. The socket is made non-blocking first because this
// runs on a serving thread, which a client that does not read must not hold up.
void refuse_connection(tcp::socket& socket) {
    boost::system::error_code ignored;
    socket.non_blocking(true, ignored);
    socket.write_some(net::buffer(kTooManyConnections), ignored);
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

// Tells a shortage of resources, in this process or the whole system, from other accept errors.
// Only for a shortage does back_off give up its spare descriptor.
bool out_of_descriptors(const boost::system::error_code& error) {
    return error == net::error::no_descriptors || error == boost::system::errc::too_many_files_open_in_system ||
           error == net::error::no_buffer_space || error == net::error::no_memory;
}

// Kept alive by its own pending accept or timer, since no one else stores a pointer to it; it goes
// when the io_context drops that handler. Only one of the two is outstanding at a time, and
// starting it is the last thing a handler does, so the members need no lock although several
// threads run the io_context.
class Listener : public std::enable_shared_from_this<Listener> {
public:
    Listener(net::io_context& ioc, tcp::acceptor&& acceptor, const http::Routes& routes,
             std::shared_ptr<http::ConnectionGate> gate, const http::TrustedProxies& proxies)
        : ioc_(ioc),
          acceptor_(std::move(acceptor)),
          retry_(acceptor_.get_executor()),
          routes_(routes),
          gate_(std::move(gate)),
          proxies_(proxies) {}

    void accept() {
        // Gives the new socket a strand of its own. Without it, handlers of one connection could
        // run on two serving threads at once.
        acceptor_.async_accept(net::make_strand(ioc_),
                               boost::beast::bind_front_handler(&Listener::on_accept, shared_from_this()));
    }

private:
    void on_accept(boost::beast::error_code error, tcp::socket socket) {
        // The acceptor was closed or cancelled: returning without a new accept ends the chain and
        // lets the listener go.
        if (error == net::error::operation_aborted) return;
        if (error) return back_off(error);
        // An accept that worked ends the backing off, so the next failure starts again at 10 ms.
        retry_delay_ = kFirstAcceptRetry;
        boost::beast::error_code ignored;
        const auto remote = socket.remote_endpoint(ignored);
        // A client that is already gone has no remote endpoint; the gate is then asked with an
        // empty address.
        const auto peer = ignored ? std::string() : remote.address().to_string();
        auto refusal = http::ConnectionGate::Refusal::none;
        // The ticket stands for the connection's place in the gate and moves into the session, so
        // the place is held beyond this method. A null ticket means refused, and `refusal` then
        // says which limit was reached.
        auto ticket = gate_->admit(peer, proxies_.trusts(peer), refusal);
        if (!ticket) {
            refused_.note(refusal == http::ConnectionGate::Refusal::total
                              ? "refused a connection: " + std::to_string(gate_->limits().total) + " are open"
                              : "refused a connection: one address has " + std::to_string(gate_->limits().per_address) +
                                    " open");
            refuse_connection(socket);
        } else {
            std::make_shared<http::HttpSession>(std::move(socket), routes_, std::move(ticket))->run();
        }
        // Accepting goes on after a refusal too; a full gate must not stop the listener, or it
        // would stay deaf once places are free again.
        accept();
    }

    // Out of descriptors, typically. The waiting connection is taken with the spare
    // descriptor and refused, so that its client hears at once instead of timing out; then
    // accepting pauses, longer each time it fails again, instead of spinning.
    void back_off(const boost::beast::error_code& error) {
        failed_.note("accept failed: " + error.message());
        if (out_of_descriptors(error) && spare_.release()) {
            boost::system::error_code ignored;
            // Non-blocking, because the waiting client may have left in the meantime. The
            // synchronous accept then reports an error instead of holding this thread until
            // someone else connects.
            acceptor_.non_blocking(true, ignored);
            tcp::socket waiting(ioc_);
            acceptor_.accept(waiting, ignored);
            if (!ignored) refuse_connection(waiting);
            acceptor_.non_blocking(false, ignored);
        }
        retry_.expires_after(retry_delay_);
        // The type is spelled out because the doubled delay and the one-second cap are different
        // duration types, which std::min would not accept together. The new value applies to the
        // next failure; the timer above already has the present one.
        retry_delay_ = std::min<std::chrono::steady_clock::duration>(retry_delay_ * 2, kLastAcceptRetry);
        retry_.async_wait([self = shared_from_this()](boost::beast::error_code waited) {
            if (waited) return;
            // The spare is taken back only after the pause, when other connections may have
            // returned descriptors, and before accepting, so that it is there for the next
            // shortage.
            self->spare_.take();
            self->accept();
        });
    }

    net::io_context& ioc_;
    tcp::acceptor acceptor_;
    net::steady_timer retry_;
    std::chrono::steady_clock::duration retry_delay_ = kFirstAcceptRetry;
    // Owned by Server::Impl, like the proxies below; stop() destroys the io_context, and this
    // listener with it, before the routes.
    const http::Routes& routes_;
    std::shared_ptr<http::ConnectionGate> gate_;
    const http::TrustedProxies& proxies_;
    http::SpareDescriptor spare_;
    log::RepeatedWarning failed_;
    log::RepeatedWarning refused_;
};

// Takes a literal address as it is, without a lookup. Any other host is resolved, blocking the
// caller, and the first result is used even if the name has several addresses.
tcp::endpoint endpoint_for(net::io_context& ioc, const std::string& host, std::uint16_t port) {
    boost::system::error_code error;
    const auto address = net::ip::make_address(host, error);
    if (!error) return {address, port};
    tcp::resolver resolver(ioc);
    const auto results = resolver.resolve(host, std::to_string(port), tcp::resolver::passive, error);
    if (error || results.empty()) {
        throw ServerError("cannot resolve listen host " + host + ": " + error.message());
    }
    return results.begin()->endpoint();
}

// An IPv6 address has colons of its own, so it is put in brackets to keep the port apart: "::1"
// becomes "[::1]". Names and IPv4 addresses stay unchanged.
std::string host_for_url(const std::string& host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

tcp::acceptor bind_acceptor(net::io_context& ioc, const Options& options, PortChoice choice) {
    auto endpoint = endpoint_for(ioc, options.listenHost, options.listenPort);
    for (int attempt = 1;; ++attempt) {
        // Each attempt starts with a fresh acceptor. The steps below run only while `error` is
        // clear, so the first failure is the one examined and reported.
        tcp::acceptor acceptor(ioc);
        boost::system::error_code error;
        acceptor.open(endpoint.protocol(), error);
        if (!error) acceptor.set_option(net::socket_base::reuse_address(true), error);
        if (!error) acceptor.bind(endpoint, error);
        if (!error) acceptor.listen(net::socket_base::max_listen_connections, error);
        if (!error) return acceptor;

        // Only a busy port is worth another try; a forbidden or foreign address would fail again.
        // From 47100 the tries cover 47100 to 47119, and the twentieth failure throws. Port 0 lets
        // the system choose, so it has no next port, and 65535 is excluded because adding one
        // would wrap to 0.
        const bool try_next = error == net::error::address_in_use && choice == PortChoice::next_free &&
                              endpoint.port() != 0 && endpoint.port() < 65535 && attempt < kPortAttempts;
        if (!try_next) {
            throw ServerError("cannot listen on " + host_for_url(options.listenHost) + ":" +
                              std::to_string(endpoint.port()) + ": " + error.message());
        }
        log::info("port " + std::to_string(endpoint.port()) + " is busy, trying the next one");
        endpoint.port(static_cast<std::uint16_t>(endpoint.port() + 1));
    }
}

std::optional<std::filesystem::path> canonical_web_root(const Options& options) {
    if (!options.webRoot) return std::nullopt;
    std::error_code error;
    // Resolves symbolic links and relative parts, and fails when the path does not exist, so a
    // missing root and a plain file both end in the error below.
    auto root = std::filesystem::canonical(*options.webRoot, error);
    if (error || !std::filesystem::is_directory(root, error)) {
        throw ServerError("web root " + options.webRoot->string() + " is not a directory");
    }
    return root;
}

// The emoji pictures are optional: without a store the rest of the service runs as usual.
std::shared_ptr<const icons::IconStore> open_icon_store(const Options& options) {
    const auto file = icons::icon_store_path(options);
    try {
        // Only a StorageError is absorbed here. Any other exception leaves start(), which stops
        // the server and passes it on.
        return std::make_shared<const icons::IconStore>(file);
    } catch (const storage::StorageError& error) {
        log::warn(std::string("emoji pictures are not served: ") + error.what());
        return nullptr;
    }
}

// The health check's view of the storage: an SQLite file that must stay the one opened.
std::function<std::optional<std::string>()> storage_fault(const Options& options) {
    const auto file = storage::sqlite_path_from_url(options.databaseUrl);
    // The empty function tells Routes that there is no file to watch, as with a PostgreSQL URL.
    if (!file) return {};
    // Shared, so that copies of the returned function compare against the same identity, taken
    // when start() calls this after opening the pool.
    auto identity = std::make_shared<const storage::FileIdentity>(*file);
    return [identity]() -> std::optional<std::string> {
        if (auto fault = identity->fault()) return fault->message;
        return std::nullopt;
    };
}

}  // namespace

struct Server::Impl {
    Options options;
    ServerExtensions extensions;
    std::unique_ptr<storage::Pool> pool;
    std::unique_ptr<sync::DatabaseAccess> data;
    std::unique_ptr<storage::PostgresListener> listener;  // other instances' commits
    std::unique_ptr<functions::Registry> registry;
    std::unique_ptr<auth::AuthService> auth;
    std::unique_ptr<auth::HashingPool> hashing;  // answers the requests that check passwords
    std::unique_ptr<google::CalendarService> calendar;
    std::unique_ptr<calendars::FeedService> feed;
    std::unique_ptr<calendars::SubscriptionService> subscriptions;
    std::unique_ptr<sync::SyncService> sync;
    std::unique_ptr<icons::IconService> icons;
    std::unique_ptr<http::Routes> routes;
    // Must stay in place while the listener lives, since the listener refers to it; the routes get
    // a copy.
    http::TrustedProxies proxies;
    std::shared_ptr<http::ConnectionGate> gate;
    // Also marks the server as running: start() refuses while it is set.
    std::unique_ptr<net::io_context> ioc;
    std::vector<std::thread> threads;
    std::uint16_t port = 0;

    // The body of a serving thread. An exception from a handler comes out of run(), and letting it
    // leave the thread would end the process; it is logged and run() is entered again, which needs
    // no restart. A normal return means the context was stopped or has no work left.
    void run_io() {
        for (;;) {
            try {
                ioc->run();
                return;
            } catch (const std::exception& error) {
                log::error(std::string("request handler failed: ") + error.what());
            }
        }
    }
};

Server::Server(Options options, ServerExtensions extensions) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    impl_->extensions = std::move(extensions);
}

Server::~Server() { stop(); }

std::uint16_t Server::start(PortChoice ports) {
    auto& self = *impl_;
    if (self.ioc) throw ServerError("the server is already running");
    log::set_level(self.options.logLevel);

    // Checked before the database is opened, so a wrong path fails with nothing to undo.
    auto web_root = canonical_web_root(self.options);
    // On SQLite a reader for each serving thread, so that no refresh waits for a connection.
    self.pool = storage::open_pool(self.options.databaseUrl, self.options.databasePool, self.options.threads);

    try {
        self.data = std::make_unique<sync::DatabaseAccess>(*self.pool, storage::random_token(12));

        // The function catalogue, built once: each module registers its functions here, one
        // line each. The authentication service also checks the sync socket's tokens.
        self.registry = std::make_unique<functions::Registry>();
        functions::register_domain_functions(*self.registry);
        if (self.extensions.functions) self.extensions.functions(*self.registry);
        self.auth = std::make_unique<auth::AuthService>(*self.data, self.options, self.extensions.auth_clock);
        auth::register_auth_functions(*self.registry, *self.auth);
        self.calendar = std::make_unique<google::CalendarService>(*self.data, self.options.googleCalendar);
        google::register_google_functions(*self.registry, *self.calendar);
        // Only a server that answers a public host can be reached by calendars elsewhere.
        self.feed = std::make_unique<calendars::FeedService>(*self.data, !self.options.publicHosts.empty());
        calendars::register_feed_functions(*self.registry, *self.feed);
        self.subscriptions =
            std::make_unique<calendars::SubscriptionService>(*self.data, self.options.publishedCalendars);
        calendars::register_subscription_functions(*self.registry, *self.subscriptions);
        // The calendar service is built before the subscriptions, so it gets their events through
        // this callback. The callback holds a raw pointer, which is why stop() releases the
        // calendar service first.
        self.calendar->add_event_source([subscriptions = self.subscriptions.get()](
                                            const functions::CallContext& context, std::int64_t time_min,
                                            std::int64_t time_max, functions::Json& events, functions::Json& failed) {
            subscriptions->visible_events(context, time_min, time_max, events, failed);
        });

        self.sync = std::make_unique<sync::SyncService>(*self.data, *self.registry, self.auth.get());
        // Closes the circle between the two: the sync service works on the data, and the data
        // reports commits to it. This comes before the listener below starts, whose notes are
        // announced through the same data.
        self.data->set_feed(self.sync.get());
        if (storage::is_postgres_url(self.options.databaseUrl)) {
            // Other instances on the same data announce their commits here; this one's own
            // reached its feed already.
            auto* data = self.data.get();
            self.listener = std::make_unique<storage::PostgresListener>(
                self.options.databaseUrl, storage::PostgresDatabase::kChannel, "moradune-listen " + data->instance(),
                [data](std::string_view payload) {
                    const auto note = sync::decode_commit_note(payload);
                    // A note this build cannot read says only that something committed.
                    if (!note) return data->announce_missed();
                    // A version goes along only for a note that names a user and has a version
                    // other than 0; otherwise the announcement carries none.
                    if (note->instance != data->instance())
                        data->announce(
                            note->user_id, note->tables, note->rows,
                            note->user_id && note->version != 0 ? std::optional(note->version) : std::nullopt);
                },
                [data] { data->announce_missed(); });
        }
        const auto sign_in_timeout = std::chrono::seconds(self.options.signInTimeoutSeconds);
        http::UpgradeHandler sync_endpoint = [sync = self.sync.get(), sign_in_timeout](
                                                 boost::beast::tcp_stream&& stream, http::Request&& request,
                                                 std::shared_ptr<void> ticket) {
            std::make_shared<sync::SyncSession>(std::move(stream), *sync, std::move(ticket), sign_in_timeout)
                ->start(std::move(request));
        };
        http::RequestHandler auth_endpoints = [auth = self.auth.get(), calendar = self.calendar.get(),
                                               feed = self.feed.get()](const http::Request& request,
                                                                       const std::string& peer) {
            // The first service that returns an answer wins, with authentication asked last. An
            // empty result from all three leaves the path to Routes.
            if (auto answer = feed->respond(request)) return answer;
            if (auto answer = calendar->respond(request)) return answer;
            return auth->respond(request, peer);
        };
        self.icons = std::make_unique<icons::IconService>(open_icon_store(self.options));
        self.proxies = http::TrustedProxies(self.options.trustedProxies);
        self.hashing = std::make_unique<auth::HashingPool>();
        // The values are matched to the fields of RouteSettings by position, so a field added or
        // moved there must be added or moved here as well.
        self.routes = std::make_unique<http::Routes>(http::RouteSettings{
            std::move(web_root), MORADUNE_ENVIRONMENT, std::move(sync_endpoint), self.options.publicHosts,
            std::move(auth_endpoints), self.icons.get(), self.options.iconBase, self.proxies,
            http::SlowLane{
                &auth::AuthService::checks_password,
                [pool = self.hashing.get()](std::function<void()> work) { return pool->try_post(std::move(work)); },
                &auth::AuthService::too_busy},
            storage_fault(self.options)});
        self.ioc = std::make_unique<net::io_context>(static_cast<int>(self.options.threads));
        auto acceptor = bind_acceptor(*self.ioc, self.options, ports);
        // Read back from the socket, because the configured port may have been 0 or busy.
        self.port = acceptor.local_endpoint().port();
        // url() is empty until the port is known, and the origin should be set before the first
        // request is served, so this sits between binding and accepting.
        self.calendar->set_own_origin(url());
        const auto open_files = http::raise_open_file_limit();
        // The configured maximum may be lowered to fit the limit on open files; the message below
        // appears only in that case.
        const http::ConnectionLimits limits{
            http::connections_within(static_cast<std::size_t>(self.options.maxConnections), open_files),
            static_cast<std::size_t>(self.options.maxConnectionsPerAddress)};
        if (limits.total < static_cast<std::size_t>(self.options.maxConnections)) {
            log::info("serving at most " + std::to_string(limits.total) + " connections within the limit of " +
                      std::to_string(open_files) + " open files");
        }
        self.gate = std::make_shared<http::ConnectionGate>(limits);
        // The first accept is queued before the threads start. Without pending work, run() would
        // return at once and the threads would end.
        std::make_shared<Listener>(*self.ioc, std::move(acceptor), *self.routes, self.gate, self.proxies)->accept();
        for (std::size_t i = 0; i < self.options.threads; ++i) self.threads.emplace_back([&self] { self.run_io(); });
    } catch (...) {
        // Releases whatever was built before the failure and joins threads already started, so
        // start() may be called again afterwards.
        stop();
        throw;
    }
    log::info("listening on " + url());
    return self.port;
}

void Server::stop() {
    auto& self = *impl_;
    // Makes run() return without waiting for pending handlers; one already running finishes first,
    // hence the join. A serving thread must not call stop(), as it would join itself.
    if (self.ioc) self.ioc->stop();
    for (auto& thread : self.threads) thread.join();
    self.threads.clear();
    // Its callbacks use the data through a raw pointer, so it ends well before the data is
    // released.
    self.listener.reset();
    if (self.sync) self.sync->stop_actions();
    // Its work posts back to the sessions, so it ends before their io_context goes.
    if (self.hashing) self.hashing->stop();
    // Destroying the io_context destroys the pending handlers and with them every session.
    const bool was_running = self.port != 0;
    // Sessions and the listener refer to the routes and the sync service, so they have to go
    // before either of those.
    self.ioc.reset();
    // The route settings carry raw pointers to the hashing pool and to the icon, sync,
    // authentication, calendar and feed services, all released further down.
    self.routes.reset();
    self.gate.reset();
    self.hashing.reset();
    self.icons.reset();
    self.sync.reset();
    self.auth.reset();
    self.calendar.reset();
    self.feed.reset();
    self.subscriptions.reset();
    self.registry.reset();
    // The services above were built on the data, and the data on the pool, so these two go last.
    self.data.reset();
    self.pool.reset();
    self.port = 0;
    if (was_running) log::info("stopped");
}

std::uint16_t Server::port() const noexcept { return impl_->port; }

std::string Server::url() const {
    if (impl_->port == 0) return {};
    return "http://" + host_for_url(impl_->options.listenHost) + ":" + std::to_string(impl_->port);
}

const Options& Server::options() const noexcept { return impl_->options; }

// The reference is good only until stop(), which destroys the object; do not keep it across a
// restart. The same holds for functions().
sync::DatabaseAccess& Server::data() const {
    if (!impl_->data) throw ServerError("the server is not running");
    return *impl_->data;
}

const functions::Registry& Server::functions() const {
    if (!impl_->registry) throw ServerError("the server is not running");
    return *impl_->registry;
}

}  // namespace moradune::server
