/*
 * Applies the one quick-entry shortcut and keeps its text in a file. A text passes through the
 * parser, the reserved table and a grab in the ordinary service; when the key observer is trusted,
 * the tap then takes over and the ordinary grab is dropped. try_apply does this work without
 * touching the remembered refusal, and apply_saved wraps it to record why the saved shortcut does
 * not work, which status reports. The press handler and the retry timer both capture this, so the
 * manager has to outlive them.
 */
#include "hotkey/shortcut_manager.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/shell_log.hpp"
#include "hotkey/shortcut_text.hpp"
#include "selection/normalize.hpp"

namespace moradune::shell::hotkey {

using namespace std::chrono_literals;

namespace {

// Started at attempt 0, the retries run up to attempt 10: eleven tries spread over about five
// seconds.
constexpr int kLastAttempt = 10;
constexpr auto kRetryDelay = 500ms;

// An empty file still answers an empty string: inserting nothing sets the fail bit on contents,
// not on in. Only a file that cannot be opened or read gives none.
std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream contents;
    contents << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return contents.str();
}

}  // namespace

// The text is not parsed here. A saved "Foo" comes back as "Foo" and is refused later by
// try_apply, while a missing, blank or non-UTF-8 file gives the default.
std::string shortcut_from_file_text(const std::optional<std::string>& contents) {
    if (!contents || !selection::is_valid_utf8(*contents)) return std::string(kDefaultShortcut);
    const std::string trimmed = selection::trim_white_space(*contents);
    return trimmed.empty() ? std::string(kDefaultShortcut) : trimmed;
}

ShortcutManager::ShortcutManager(platform::ShortcutService& service, platform::KeyObserver& keys, HotkeyTap& tap,
                                 const App& app, std::optional<std::string> config_dir,
                                 const std::vector<ReservedShortcut>& reserved_table)
    : service_(service),
      keys_(keys),
      tap_(tap),
      app_(app),
      config_dir_(std::move(config_dir)),
      reserved_table_(reserved_table) {
    service_.set_press_handler([this] { app_.toggle_quick(); });
}

std::optional<std::string> ShortcutManager::shortcut_path() const {
    // Without a folder nothing is read or written: the default is loaded, and a newly set shortcut
    // lasts only as long as the process.
    if (!config_dir_ || config_dir_->empty()) return std::nullopt;
    return *config_dir_ + "/shortcut.txt";
}

std::string ShortcutManager::load_shortcut() const {
    const auto path = shortcut_path();
    return shortcut_from_file_text(path ? read_file(*path) : std::nullopt);
}

ShortcutStatus ShortcutManager::status() {
    ShortcutStatus status{load_shortcut(), std::nullopt,
                          reserved_in_session(reserved_table_, session_names(service_.session_hints()))};
    // The recorded refusal wins over the tap's own finding, and the tap is asked only while the
    // observer is trusted, since otherwise try_apply leaves it alone.
    if (refusal_) {
        status.taken = refusal_->message;
    } else if (keys_.trusted() && tap_.target_taken()) {
        status.taken = status.shortcut + " は他のアプリケーションが使っています";
    }
    return status;
}

// Invalid and reserved texts return before any grab is released, so the shortcut active until then
// goes on working. Past that point the old registration is gone, whatever the outcome.
std::optional<ShortcutManager::Refusal> ShortcutManager::try_apply(const std::string& text) {
    const auto combo = parse_shortcut(text);
    if (!combo) return Refusal{"invalid shortcut: " + text};
    const auto reserved =
        reservation_of(*combo, reserved_in_session(reserved_table_, session_names(service_.session_hints())));
    if (reserved) {
        log::error("グローバルショートカット " + text + " は使えません: " + taken_message(text, *reserved) + "（" +
                   reserved->action + "、" + reserved->package + " " + reserved->path + "）");
        // Both flags are set: taken makes apply_saved remember the refusal, reserved stops the
        // retries.
        return Refusal{taken_message(text, *reserved), true, true};
    }
    // Both engines need the grab: the ordinary one to hear the press, the tap so that the press
    // reaches nobody else. A client that holds it already keeps it.
    service_.unregister_all();
    if (auto error = service_.register_combo(*combo, text)) return Refusal{*error, true};
    // Without trust the ordinary service keeps the grab and hears the press by itself.
    if (!keys_.trusted()) return std::nullopt;
    (void)tap_.set_shortcut(text);
    tap_.ensure_tap(app_);
    tap_.set_enabled(true);
    // The tap holds the grab from here (the platform keeps a grab two engines share).
    service_.unregister_all();
    return std::nullopt;
}

