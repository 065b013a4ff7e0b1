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

constexpr int kLastAttempt = 10;
constexpr auto kRetryDelay = 500ms;

std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream contents;
    contents << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return contents.str();
}

}  // namespace

std::string shortcut_from_file_text(const std::optional<std::string>& contents) {
    if (!contents || !selection::is_valid_utf8(*contents)) return std::string(kDefaultShortcut);
    const std::string trimmed = selection::trim_white_space(*contents);
    return trimmed.empty() ? std::string(kDefaultShortcut) : trimmed;
}

ShortcutManager::ShortcutManager(platform::ShortcutService& service, platform::KeyObserver& keys, HotkeyTap& tap,
                                 const App& app, std::optional<std::string> config_dir)
    : service_(service), keys_(keys), tap_(tap), app_(app), config_dir_(std::move(config_dir)) {
    service_.set_press_handler([this] { app_.toggle_quick(); });
}

std::optional<std::string> ShortcutManager::shortcut_path() const {
    if (!config_dir_ || config_dir_->empty()) return std::nullopt;
    return *config_dir_ + "/shortcut.txt";
}

std::string ShortcutManager::load_shortcut() const {
    const auto path = shortcut_path();
    return shortcut_from_file_text(path ? read_file(*path) : std::nullopt);
}

std::optional<std::string> ShortcutManager::apply_shortcut(const std::string& text) {
    const bool trusted = keys_.trusted();
    const auto parsed = tap_.set_shortcut(text);
    if (trusted) {
        if (parsed) return parsed;
        tap_.ensure_tap(app_);
        tap_.set_enabled(true);
        service_.unregister_all();
        return std::nullopt;
    }
    // The tap's target follows even now, so a later grant of trust finds the right combination.
    const auto combo = parse_shortcut(text);
    if (!combo) return "invalid shortcut: " + text;
    service_.unregister_all();
    if (std::string error = service_.register_combo(*combo, text); !error.empty()) return error;
    return std::nullopt;
}

void ShortcutManager::apply_shortcut_with_retry(const std::string& text, int attempt) {
    const auto error = apply_shortcut(text);
    if (!error) {
        if (attempt > 0)
            log::info("グローバルショートカット " + text + " を登録（再試行 " + std::to_string(attempt) + " 回目で成功）");
        return;
    }
    if (attempt < kLastAttempt) {
        app_.main.post_after(kRetryDelay, [this, text, attempt] { apply_shortcut_with_retry(text, attempt + 1); });
        return;
    }
    log::error("グローバルショートカット " + text + " の登録に失敗: " + *error);
}

std::optional<std::string> ShortcutManager::set_global_shortcut(const std::string& accelerator) {
    if (auto error = apply_shortcut(accelerator)) return error;
    if (const auto path = shortcut_path()) {
        // A file that cannot be written does not fail the command: the shortcut is active now.
        std::error_code ignored;
        std::filesystem::create_directories(std::filesystem::path(*path).parent_path(), ignored);
        std::ofstream out(*path, std::ios::binary | std::ios::trunc);
        out << accelerator;
    }
    return std::nullopt;
}

void ShortcutManager::suspend_global_shortcut() {
    tap_.set_enabled(false);
    service_.unregister_all();
}

void ShortcutManager::resume_global_shortcut() {
    tap_.set_enabled(true);
    (void)apply_shortcut(load_shortcut());
}

bool ShortcutManager::request_accessibility() {
    if (tap_.prompt_accessibility()) {
        (void)apply_shortcut(load_shortcut());
        return true;
    }
    tap_.open_accessibility_settings();
    return false;
}

}  // namespace moradune::shell::hotkey
