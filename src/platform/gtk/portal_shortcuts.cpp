/*
 * Sets up one global shortcut through a chain of asynchronous portal calls: register the
 * application id, read the interface version, create a session, bind the shortcut. Each step
 * starts from the reply to the one before. The last two go through request(), which pairs a method
 * call with the signal that carries its results. Once session_ is known, on_signal uses it to pick
 * out this session's presses and trigger changes. Replies can outlive the object, so their
 * callbacks check the alive_ flag before using it.
 */
#include "platform/gtk/portal_shortcuts.hpp"

#include <algorithm>

namespace moradune::shell::platform::gtk {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcuts = "org.freedesktop.portal.GlobalShortcuts";
// Sent in bind() and matched again in read_shortcuts() and on_signal(), so all three have to use
// the same id.
constexpr const char* kShortcutId = "quick-entry";
constexpr const char* kDescription = "クイック入力窓を開く・閉じる";

// Accepts a string or an object path, so a handle sent as either type can be read. A missing key
// or another type gives empty text. The text is copied out before the value is released.
std::string lookup_string(GVariant* dictionary, const char* key) {
    GVariant* value = g_variant_lookup_value(dictionary, key, nullptr);
    if (!value) return {};
    std::string text;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH))
        text = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    return text;
}

}  // namespace

// One call that answers through a Request object: its Response signal is heard from before
// the call is made, so that a quick answer is never missed.
struct PortalShortcuts::Request {
    GDBusConnection* bus = nullptr;
    guint subscription = 0;
    // Has to be checked before owner is used: once the PortalShortcuts is destroyed, the pointer
    // is expired or the flag reads false.
    std::weak_ptr<bool> alive;
    PortalShortcuts* owner = nullptr;
    void (PortalShortcuts::*on_results)(GVariant*) = nullptr;
    // Set by whichever comes first, the Response signal or a failed call, so that the other one
    // does nothing.
    bool answered = false;

    // Unsubscribing releases the subscription's shared_ptr to this Request, so a caller must hold
    // a copy of its own while this runs.
    void finish() {
        answered = true;
        if (subscription) g_dbus_connection_signal_unsubscribe(bus, subscription);
        subscription = 0;
    }
};

// Takes no reference on the connection, so the caller has to keep it alive for as long as this
// object exists.
PortalShortcuts::PortalShortcuts(GDBusConnection* bus, std::string app_id, Handlers handlers)
    : bus_(bus), app_id_(std::move(app_id)), handlers_(std::move(handlers)) {
    if (bus_)
        signals_ = g_dbus_connection_signal_subscribe(bus_, nullptr, kShortcuts, nullptr, kPortalPath, nullptr,
                                                      G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
}

// Calls in flight are not cancelled. Their callbacks find the flag cleared or expired, and then
// only release what they hold.
PortalShortcuts::~PortalShortcuts() {
    *alive_ = false;
    if (bus_ && signals_) g_dbus_connection_signal_unsubscribe(bus_, signals_);
}

// Changes problem_ alone: session_, bound_ and trigger_ keep their values, so a refused rebinding
// does not erase the earlier state.
void PortalShortcuts::fail(const std::string& problem) {
    problem_ = problem;
    if (handlers_.changed) handlers_.changed();
}

void PortalShortcuts::start(const std::string& preferred_trigger) {
    // Kept as a member because bind() runs much later, and again when configure() rebinds.
    preferred_ = preferred_trigger;
    if (!bus_) return fail("セッションバスがありません");
    // The registry comes first: a newer portal takes the application id from it and refuses a
    // session without one. Older portals (Debian 12's) lack it and derive the id themselves.
    struct Step {
        // The raw pointer travels with the flag, so a reply can tell whether self still exists
        // before touching it.
        PortalShortcuts* self;
        std::weak_ptr<bool> alive;
    };
    g_dbus_connection_call(
        bus_, kPortal, kPortalPath, "org.freedesktop.host.portal.Registry", "Register",
        g_variant_new("(s@a{sv})", app_id_.c_str(), g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Step> step(static_cast<Step*>(data));
            GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
            if (answer) g_variant_unref(answer);  // a refusal means the portal has no registry
            // expired() is tested first because lock() on an expired pointer gives null, which
            // must not be dereferenced.
            if (step->alive.expired() || !*step->alive.lock()) return;
            PortalShortcuts* self = step->self;
            g_dbus_connection_call(
                self->bus_, kPortal, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
                g_variant_new("(ss)", kShortcuts, "version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000,
                nullptr,
                [](GObject* source, GAsyncResult* result, gpointer data) {
                    std::unique_ptr<Step> step(static_cast<Step*>(data));
                    GError* error = nullptr;
                    GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                    if (step->alive.expired() || !*step->alive.lock()) {
                        if (answer) g_variant_unref(answer);
                        g_clear_error(&error);
                        return;
                    }
                    PortalShortcuts* self = step->self;
                    // Unlike the registration, this step must succeed: if the version cannot be
                    // read, the chain ends here and no session is requested.
                    if (!answer) {
                        g_clear_error(&error);
                        return self->fail("このデスクトップのポータルにはグローバルショートカットがありません");
                    }
                    GVariant* value = nullptr;
                    g_variant_get(answer, "(v)", &value);
                    // An answer of another type leaves version_ alone. On a first start that is 0,
                    // which configure() handles like version 1, by binding again.
                    if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32))
                        self->version_ = g_variant_get_uint32(value);
                    g_variant_unref(value);
                    g_variant_unref(answer);
                    self->create_session();
                },
                new Step{self, step->alive});
        },
        new Step{this, alive_});
}

