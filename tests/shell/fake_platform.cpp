/*
 * Stands in for the platform without a window system: window records, registrations, trust and
 * clipboard contents are plain members that a test sets and reads back. Tasks posted from any
 * thread wait in a locked deque until the test runs them. The key observer's run() blocks its
 * calling thread until stop(), so it needs a thread of its own, and wait_running() tells the test
 * when it has got that far. The clipboard reads its owner's virtual clock, so a posted copy lands
 * once that clock has moved far enough and something then looks.
 */
#include "fake_platform.hpp"

namespace moradune::testing {

void FakeMainQueue::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    // Notified after the lock is released, so the woken waiter does not run straight into a held
    // mutex.
    queued_.notify_all();
}

void FakeMainQueue::post_after(std::chrono::milliseconds delay, std::function<void()> task) {
    // The delay is only recorded; the task can run at once, so chains of retries finish without
    // real waiting.
    delays.push_back(delay);
    post(std::move(task));
}

int FakeMainQueue::run_pending() {
    int ran = 0;
    while (true) {
        std::function<void()> task;
        {
            std::lock_guard lock(mutex_);
            // Checked again on every pass, so tasks queued by a task run too. A task that always
            // queues another would keep this loop going.
            if (tasks_.empty()) return ran;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // Runs outside the lock: a task may call post(), which takes the same non-recursive mutex.
        task();
        ++ran;
    }
}

bool FakeMainQueue::run_next(std::chrono::milliseconds timeout) {
    std::function<void()> task;
    {
        std::unique_lock lock(mutex_);
        // The predicate covers a task queued before the wait began as well as spurious wakeups.
        if (!queued_.wait_for(lock, timeout, [this] { return !tasks_.empty(); })) return false;
        task = std::move(tasks_.front());
        tasks_.pop_front();
    }
    task();
    return true;
}

bool FakeWindows::make_floating_panel(std::string_view label, p::PanelRole) {
    if (refuse_panels || !exists(label)) return false;
    windows.find(label)->second.panel = true;
    return true;
}

std::optional<p::Point> FakeWindows::outer_position(std::string_view label) {
    if (!exists(label)) return std::nullopt;
    const p::Rect& r = windows.find(label)->second.rect;
    return p::Point{r.x, r.y};
}

std::optional<p::Size> FakeWindows::outer_size(std::string_view label) {
    if (!exists(label)) return std::nullopt;
    const p::Rect& r = windows.find(label)->second.rect;
    return p::Size{r.width, r.height};
}

void FakeWindows::move(std::string_view label, p::Point to) {
    if (!exists(label)) return;
    p::Rect& r = windows.find(label)->second.rect;
    r.x = to.x;
    r.y = to.y;
}

std::optional<p::Point> FakeWindows::inner_position(std::string_view label) {
    if (!exists(label)) return std::nullopt;
    const FakeWindow& window = windows.find(label)->second;
    // The document's offset is relative to the window: a window at (100, 50) with its document at
    // (8, 30) answers (108, 80).
    return p::Point{window.rect.x + window.document.x, window.rect.y + window.document.y};
}

std::optional<p::Rect> FakeWindows::document_frame(std::string_view label) {
    if (!exists(label)) return std::nullopt;
    return windows.find(label)->second.document;
}

std::optional<p::WindowState> FakeWindows::state(std::string_view label) {
    if (!exists(label)) return std::nullopt;
    return windows.find(label)->second.state;
}

void FakeWindows::resize(std::string_view label, p::Size size) {
    if (!exists(label)) return;
    p::Rect& r = windows.find(label)->second.rect;
    r.width = size.width;
    r.height = size.height;
}

void FakeWindows::set_maximized(std::string_view label, bool maximized) {
    if (exists(label)) windows.find(label)->second.state.maximized = maximized;
}

void FakeWindows::focus(std::string_view label) {
    if (!exists(label)) return;
    FakeWindow& window = windows.find(label)->second;
    // Focusing also shows and restores the window, but adds nothing to shown and leaves the
    // focused flag of other windows as it is.
    window.visible = true;
    window.state.minimized = false;
    window.state.focused = true;
}

void FakeWindows::start_dragging(std::string_view label) {
    if (exists(label)) ++windows.find(label)->second.drags;
}

void FakeWindows::show(std::string_view label, p::Activation activation) {
    if (!exists(label)) return;
    windows.find(label)->second.visible = true;
    shown.emplace_back(std::string(label), activation);
}

void FakeWindows::hide(std::string_view label) {
    if (exists(label)) windows.find(label)->second.visible = false;
}

void FakeWindows::ignore_mouse(std::string_view label) {
    if (exists(label)) windows.find(label)->second.ignores_mouse = true;
}

std::optional<std::string> FakeShortcutService::register_combo(const p::KeyCombo& combo, std::string_view text) {
    // With refusals_left at 1, the first call fails and the second registers. A refusal leaves the
    // registered combination alone.
    if (refusals_left > 0) {
        --refusals_left;
        return std::string(text) + " is taken";
    }
    registered = combo;
    return std::nullopt;
}

void FakeShortcutService::unregister_all() {
    ++unregister_calls;
    registered.reset();
}

bool FakeKeyObserver::prompt_trust() {
    if (prompt_grants) trusted_now = true;
    return trusted_now;
}

bool FakeKeyObserver::run(const std::function<void()>& started,
                          const std::function<p::KeyDecision(const p::KeyStroke&)>&) {
    std::unique_lock lock(mutex_);
    ++runs;
    // stopped_ is never cleared, so a run() after stop() gives up here, though it still counts in
    // runs.
    if (!creatable || stopped_) return false;
    // started() is the caller's code and may call stop(), which needs this mutex.
    lock.unlock();
    started();  // running only once it has told the tap, so a waiting test finds its posts
    lock.lock();
    running_ = true;
    changed_.notify_all();
    // Returns at once if stop() came while started() was running.
    changed_.wait(lock, [this] { return stopped_; });
    running_ = false;
    return true;
}

void FakeKeyObserver::stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    changed_.notify_all();
}

bool FakeKeyObserver::wait_running(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return running_; });
}

void FakeClipboard::land_copy() {
    // A copy posted at 100 ms lands from 130 ms on with the default delay. Without an
    // app_selection it stays pending and the count does not move.
    if (copy_posted_at && owner_.clock >= *copy_posted_at + copy_lands_after && owner_.app_selection) {
        contents = owner_.app_selection;
        ++count;
        copy_posted_at.reset();
    }
}

uint64_t FakeClipboard::change_count() {
    land_copy();
    return count;
}

std::optional<std::string> FakeClipboard::text() {
    land_copy();
    return contents;
}

void FakeClipboard::replace_text(const std::string& text) {
    contents = text;
    ++count;
}

uint64_t FakeClipboard::held_modifiers() {
    // Released at 50 ms, the modifier is still held at 49 ms and up at 50 ms.
    if (modifiers_released_at && owner_.clock < *modifiers_released_at) return p::kOption;
    return 0;
}

bool FakeClipboard::post_copy() {
    if (!events_creatable) return false;
    copy_posted_at = owner_.clock;
    return true;
}

}  // namespace moradune::testing
