// A portal backend for the tests only: speaks org.freedesktop.impl.portal.GlobalShortcuts on
// the session bus behind the real xdg-desktop-portal frontend, binds every shortcut to the
// trigger it was offered (as a desktop whose dialog the user accepted), and emits Activated
// when the test calls its own com.moradune.TestPortal.Press.
#include <gio/gio.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The portal frontend finds a backend by the bus name in its .portal file, so this name must equal
// the DBusName given there.
constexpr const char* kName = "org.freedesktop.impl.portal.desktop.moradunetest";
// The frontend calls backends at this path. Both interfaces are registered here, and Activated is
// emitted from it.
constexpr const char* kPath = "/org/freedesktop/portal/desktop";

// Parsed at startup and handed to GDBus, which rejects calls whose arguments do not fit these
// signatures before on_call runs. The handler therefore unpacks without checks, and a changed
// signature needs its format strings changed as well.
constexpr const char* kInterfaces = R"xml(<node>
  <interface name="org.freedesktop.impl.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="o" name="handle" direction="in"/><arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="app_id" direction="in"/><arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/><arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="handle" direction="in"/><arg type="o" name="session_handle" direction="in"/>
      <arg type="a(sa{sv})" name="shortcuts" direction="in"/><arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/><arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="ListShortcuts">
      <arg type="o" name="handle" direction="in"/><arg type="o" name="session_handle" direction="in"/>
      <arg type="u" name="response" direction="out"/><arg type="a{sv}" name="results" direction="out"/>
    </method>
    <signal name="Activated">
      <arg type="o" name="session_handle"/><arg type="s" name="shortcut_id"/><arg type="t" name="timestamp"/>
      <arg type="a{sv}" name="options"/>
    </signal>
    <signal name="Deactivated">
      <arg type="o" name="session_handle"/><arg type="s" name="shortcut_id"/><arg type="t" name="timestamp"/>
      <arg type="a{sv}" name="options"/>
    </signal>
    <signal name="ShortcutsChanged">
      <arg type="o" name="session_handle"/><arg type="a(sa{sv})" name="shortcuts"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="com.moradune.TestPortal">
    <method name="Press"><arg type="s" name="activation_token" direction="in"/></method>
    <method name="Binds">
      <arg type="u" name="count" direction="out"/><arg type="s" name="preferred_trigger" direction="out"/>
      <arg type="s" name="app_id" direction="out"/>
    </method>
  </interface>
</node>)xml";

// One instance lives in main and reaches on_call as user data. The calls are handled on the main
// loop's thread, so no lock is needed. Each CreateSession overwrites session and app_id, so Press
// signals only the latest session.
struct State {
    GDBusConnection* bus = nullptr;
    std::string session;
    std::string app_id;
    std::string preferred;
    unsigned binds = 0;
};

// "CTRL+ALT+space" as a desktop shows it: "Ctrl+Alt+Space".
std::string describe(const std::string& trigger) {
    std::string out, part;
    // Ends one part of the trigger: modifiers get their display names, other parts just a capital
    // first letter. "LOGO+a" becomes "Super+A". The test for an empty part protects part[0], and
    // the separator is left out while out is still empty.
    auto flush = [&] {
        if (part == "CTRL") part = "Ctrl";
        else if (part == "ALT") part = "Alt";
        else if (part == "SHIFT") part = "Shift";
        else if (part == "LOGO") part = "Super";
        else if (!part.empty()) part[0] = char(g_ascii_toupper(part[0]));
        out += (out.empty() ? "" : "+") + part;
        part.clear();
    };
    for (char c : trigger) c == '+' ? flush() : part.push_back(c);
    // The last part has no plus sign after it, so it has to be flushed separately.
    flush();
    return out;
}

// Builds the list of accepted shortcuts from the offered one, keeping ids and descriptions and
// adding a readable trigger. The returned variant is floating; adding it to the caller's results
// takes ownership.
GVariant* bound_shortcuts(State& state, GVariant* offered) {
    GVariantBuilder shortcuts;
    g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
    GVariantIter iter;
    g_variant_iter_init(&iter, offered);
    const char* id = nullptr;
    GVariant* properties = nullptr;
    // "&s" borrows the id from the offered data, while "@a{sv}" hands out a new reference to the
    // properties, which has to be released on every pass.
    while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
        // A lookup that finds nothing leaves its variable untouched, so these empty defaults stand
        // in for missing properties.
        const char* description = "";
        const char* preferred = "";
        g_variant_lookup(properties, "description", "&s", &description);
        g_variant_lookup(properties, "preferred_trigger", "&s", &preferred);
        // Copied into a string because the pointer belongs to properties, released below. With
        // several shortcuts the last one offered remains, and that is what Binds reports.
        state.preferred = preferred;
        GVariantBuilder answer;
        g_variant_builder_init(&answer, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&answer, "{sv}", "description", g_variant_new_string(description));
        g_variant_builder_add(&answer, "{sv}", "trigger_description",
                              g_variant_new_string(describe(preferred).c_str()));
        // Adding the inner builder by address also finishes it, so it needs no separate end or
        // clear.
        g_variant_builder_add(&shortcuts, "(sa{sv})", id, &answer);
        g_variant_unref(properties);
    }
    return g_variant_builder_end(&shortcuts);
}

