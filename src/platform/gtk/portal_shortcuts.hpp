#pragma once
// The quick-entry shortcut through xdg-desktop-portal's GlobalShortcuts interface, for Wayland
// sessions whose desktop offers it: one session, one shortcut, the portal's own dialog to
// confirm or change its trigger, and the Activated signal as the press.
#include <gio/gio.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace moradune::shell::platform::gtk {

class PortalShortcuts {
public:
    struct Handlers {
        // A press, with the activation token the portal gave it (may be empty).
        std::function<void(const std::string& activation_token)> activated;
        // The session came up or failed, or the trigger changed: the settings page reads again.
        std::function<void()> changed;
    };

    // app_id: registered through org.freedesktop.host.portal.Registry where the portal has it.
    PortalShortcuts(GDBusConnection* bus, std::string app_id, Handlers handlers);
    ~PortalShortcuts();
    PortalShortcuts(const PortalShortcuts&) = delete;
    PortalShortcuts& operator=(const PortalShortcuts&) = delete;

    // Main thread, all. Asks for a session and binds the shortcut, suggesting this trigger
    // (written as the portal expects it, "CTRL+ALT+space"); the answers come later.
    void start(const std::string& preferred_trigger);
    bool bound() const { return bound_; }
    // Why there is no binding (no portal, a refusal), in Japanese; empty otherwise.
    const std::string& problem() const { return problem_; }
    unsigned version() const { return version_; }
    // As the portal describes it ("Ctrl+Alt+Space"); empty before binding or without a trigger.
    const std::string& trigger() const { return trigger_; }
    // The portal's dialog again: ConfigureShortcuts from version 2, else a new BindShortcuts.
    // Answers an error, or empty.
    std::string configure();

private:
    struct Request;
    void create_session();
    void bind();
    void read_shortcuts(GVariant* shortcuts);
    void fail(const std::string& problem);
    // Calls a method that answers through a Request object, and hands its results on.
    void request(const char* method, GVariant* (*arguments)(PortalShortcuts&, const std::string& token),
                 void (PortalShortcuts::*on_results)(GVariant* results));
    void on_session(GVariant* results);
    void on_bound(GVariant* results);
    static void on_signal(GDBusConnection*, const char*, const char*, const char*, const char* signal,
                          GVariant* parameters, gpointer self);

    GDBusConnection* bus_;
    std::string app_id_;
    Handlers handlers_;
    std::string preferred_;
    unsigned version_ = 0;
    std::string session_;
    std::string trigger_;
    bool bound_ = false;
    std::string problem_;
    guint signals_ = 0;
    unsigned next_token_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace moradune::shell::platform::gtk
