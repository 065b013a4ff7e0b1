/*
 * Obtains the selected text in up to two stages and passes it through normalize. read_selection
 * asks the focused element first and falls back to copy_through_clipboard only when that gave no
 * answer and the source is trusted and offers a copy path. All waiting goes through the source's
 * own clock and sleep, and each wait has a deadline.
 */
#include "selection/read_selection.hpp"

#include "selection/normalize.hpp"

namespace moradune::shell::selection {

using namespace std::chrono_literals;

namespace {

constexpr auto kMessagingTimeout = 500ms;
constexpr auto kModifierWait = 600ms;
constexpr auto kModifierPoll = 10ms;
constexpr auto kClipboardWait = 300ms;
constexpr auto kClipboardPoll = 20ms;

std::optional<std::string> copy_through_clipboard(platform::SelectionSource& source, platform::CopyPath& clipboard) {
    // Must be read before the copy is posted: a later difference in this count is the only sign
    // that the copy arrived.
    const uint64_t count_before = clipboard.change_count();
    const std::optional<std::string> text_before = clipboard.text();

    // Keys still held down would combine with the posted copy, so they get 600 ms to be released;
    // after that the copy is posted anyway.
    const auto modifiers_deadline = source.now() + kModifierWait;
    while ((clipboard.held_modifiers() & platform::kModifierMask) != 0 && source.now() < modifiers_deadline)
        source.sleep_for(kModifierPoll);

    if (!clipboard.post_copy()) return std::nullopt;

    const auto copy_deadline = source.now() + kClipboardWait;
    while (true) {
        source.sleep_for(kClipboardPoll);
        // Tested before the deadline, so a change that lands during the last sleep still counts.
        if (clipboard.change_count() != count_before) break;
        if (source.now() >= copy_deadline) return std::nullopt;
    }
    const std::optional<std::string> copied = clipboard.text();
    if (!copied) return std::nullopt;
    if (text_before) clipboard.replace_text(*text_before);
    return normalize(*copied);
}

}  // namespace

std::optional<std::string> read_selection(platform::SelectionSource& source) {
    const platform::FocusedSelection focused = source.focused_selection(kMessagingTimeout);
    // An element that states its selection is believed, even an empty one: no copy then.
    if (focused.answered) return normalize(focused.text);
    if (!source.trusted()) return std::nullopt;
    platform::CopyPath* clipboard = source.copy_path();
    if (!clipboard) return std::nullopt;
    return copy_through_clipboard(source, *clipboard);
}

}  // namespace moradune::shell::selection