std::optional<ShortcutManager::Refusal> ShortcutManager::apply_saved(const std::string& text) {
    auto refusal = try_apply(text);
    if (!refusal) {
        refusal_.reset();
    } else if (refusal->taken) {
        // Only a taken refusal is stored. If one is already remembered and an invalid text
        // follows, the older message stays in the status.
        refusal_ = refusal;
        if (keys_.trusted()) {
            // Nothing to hold, but the recorder is ready for the user to choose another combination.
            tap_.set_enabled(false);
            tap_.ensure_tap(app_);
        }
    }  // an invalid text changes nothing
    return refusal;
}

std::optional<std::string> ShortcutManager::apply_shortcut(const std::string& text) {
    if (const auto refusal = apply_saved(text)) return refusal->message;
    return std::nullopt;
}

void ShortcutManager::apply_shortcut_with_retry(const std::string& text, int attempt) {
    const auto refusal = apply_saved(text);
    if (!refusal) {
        if (attempt > 0)
            log::info("グローバルショートカット " + text + " を登録（再試行 " + std::to_string(attempt) +
                      " 回目で成功）");
        return;
    }
    // A grab held by another client may be released in time, so it is tried again; a reserved
    // combination fails the same way each time and goes straight to the log.
    if (attempt < kLastAttempt && !refusal->reserved) {
        app_.main.post_after(kRetryDelay, [this, text, attempt] { apply_shortcut_with_retry(text, attempt + 1); });
        return;
    }
    log::error("グローバルショートカット " + text + " の登録に失敗: " + refusal->message);
}

// The new text is tried before anything is written, so after a refusal the file still holds the
// previous shortcut and load_shortcut can bring it back.
std::optional<std::string> ShortcutManager::set_global_shortcut(const std::string& accelerator) {
    if (const auto refusal = try_apply(accelerator)) {
        // A refused grab let the saved shortcut go first: it comes back and works as before.
        if (!refusal->reserved && parse_shortcut(accelerator)) (void)apply_shortcut(load_shortcut());
        return refusal->message;
    }
    // try_apply leaves refusal_ alone, so a refusal of the former shortcut has to be cleared here
    // or status would go on showing it.
    refusal_.reset();
    if (const auto path = shortcut_path()) {
        // A file that cannot be written does not fail the command: the shortcut is active now.
        std::error_code ignored;
        std::filesystem::create_directories(std::filesystem::path(*path).parent_path(), ignored);
        std::ofstream out(*path, std::ios::binary | std::ios::trunc);
        out << accelerator;
    }
    return std::nullopt;
}

// Either engine may hold the shortcut, depending on trust, so both let go.
void ShortcutManager::suspend_global_shortcut() {
    tap_.set_enabled(false);
    service_.unregister_all();
}

void ShortcutManager::resume_global_shortcut() {
    // The tap is enabled before the apply because a taken shortcut makes apply_saved disable it
    // again, and that later state has to win.
    tap_.set_enabled(true);
    (void)apply_shortcut(load_shortcut());
}

bool ShortcutManager::request_accessibility() {
    // try_apply asks for trust anew on each call, so applying the saved shortcut again is what can
    // move it from the ordinary service to the tap.
    if (tap_.prompt_accessibility()) {
        (void)apply_shortcut(load_shortcut());
        return true;
    }
    tap_.open_accessibility_settings();
    return false;
}

}  // namespace moradune::shell::hotkey