// Works out the path of the Request object in advance, subscribes to its Response, and only then
// makes the call. The arguments function must send the token as handle_token, or the portal's
// object would have a different path from the one subscribed to.
void PortalShortcuts::request(const char* method, GVariant* (*arguments)(PortalShortcuts&, const std::string& token),
                              void (PortalShortcuts::*on_results)(GVariant* results)) {
    const std::string token = "moradune" + std::to_string(++next_token_);
    // The path holds the caller's unique name without its colon and with dots replaced: ":1.42"
    // becomes "1_42", so the first request listens at a path ending in "/request/1_42/moradune1".
    std::string sender = g_dbus_connection_get_unique_name(bus_) ? g_dbus_connection_get_unique_name(bus_) + 1 : "";
    std::replace(sender.begin(), sender.end(), '.', '_');
    const std::string path = std::string(kPortalPath) + "/request/" + sender + "/" + token;

    // Shared by the signal subscription and the method call, each holding its own heap copy of the
    // pointer, because either may finish last.
    auto shared = std::make_shared<Request>();
    shared->bus = bus_;
    shared->alive = alive_;
    shared->owner = this;
    shared->on_results = on_results;
    shared->subscription = g_dbus_connection_signal_subscribe(
        bus_, nullptr, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters, gpointer data) {
            const auto request = *static_cast<std::shared_ptr<Request>*>(data);
            if (request->answered || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
            // Code 0 means success and 1 that the user cancelled; any other code is reported as a
            // refusal.
            guint32 code = 2;
            GVariant* results = nullptr;
            g_variant_get(parameters, "(u@a{sv})", &code, &results);
            // Finished before the results are handed on, since on_session starts the next request
            // from inside that call.
            request->finish();
            if (!request->alive.expired() && *request->alive.lock()) {
                PortalShortcuts* self = request->owner;
                if (code == 0) (self->*request->on_results)(results);
                else self->fail(code == 1 ? "ポータルのダイアログで取り消されました" : "ポータルが断りました");
            }
            // The results are only lent to the handler, which has to copy whatever it keeps.
            g_variant_unref(results);
        },
        new std::shared_ptr<Request>(shared),
        [](gpointer data) { delete static_cast<std::shared_ptr<Request>*>(data); });

    // The reply to the method only confirms that the request was accepted; its results come with
    // the Response signal. The 30 second limit therefore covers this reply, not the time a user
    // spends in the dialog.
    g_dbus_connection_call(
        bus_, kPortal, kPortalPath, kShortcuts, method, arguments(*this, token), G_VARIANT_TYPE("(o)"),
        G_DBUS_CALL_FLAGS_NONE, 30000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<Request>> holder(static_cast<std::shared_ptr<Request>*>(data));
            const auto request = *holder;
            GError* error = nullptr;
            GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (answer) {
                g_variant_unref(answer);
                return;
            }
            const std::string message = error ? error->message : "unknown";
            g_clear_error(&error);
            // If the Response has already been handled, a late error from the call must not
            // overwrite its outcome.
            if (request->answered) return;
            request->finish();
            if (!request->alive.expired() && *request->alive.lock())
                request->owner->fail("ポータルに届きません: " + message);
        },
        new std::shared_ptr<Request>(shared));
}

void PortalShortcuts::create_session() {
    request(
        "CreateSession",
        [](PortalShortcuts& self, const std::string& token) {
            GVariantBuilder options;
            g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
            g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
            // request() has raised next_token_ before this runs, so both names carry the same
            // number: the first call sends "moradune1" and "moradune_session1".
            g_variant_builder_add(
                &options, "{sv}", "session_handle_token",
                g_variant_new_string(("moradune_session" + std::to_string(self.next_token_)).c_str()));
            return g_variant_new("(a{sv})", &options);
        },
        &PortalShortcuts::on_session);
}

