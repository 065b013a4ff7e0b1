#pragma once
// The desktop's services through GLib: the main loop's queue, freedesktop notifications over
// D-Bus (the default action is the click), and the default handler for a URI.
#include <gio/gio.h>

#include "platform/platform.hpp"

namespace moradune::shell::platform::gtk {

class GMainQueue final : public MainQueue {
public:
    void post(std::function<void()> task) override;
    void post_after(std::chrono::milliseconds delay, std::function<void()> task) override;
};

class GtkDesktop final : public Desktop {
public:
    explicit GtkDesktop(GDBusConnection* session_bus);  // may be null: no notifications
    ~GtkDesktop() override;
    GtkDesktop(const GtkDesktop&) = delete;
    GtkDesktop& operator=(const GtkDesktop&) = delete;

    void notify(const Notification& notification, NotifyDone done) override;
    void query_notification_service(ServiceAnswer done) override;
    void close_notification(uint32_t id) override;
    void set_notification_clicked(std::function<void(uint32_t)> handler) override { clicked_ = std::move(handler); }
    void set_notification_closed(std::function<void(uint32_t)> handler) override { closed_ = std::move(handler); }
    bool open_uri(const std::string& uri) override;

private:
    static void on_signal(GDBusConnection*, const char*, const char*, const char*, const char* signal,
                          GVariant* parameters, gpointer self);

    GDBusConnection* bus_ = nullptr;
    guint subscription_ = 0;
    std::function<void(uint32_t)> clicked_;
    std::function<void(uint32_t)> closed_;
};

}  // namespace moradune::shell::platform::gtk
