#pragma once
// Password hashing takes tens of milliseconds and tens of megabytes by design, so requests
// that hash run here, on a few threads of their own with a bounded queue, and never on the
// threads that serve the sync sockets and every other route. A full queue refuses at once.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace moradune::server::auth {

inline constexpr std::size_t kHashingThreads = 2;
inline constexpr std::size_t kHashingQueue = 32;

class HashingPool {
public:
    HashingPool(std::size_t threads = kHashingThreads, std::size_t max_queued = kHashingQueue);
    ~HashingPool();  // stops
    HashingPool(const HashingPool&) = delete;
    HashingPool& operator=(const HashingPool&) = delete;

    // Queues `work`; false (and `work` is dropped) when the queue is full or the pool stopped.
    bool try_post(std::function<void()> work);

    // Lets running work finish, drops what waits, joins the threads. Idempotent.
    void stop();

private:
    void run();

    const std::size_t max_queued_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace moradune::server::auth
