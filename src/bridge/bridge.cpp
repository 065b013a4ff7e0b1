#include "bridge/bridge.hpp"

#include <gdk/gdk.h>

#include "app/identity.hpp"

namespace moradune::shell {

extern const char* const kBridgeScript;  // bridge_script.js, generated into the build

namespace {

constexpr const char* kHandlerName = "moradune";

const char* type_name(Json::value_t type) {
    switch (type) {
        case Json::value_t::boolean: return "boolean";
        case Json::value_t::string: return "string";
        case Json::value_t::object: return "object";
        case Json::value_t::array: return "array";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float: return "number";
        default: return "value";
    }
}

bool same_kind(const Json& value, Json::value_t type) {
    if (type == Json::value_t::number_integer || type == Json::value_t::number_float) return value.is_number();
    return value.type() == type;
}

void run_script(WebKitWebView* view, const std::string& script) {
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

GdkMonitor* monitor_of(GtkWindow* window) {
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    return gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window) : gdk_display_get_primary_monitor(display);
}

Json monitor_json(GdkMonitor* monitor) {
    if (!monitor) return nullptr;
    GdkRectangle geometry;
    gdk_monitor_get_geometry(monitor, &geometry);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    // Physical pixels, as the documents' window operations speak them.
    return {{"name", model ? model : ""},
            {"scaleFactor", scale},
            {"position", {{"x", geometry.x * scale}, {"y", geometry.y * scale}}},
            {"size", {{"width", geometry.width * scale}, {"height", geometry.height * scale}}}};
}

int scale_of(GtkWindow* window) { return gtk_widget_get_scale_factor(GTK_WIDGET(window)); }

}  // namespace

const Json& require_field(const Json& args, const char* name, Json::value_t type) {
    if (!args.is_object() || !args.contains(name)) throw CommandError(std::string("missing required argument ") + name);
    const Json& value = args.at(name);
    if (!same_kind(value, type))
        throw CommandError(std::string("invalid argument ") + name + ": expected " + type_name(type));
    return value;
}

bool require_bool(const Json& args, const char* name) { return require_field(args, name, Json::value_t::boolean).get<bool>(); }

std::string require_string(const Json& args, const char* name) {
    return require_field(args, name, Json::value_t::string).get<std::string>();
}

Bridge::Bridge() { register_builtin_operations(); }

void Bridge::add_command(const std::string& name, Handler handler) { commands_[name] = std::move(handler); }

void Bridge::add_operation(const std::string& name, Handler handler) { operations_[name] = std::move(handler); }

const ShellView* Bridge::find(const std::string& label) const {
    for (const auto& view : views_)
        if (view.label == label) return &view;
    return nullptr;
}

void Bridge::attach(ShellView view, WebKitUserContentManager* content, const Json& config) {
    const std::string config_script = "window.__MORADUNE_CONFIG__ = Object.freeze(" + config.dump() + ");";
    for (const std::string& source : {config_script, std::string(kBridgeScript)}) {
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);
    g_signal_connect(content, "script-message-with-reply-received::moradune", G_CALLBACK(on_message), this);
    label_by_content_[content] = view.label;
    views_.push_back(std::move(view));
}

gboolean Bridge::on_message(WebKitUserContentManager* content, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer self_ptr) {
    auto* self = static_cast<Bridge*>(self_ptr);
    const auto label = self->label_by_content_.find(content);
    const ShellView* caller = label == self->label_by_content_.end() ? nullptr : self->find(label->second);
    if (!caller) {
        webkit_script_message_reply_return_error_message(reply, "unknown window");
        return TRUE;
    }
    char* text = jsc_value_to_json(value, 0);
    Json message = Json::parse(text ? text : "null", nullptr, false);
    g_free(text);
    try {
        const Json answer = self->dispatch(*caller, message);
        JSCValue* result = jsc_value_new_from_json(jsc_value_get_context(value), answer.dump().c_str());
        webkit_script_message_reply_return_value(reply, result);
        g_object_unref(result);
    } catch (const CommandError& error) {
        webkit_script_message_reply_return_error_message(reply, error.what());
    } catch (const std::exception& error) {
        webkit_script_message_reply_return_error_message(reply, error.what());
    }
    return TRUE;
}

Json Bridge::dispatch(const ShellView& caller, const Json& message) {
    if (!message.is_object() || !message.contains("kind") || !message.contains("name") || !message["name"].is_string())
        throw CommandError("malformed message");
    const std::string kind = message["kind"].is_string() ? message["kind"].get<std::string>() : "";
    const std::string name = message["name"].get<std::string>();
    const Json args = message.contains("args") && message["args"].is_object() ? message["args"] : Json::object();
    if (kind == "command") {
        const auto it = commands_.find(name);
        if (it == commands_.end()) throw CommandError("unknown command: " + name);
        return it->second(caller, args);
    }
    if (kind == "op") {
        const auto it = operations_.find(name);
        if (it == operations_.end()) throw CommandError("operation not allowed: " + name);
        return it->second(caller, args);
    }
    throw CommandError("malformed message");
}

void Bridge::emit(const std::string& event, const Json& payload, const std::optional<std::string>& target) {
    const std::string script = "window.__MORADUNE_SHELL__ && window.__MORADUNE_SHELL__.__deliver(" +
                               Json(event).dump() + ", " + payload.dump() + ");";
    for (const auto& view : views_)
        if (!target || view.label == *target) run_script(view.view, script);
}

void Bridge::register_builtin_operations() {
    add_operation("app.getName", [](const ShellView&, const Json&) { return Json(kProductName); });
    add_operation("app.getVersion", [](const ShellView&, const Json&) { return Json(kVersion); });
    add_operation("app.getIdentifier", [](const ShellView&, const Json&) { return Json(kAppId); });
    add_operation("window.label", [](const ShellView& caller, const Json&) { return Json(caller.label); });
    add_operation("window.show", [](const ShellView& caller, const Json&) {
        gtk_widget_show(GTK_WIDGET(caller.window));
        return Json();
    });
    add_operation("window.hide", [](const ShellView& caller, const Json&) {
        gtk_widget_hide(GTK_WIDGET(caller.window));
        return Json();
    });
    add_operation("window.unminimize", [](const ShellView& caller, const Json&) {
        gtk_window_deiconify(caller.window);
        return Json();
    });
    add_operation("window.setFocus", [](const ShellView& caller, const Json&) {
        gtk_window_present(caller.window);
        return Json();
    });
    add_operation("window.center", [](const ShellView& caller, const Json&) {
        gtk_window_set_position(caller.window, GTK_WIN_POS_CENTER_ALWAYS);
        gtk_window_set_position(caller.window, GTK_WIN_POS_NONE);
        return Json();
    });
    add_operation("window.isVisible", [](const ShellView& caller, const Json&) {
        return Json(static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(caller.window))));
    });
    add_operation("window.isFocused", [](const ShellView& caller, const Json&) {
        return Json(static_cast<bool>(gtk_window_is_active(caller.window)));
    });
    add_operation("window.scaleFactor", [](const ShellView& caller, const Json&) { return Json(scale_of(caller.window)); });
    add_operation("window.outerPosition", [](const ShellView& caller, const Json&) {
        int x = 0, y = 0;
        gtk_window_get_position(caller.window, &x, &y);
        const int scale = scale_of(caller.window);
        return Json{{"x", x * scale}, {"y", y * scale}};
    });
    add_operation("window.outerSize", [](const ShellView& caller, const Json&) {
        int width = 0, height = 0;
        gtk_window_get_size(caller.window, &width, &height);
        const int scale = scale_of(caller.window);
        return Json{{"width", width * scale}, {"height", height * scale}};
    });
    add_operation("window.setPosition", [](const ShellView& caller, const Json& args) {
        const int scale = scale_of(caller.window);
        const double x = require_field(args, "x", Json::value_t::number_float).get<double>();
        const double y = require_field(args, "y", Json::value_t::number_float).get<double>();
        gtk_window_move(caller.window, static_cast<int>(x / scale), static_cast<int>(y / scale));
        return Json();
    });
    add_operation("window.currentMonitor", [](const ShellView& caller, const Json&) {
        return monitor_json(monitor_of(caller.window));
    });
    add_operation("window.cursorPosition", [](const ShellView& caller, const Json&) {
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(caller.window));
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        const int scale = scale_of(caller.window);
        return Json{{"x", x * scale}, {"y", y * scale}};
    });
    add_operation("window.startDragging", [](const ShellView& caller, const Json&) {
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(caller.window));
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(caller.window, 1, x, y, GDK_CURRENT_TIME);
        return Json();
    });
    add_operation("window.toggleMaximize", [](const ShellView& caller, const Json&) {
        if (gtk_window_is_maximized(caller.window))
            gtk_window_unmaximize(caller.window);
        else
            gtk_window_maximize(caller.window);
        return Json();
    });
    add_operation("event.emit", [this](const ShellView&, const Json& args) {
        const std::string event = require_string(args, "event");
        const Json payload = args.contains("payload") ? args["payload"] : Json();
        std::optional<std::string> target;
        if (args.contains("target") && args["target"].is_string()) target = args["target"].get<std::string>();
        emit(event, payload, target);
        return Json();
    });
}

}  // namespace moradune::shell