// Serves both registered interfaces and chooses by method name alone, which works as long as no
// two of their methods share a name. Every branch answers the invocation exactly once, since the
// caller waits for that reply.
void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
             GDBusMethodInvocation* invocation, gpointer data) {
    auto& state = *static_cast<State*>(data);
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
    if (g_strcmp0(method, "CreateSession") == 0) {
        const char *handle = nullptr, *session = nullptr, *app_id = nullptr;
        // The strings are borrowed from parameters and live only as long as it does, so they are
        // copied into the state. The final nullptr skips the options.
        g_variant_get(parameters, "(&o&o&s@a{sv})", &handle, &session, &app_id, nullptr);
        state.session = session;
        state.app_id = app_id;
        g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(session));
        // In portal replies a response of 0 means success. Passing &results finishes the builder
        // and moves its content into the reply.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ua{sv})", 0u, &results));
    } else if (g_strcmp0(method, "BindShortcuts") == 0) {
        // Child 2 is the shortcuts array, after the two handles. It comes as a new reference,
        // released once the answer has been built from it.
        GVariant* offered = g_variant_get_child_value(parameters, 2);
        ++state.binds;
        g_variant_builder_add(&results, "{sv}", "shortcuts", bound_shortcuts(state, offered));
        g_variant_unref(offered);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ua{sv})", 0u, &results));
    } else if (g_strcmp0(method, "ListShortcuts") == 0) {
        // Replies with success and an empty result, even after shortcuts have been bound.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ua{sv})", 0u, &results));
    } else if (g_strcmp0(method, "Press") == 0) {
        const char* token = nullptr;
        g_variant_get(parameters, "(&s)", &token);
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
        // An empty token leaves the option out altogether, so a test can also press the shortcut
        // without an activation token.
        if (*token) g_variant_builder_add(&options, "{sv}", "activation_token", g_variant_new_string(token));
        // A null destination broadcasts the signal to whoever subscribed. The id "quick-entry" is
        // fixed, whatever ids were bound. The time goes from microseconds to milliseconds, and the
        // guint64 cast gives the variadic call the width that "t" expects.
        g_dbus_connection_emit_signal(state.bus, nullptr, kPath, "org.freedesktop.impl.portal.GlobalShortcuts",
                                      "Activated",
                                      g_variant_new("(osta{sv})", state.session.c_str(), "quick-entry",
                                                    guint64(g_get_monotonic_time() / 1000), &options),
                                      nullptr);
        g_dbus_method_invocation_return_value(invocation, nullptr);
        // This answer carries no results, so the untouched builder is cleared before the early
        // return.
        g_variant_builder_clear(&results);
        return;
    } else if (g_strcmp0(method, "Binds") == 0) {
        // Reports the number of BindShortcuts calls, not of shortcuts: one call offering three
        // counts as 1. The trigger is the raw text that was offered, not its display form.
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(uss)", state.binds, state.preferred.c_str(), state.app_id.c_str()));
    }
    // Releases the builder where the reply did not use it, as for Binds; where it was passed into
    // a reply it is already empty.
    g_variant_builder_clear(&results);
}

GVariant* on_property(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**, gpointer) {
    // version is the only property declared, and GDBus turns down undeclared names itself before
    // asking here.
    return g_strcmp0(name, "version") == 0 ? g_variant_new_uint32(1) : nullptr;
}

}  // namespace

// The order is connect, register the objects, then own the name, so a frontend that calls as soon
// as the name appears already finds the objects there.
int main() {
    State state;
    GError* error = nullptr;
    state.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!state.bus) {
        std::fprintf(stderr, "no session bus: %s\n", error->message);
        return 1;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterfaces, &error);
    if (!node) {
        std::fprintf(stderr, "bad interface text: %s\n", error->message);
        return 1;
    }
    static const GDBusInterfaceVTable vtable = {on_call, on_property, nullptr, {}};
    // The interface array ends with a null pointer. Each one gets the address of state, which
    // stays valid because main does not return before the loop has ended.
    for (GDBusInterfaceInfo** interface = node->interfaces; *interface; ++interface)
        g_dbus_connection_register_object(state.bus, kPath, *interface, &vtable, &state, nullptr, nullptr);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // Only requests the name; the callbacks run later from the main loop. Owning it prints
    // "ready", which tells whoever started this program that calls can be made.
    g_bus_own_name_on_connection(
        state.bus, kName, G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const char*, gpointer) {
            std::printf("ready\n");
            // Output to a pipe is block buffered, so without the flush the line would stay in the
            // buffer while the loop runs.
            std::fflush(stdout);
        },
        [](GDBusConnection*, const char*, gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); }, loop,
        nullptr);
    g_main_loop_run(loop);
    return 0;
}
