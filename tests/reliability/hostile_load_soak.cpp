// The real daemon under hostile load for a while: idle sockets from many addresses held up to
// the per-address limit (and opened again as the daemon drops them), sync sockets that never
// sign in, and waves of sign-ups, while a few normal clients keep writing. Prints what the
// normal clients saw; exits non-zero when one of their writes failed or timed out.
//   moradune_hostile_soak   (MORADUNE_SOAK_HOSTILE_SECONDS, default 60)

#include "accounts.hpp"
#include "auth_steps.hpp"
#include "config/options.hpp"
#include "daemon_process.hpp"
#include "http_browser.hpp"
#include "sync_fixture.hpp"
#include "temp_dir.hpp"
#include "test_storage.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace moradune::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace net = boost::asio;

constexpr int kNormalClients = 8;
constexpr int kIdleAddresses = 12;
constexpr int kSignUpWave = 60;

double percentile(std::vector<double> samples, double q) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    return samples[static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1))];
}

}  // namespace

int main() {
    const char* seconds_setting = std::getenv("MORADUNE_SOAK_HOSTILE_SECONDS");
    const auto duration = std::chrono::seconds(seconds_setting ? std::atoi(seconds_setting) : 60);
    TempDir dir;
    TestDatabase database(dir / "hostile.db");
    reliability::Accounts accounts(database, kNormalClients, "normal");
    reliability::DaemonProcess daemon(database.url(), dir / "daemon.log");
    daemon.start();
    const auto port = daemon.port();
    const auto deadline = Clock::now() + duration;
    std::atomic<bool> over{false};

    // The normal clients: connected first, then writing all along.
    std::mutex mutex;
    std::vector<double> latencies;
    std::atomic<int> failures{0};
    std::vector<std::thread> normal;
    for (int user = 0; user < kNormalClients; ++user) {
        normal.emplace_back([&, user] {
            try {
                SyncClient client(port);
                if (!client.authenticate(accounts.token(static_cast<std::size_t>(user))))
                    throw std::runtime_error("token");
                for (int n = 0; !over; ++n) {
                    const auto start = Clock::now();
                    const auto done = client.mutation("tasks.create", {{"title", "normal " + std::to_string(n)}});
                    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                    if (done.at("ok") != true) ++failures;
                    std::lock_guard lock(mutex);
                    latencies.push_back(ms);
                    std::this_thread::sleep_for(20ms);
                }
            } catch (const std::exception& error) {
                std::fprintf(stderr, "a normal client failed: %s\n", error.what());
                ++failures;
            }
        });
    }
    std::this_thread::sleep_for(300ms);

    // Idle TCP sockets, topped up from many addresses as the daemon refuses or drops them.
    std::atomic<long> idle_opened{0};
    std::atomic<long> idle_held{0};
    std::thread idle([&] {
        net::io_context ioc;
        std::vector<net::ip::tcp::socket> held;
        while (!over) {
            held.erase(std::remove_if(held.begin(), held.end(),
                                      [](net::ip::tcp::socket& socket) {
                                          boost::system::error_code error;
                                          char byte;
                                          socket.non_blocking(true, error);
                                          const auto got = socket.read_some(net::buffer(&byte, 1), error);
                                          return got > 0 || (error && error != net::error::would_block);
                                      }),
                       held.end());
            for (int a = 0; a < kIdleAddresses && !over; ++a) {
                for (int i = 0; i < 8; ++i) {
                    net::ip::tcp::socket socket(ioc);
                    boost::system::error_code error;
                    socket.open(net::ip::tcp::v4(), error);
                    socket.bind({net::ip::make_address("127.0.6." + std::to_string(a + 1)), 0}, error);
                    socket.connect({net::ip::make_address("127.0.0.1"), port}, error);
                    if (error) continue;
                    ++idle_opened;
                    held.push_back(std::move(socket));
                }
            }
            idle_held = static_cast<long>(held.size());
            std::this_thread::sleep_for(200ms);
        }
    });

    // Sync sockets that never sign in, and waves of sign-ups.
    std::atomic<long> silent_closed{0};
    std::thread silent([&] {
        while (!over) {
            try {
                SyncClient quiet(port);
                quiet.drain(std::chrono::milliseconds(moradune::server::kDefaultSignInTimeoutSeconds * 1000 + 500));
                quiet.next();  // closed by now: throws
            } catch (const std::exception&) {
                ++silent_closed;
            }
        }
    });
    std::map<unsigned, long> sign_ups;
    std::thread floods([&] {
        for (int wave = 0; !over; ++wave) {
            std::vector<std::thread> wave_threads;
            std::mutex answers;
            for (int i = 0; i < kSignUpWave; ++i) {
                wave_threads.emplace_back([&, wave, i] {
                    HttpBrowser browser(port);
                    browser.set_source("127.0.7." + std::to_string(i % 200 + 1));
                    unsigned status = 0;
                    try {
                        status = submit_password(browser, new_challenge(), "sign-up",
                                                 "w" + std::to_string(wave) + "-" + std::to_string(i) + "@example.com",
                                                 "correct horse")
                                     .status;
                    } catch (const std::exception&) {
                    }
                    std::lock_guard lock(answers);
                    ++sign_ups[status];
                });
            }
            for (auto& thread : wave_threads) thread.join();
            std::this_thread::sleep_for(1s);
        }
    });

    int health_ok = 0;
    int health_checks = 0;
    while (Clock::now() < deadline) {
        std::this_thread::sleep_for(1s);
        ++health_checks;
        try {
            health_ok += HttpBrowser(port).get("/healthz").status == 200;
        } catch (const std::exception&) {
        }
    }
    over = true;
    for (auto& thread : normal) thread.join();
    idle.join();
    silent.join();
    floods.join();
    daemon.stop();

    std::printf("figure: hostile load for %lld s against the real daemon\n", static_cast<long long>(duration.count()));
    std::printf("figure:   normal clients: %zu writes, p50 %.1f ms, p99 %.1f ms, max %.1f ms, %d failed\n",
                latencies.size(), percentile(latencies, 0.5), percentile(latencies, 0.99), percentile(latencies, 1.0),
                failures.load());
    std::printf("figure:   health checks answered 200: %d of %d\n", health_ok, health_checks);
    std::printf("figure:   idle sockets: %ld opened from %d addresses, %ld held at the end (limit %d per address)\n",
                idle_opened.load(), kIdleAddresses, idle_held.load(),
                moradune::server::kDefaultMaxConnectionsPerAddress);
    std::printf("figure:   sync sockets that never signed in, closed by the daemon: %ld\n", silent_closed.load());
    std::printf("figure:   sign-ups:");
    for (const auto& [status, count] : sign_ups) std::printf(" %ld answered %u;", count, status);
    std::printf("\n");
    return failures == 0 && health_ok == health_checks ? 0 : 1;
}
