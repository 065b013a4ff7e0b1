/*
 * Runs tasks on the GLib main loop and talks to the notification service over D-Bus. Each
 * notification call is asynchronous and carries its own heap copy of the caller's handler, which
 * the reply callback frees after use. Clicks and closings arrive separately as signals, which
 * on_signal matches by name and type and passes on with the notification's id. Without a bus,
 * notify and query_notification_service answer at once with a failure value, while open_uri works
 * regardless because it does not use bus_.
 */
#include "platform/gtk/gtk_desktop.hpp"

#include <cstring>
#include <memory>
#include <thread>

#include "app/identity.hpp"
#include "platform/child_environment.hpp"

namespace moradune::shell::platform::gtk {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

gboolean run_task(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    // Removes the idle source after one run; otherwise the main loop would call the task again and
    // again.
    return G_SOURCE_REMOVE;
}

// Given to GLib as the source's destroy function, so the task is freed when the source goes, even
// if it never ran.
void delete_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void GMainQueue::post(std::function<void()> task) {
    // Always deferred, also from the main thread, so that a task never runs inside its poster.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)), delete_task);
}

void GMainQueue::post_after(std::chrono::milliseconds delay, std::function<void()> task) {
    // The thread only sleeps and posts, so the task itself still runs on the main loop. It uses
    // this after the delay, so the queue must outlive every delay still pending.
    std::thread([this, delay, task = std::move(task)]() mutable {
        std::this_thread::sleep_for(delay);
        post(std::move(task));
    }).detach();
}

GtkDesktop::GtkDesktop(GDBusConnection* session_bus) : bus_(session_bus) {
    if (!bus_) return;
    g_object_ref(bus_);
    // The null member subscribes to all signals of the interface; on_signal picks out the two it
    // needs. The raw this pointer is why the destructor has to unsubscribe.
    subscription_ = g_dbus_connection_signal_subscribe(bus_, kService, kService, nullptr, kPath, nullptr,
                                                       G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
}

GtkDesktop::~GtkDesktop() {
    if (!bus_) return;
    g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    g_object_unref(bus_);
}

void GtkDesktop::on_signal(GDBusConnection*, const char*, const char*, const char*, const char* signal,
                           GVariant* parameters, gpointer self_ptr) {
    auto* self = static_cast<GtkDesktop*>(self_ptr);
    // The type is checked before unpacking because g_variant_get requires a format that matches
    // the value. The "&s" below borrows the text from parameters, so action is not freed.
    if (std::strcmp(signal, "ActionInvoked") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        guint32 id = 0;
        const char* action = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &action);
        if (std::strcmp(action, "default") == 0 && self->clicked_) self->clicked_(id);
    } else if (std::strcmp(signal, "NotificationClosed") == 0 &&
               g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
        guint32 id = 0, reason = 0;
        g_variant_get(parameters, "(uu)", &id, &reason);
        if (self->closed_) self->closed_(id);
    }
}

void GtkDesktop::notify(const Notification& notification, NotifyDone done) {
    if (!bus_) {
        done(0);
        return;
    }
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    // Actions are a flat list of pairs, a key and then its label. The key must stay "default",
    // since on_signal reports a click for that key alone.
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", "開く");
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(kAppId));
    // The 0 replaces no earlier notification, and -1 leaves the display time to the service. Both
    // builders are used up here, and the call takes over the floating parameters.
    GVariant* parameters = g_variant_new("(susssasa{sv}i)", kProductName, 0u, kAppId, notification.title.c_str(),
                                         notification.body.c_str(), &actions, &hints, -1);
    g_dbus_connection_call(
        bus_, kService, kPath, kService, "Notify", parameters, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
        nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Uses only the handler copy and not the GtkDesktop, so a reply may arrive after that
            // object is gone. A failed call leaves id at 0, the value that tells the caller
            // nothing was sent.
            std::unique_ptr<NotifyDone> done(static_cast<NotifyDone*>(data));
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
            guint32 id = 0;
            if (reply) {
                g_variant_get(reply, "(u)", &id);
                g_variant_unref(reply);
            }
            (*done)(id);
        },
        new NotifyDone(std::move(done)));
}

void GtkDesktop::query_notification_service(ServiceAnswer done) {
    if (!bus_) {
        done(false);
        return;
    }
    // A short timeout: without a running service the bus may try to start one first.
    g_dbus_connection_call(
        bus_, kService, kPath, kService, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE,
        3000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<ServiceAnswer> done(static_cast<ServiceAnswer*>(data));
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
            // The pointer is only compared with null after this, not read, so releasing the reply
            // first does no harm.
            if (reply) g_variant_unref(reply);
            (*done)(reply != nullptr);
        },
        new ServiceAnswer(std::move(done)));
}

void GtkDesktop::close_notification(uint32_t id) {
    // 0 is what notify answers when nothing was sent, so there is nothing to close.
    if (!bus_ || id == 0) return;
    g_dbus_connection_call(bus_, kService, kPath, kService, "CloseNotification", g_variant_new("(u)", id), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

bool GtkDesktop::open_uri(const std::string& uri) {
    GAppLaunchContext* context = g_app_launch_context_new();
    // The launch context hands the child this process's environment, so the variables meant for
    // the web process are taken out of it here; the process's own environment stays unchanged.
    for (const std::string& name : web_process_only_variables()) g_app_launch_context_unsetenv(context, name.c_str());
    GError* error = nullptr;
    const bool opened = g_app_info_launch_default_for_uri(uri.c_str(), context, &error);
    g_clear_error(&error);
    g_object_unref(context);
    return opened;
}

}  // namespace moradune::shell::platform::gtk