void PortalShortcuts::on_session(GVariant* results) {
    session_ = lookup_string(results, "session_handle");
    // bind() sends the handle as an "o" argument, and GLib requires a valid object path there.
    if (session_.empty() || !g_variant_is_object_path(session_.c_str()))
        return fail("ポータルがセッションを返しませんでした");
    bind();
}

// Needs session_, so it runs only after on_session has stored a handle: directly from there, or
// from configure() when the portal has no dialog call of its own.
void PortalShortcuts::bind() {
    request(
        "BindShortcuts",
        [](PortalShortcuts& self, const std::string& token) {
            GVariantBuilder properties;
            g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
            g_variant_builder_add(&properties, "{sv}", "description", g_variant_new_string(kDescription));
            // With no preference the option is left out altogether, so the portal gets no
            // suggestion.
            if (!self.preferred_.empty())
                g_variant_builder_add(&properties, "{sv}", "preferred_trigger",
                                      g_variant_new_string(self.preferred_.c_str()));
            GVariantBuilder shortcuts;
            g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
            g_variant_builder_add(&shortcuts, "(sa{sv})", kShortcutId, &properties);
            GVariantBuilder options;
            g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
            g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
            return g_variant_new("(oa(sa{sv})sa{sv})", self.session_.c_str(), &shortcuts, "", &options);
        },
        &PortalShortcuts::on_bound);
}

void PortalShortcuts::on_bound(GVariant* results) {
    bound_ = true;
    problem_.clear();
    GVariant* shortcuts = g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
    // read_shortcuts() calls handlers_.changed itself, so the other branch calls it only when
    // there is no list; either way it runs once. Without a list, trigger_ keeps its earlier value.
    if (shortcuts) {
        read_shortcuts(shortcuts);
        g_variant_unref(shortcuts);
    } else if (handlers_.changed) {
        handlers_.changed();
    }
}

void PortalShortcuts::read_shortcuts(GVariant* shortcuts) {
    GVariantIter iter;
    g_variant_iter_init(&iter, shortcuts);
    const char* id = nullptr;
    GVariant* properties = nullptr;
    // Starts empty on every read, so a list without this shortcut, or without a description for
    // it, clears the old trigger.
    std::string trigger;
    while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
        if (g_strcmp0(id, kShortcutId) == 0) trigger = lookup_string(properties, "trigger_description");
        // "@a{sv}" gives a new reference for each entry, so each must be released inside the loop;
        // id is borrowed and is not freed.
        g_variant_unref(properties);
    }
    trigger_ = trigger;
    if (handlers_.changed) handlers_.changed();
}

// An empty answer means only that the request was sent. From version 2 the call's reply is ignored
// and a new trigger arrives through ShortcutsChanged; below that, bind() reports through on_bound
// or fail.
std::string PortalShortcuts::configure() {
    if (session_.empty()) return problem_.empty() ? "ポータルのセッションがまだありません" : problem_;
    if (version_ >= 2) {
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
        g_dbus_connection_call(bus_, kPortal, kPortalPath, kShortcuts, "ConfigureShortcuts",
                               g_variant_new("(osa{sv})", session_.c_str(), "", &options), nullptr,
                               G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
        return {};
    }
    bind();
    return {};
}

void PortalShortcuts::on_signal(GDBusConnection*, const char*, const char*, const char*, const char* signal,
                                GVariant* parameters, gpointer data) {
    auto* self = static_cast<PortalShortcuts*>(data);
    // Until a session exists, no signal can belong to this object.
    if (self->session_.empty()) return;
    if (g_strcmp0(signal, "Activated") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) {
        const char* session = nullptr;
        const char* id = nullptr;
        guint64 timestamp = 0;
        GVariant* options = nullptr;
        g_variant_get(parameters, "(&o&st@a{sv})", &session, &id, &timestamp, &options);
        const std::string token = lookup_string(options, "activation_token");
        g_variant_unref(options);
        // The subscription is not limited to one session, so both the session handle and the
        // shortcut id must match before a press counts.
        if (self->session_ == session && g_strcmp0(id, kShortcutId) == 0 && self->handlers_.activated)
            self->handlers_.activated(token);
    } else if (g_strcmp0(signal, "ShortcutsChanged") == 0 &&
               g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oa(sa{sv}))"))) {
        const char* session = nullptr;
        GVariant* shortcuts = nullptr;
        // session is borrowed from parameters, while shortcuts is a new reference that has to be
        // released whether or not the session matches.
        g_variant_get(parameters, "(&o@a(sa{sv}))", &session, &shortcuts);
        if (self->session_ == session) self->read_shortcuts(shortcuts);
        g_variant_unref(shortcuts);
    }
}

}  // namespace moradune::shell::platform::gtk
