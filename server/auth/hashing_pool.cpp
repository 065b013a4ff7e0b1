/*
 * Worker threads loop in run, sleeping on the condition variable until try_post queues a task or
 * stop raises the flag. One mutex guards the queue and the flag, and tasks run outside it, so
 * posting does not wait for a hash.
 */
#include "auth/hashing_pool.hpp"

#include "log/log.hpp"

namespace moradune::server::auth {

HashingPool::HashingPool(std::size_t threads, std::size_t max_queued) : max_queued_(max_queued) {
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

HashingPool::~HashingPool() { stop(); }

bool HashingPool::try_post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || queue_.size() >= max_queued_) return false;
        queue_.push_back(std::move(work));
    }
    wake_.notify_one();
    return true;
}

void HashingPool::stop() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Moved out so that dropped tasks and their captures are destroyed after the mutex is
        // released.
        dropped.swap(queue_);
    }
    wake_.notify_all();
    // A task must not call stop, as its thread would join itself.
    for (auto& thread : threads_) thread.join();
    threads_.clear();
}

void HashingPool::run() {
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        try {
            work();
        } catch (const std::exception& error) {
            log::error(std::string("a password check failed: ") + error.what());
        }
    }
}

}  // namespace moradune::server::auth
