/*
 * Carries calls from the web documents to native handlers, and events back to the documents. A
 * message enters at on_message, which finds the caller by the content manager it came through,
 * parses the JSON and passes it to dispatch. The handler that dispatch picks answers through a
 * Reply bound to a PendingReply, at once or later. The other way, emit runs a script in the views,
 * and the focus watch uses it to report window focus once it has settled. Handlers are looked up
 * per message, so they may be registered before or after attach.
 */
#include "bridge/bridge.hpp"

#include <webkit2/webkit2.h>

#include <memory>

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

// Either number type accepts every JSON number: the parser stores 3 as unsigned and 3.5 as float,
// and require_number, which asks for number_float, must take both. Other types must match exactly.
bool same_kind(const Json& value, Json::value_t type) {
    if (type == Json::value_t::number_integer || type == Json::value_t::number_float) return value.is_number();
    return value.type() == type;
}

// No completion callback is passed, so a script that throws in the document goes unnoticed here.
void run_script(WebKitWebView* view, const std::string& script) {
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

// Keeps WebKit's reply and its script context until the answer is known; a reply dropped
// unanswered rejects, so that no document call waits forever.
class PendingReply {
public:
    // Takes its own references to both objects, because an asynchronous operation may answer after
    // the signal handler has returned.
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
    ~PendingReply() {
        if (reply_) send(Answer::fail("no answer"));
        g_object_unref(context_);
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    // The first answer wins. Later calls find reply_ null and do nothing, which also tells the
    // destructor that the document has been answered.
    void send(const Answer& answer) {
        if (!reply_) return;
        if (answer.error) {
            webkit_script_message_reply_return_error_message(reply_, answer.error->c_str());
        } else {
            // The value has to be created in the script context the message came from, which is
            // why that context is kept alive until the end.
            JSCValue* result = jsc_value_new_from_json(context_, to_json_text(answer.value).c_str());
            webkit_script_message_reply_return_value(reply_, result);
            g_object_unref(result);
        }
        webkit_script_message_reply_unref(reply_);
        reply_ = nullptr;
    }

private:
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
};

// One per attached view that has a window. The signal connection made in attach owns it and
// deletes it when the connection goes away.
struct FocusWatch {
    Bridge* bridge;
    std::string label;
    GtkWindow* window = nullptr;
    guint pending = 0;
    int reported = -1;  // last state told to the document; -1 before the first
};

// A keyboard grab (a global shortcut's key still held while the panel opens) makes X11 send
// a focus-out and focus-in pair; the document would take the first for a real blur and
// dismiss. The state is reported once it has held for a moment, and only when it changed.
constexpr guint kFocusSettleMs = 60;

gboolean report_focus(gpointer data) {
    auto* watch = static_cast<FocusWatch*>(data);
    // Returning G_SOURCE_REMOVE ends this timer, so its id is cleared first; otherwise the next
    // change would try to remove a source that no longer exists.
    watch->pending = 0;
    const int active = gtk_window_is_active(watch->window) ? 1 : 0;
    if (active != watch->reported) {
        watch->reported = active;
        watch->bridge->emit(active ? "window-focus" : "window-blur", nullptr, watch->label);
    }
    return G_SOURCE_REMOVE;
}

// Each change restarts the wait. With focus last reported as 1, a focus-out at 0 ms and a focus-in
// at 10 ms leave one timer firing at about 70 ms; it reads 1 again and emits nothing.
void on_active_changed(GtkWindow* window, GParamSpec*, gpointer data) {
    auto* watch = static_cast<FocusWatch*>(data);
    watch->window = window;
    if (watch->pending) g_source_remove(watch->pending);
    watch->pending = g_timeout_add(kFocusSettleMs, report_focus, watch);
}

}  // namespace

// Compact output on one line. With the default error handler, dump would throw on invalid UTF-8
// instead of replacing it.
std::string to_json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The result refers into args, so it is valid only as long as args is. A field that is present but
// null passes the first check and fails as the wrong type.
const Json& require_field(const Json& args, const char* name, Json::value_t type) {
    if (!args.is_object() || !args.contains(name)) throw CommandError(std::string("missing required argument ") + name);
    const Json& value = args.at(name);
    if (!same_kind(value, type))
        throw CommandError(std::string("invalid argument ") + name + ": expected " + type_name(type));
    return value;
}

bool require_bool(const Json& args, const char* name) {
    return require_field(args, name, Json::value_t::boolean).get<bool>();
}

std::string require_string(const Json& args, const char* name) {
    return require_field(args, name, Json::value_t::string).get<std::string>();
}

double require_number(const Json& args, const char* name) {
    return require_field(args, name, Json::value_t::number_float).get<double>();
}

std::optional<std::string> optional_string(const Json& args, const char* name) {
    // Only an absent or null argument gives none; a present value of another type, such as 5,
    // still throws through require_string.
    if (!args.is_object() || !args.contains(name) || args.at(name).is_null()) return std::nullopt;
    return require_string(args, name);
}

// Registering a name again replaces the earlier handler.
void Bridge::add_command(const std::string& name, Handler handler) { commands_[name] = std::move(handler); }

void Bridge::add_operation(const std::string& name, Handler handler) {
    // Wraps the synchronous handler in the asynchronous form, so that dispatch treats all
    // operations alike. If the handler throws, reply has not been called yet and dispatch turns
    // the exception into the rejection.
    operations_[name] = [handler = std::move(handler)](const ShellView& caller, const Json& args, Reply reply) {
        reply(Answer::ok(handler(caller, args)));
    };
}

void Bridge::add_async_operation(const std::string& name, AsyncHandler handler) {
    operations_[name] = std::move(handler);
}

// The pointer leads into views_, and a later attach may move the elements. Code that answers later
// should copy what it needs from the view.
const ShellView* Bridge::find(const std::string& label) const {
    for (const auto& view : views_)
        if (view.label == label) return &view;
    return nullptr;
}

// The signal handlers keep a plain pointer to this Bridge, so it must outlive the content manager
// and the window connected here.
void Bridge::attach(ShellView view, WebKitUserContentManager* content, const Json& config) {
    const std::string config_script = "window.__MORADUNE_CONFIG__ = Object.freeze(" + to_json_text(config) + ");";
    // The configuration is added first, so that it is already set when the bridge script runs.
    // Both go into the top frame only; embedded frames receive neither.
    for (const std::string& source : {config_script, std::string(kBridgeScript)}) {
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);
    // The detail after "::" must be the same text as kHandlerName, or the messages would not reach
    // on_message.
    g_signal_connect(content, "script-message-with-reply-received::moradune", G_CALLBACK(on_message), this);
    if (view.window)
        g_signal_connect_data(
            view.window, "notify::is-active", G_CALLBACK(on_active_changed), new FocusWatch{this, view.label},
            [](gpointer data, GClosure*) {
                auto* watch = static_cast<FocusWatch*>(data);
                // A timer still waiting would otherwise fire with a pointer to the deleted watch.
                if (watch->pending) g_source_remove(watch->pending);
                delete watch;
            },
            GConnectFlags(0));
    // The label is copied here before the next line moves the view away.
    label_by_content_[content] = view.label;
    views_.push_back(std::move(view));
}

gboolean Bridge::on_message(WebKitUserContentManager* content, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer self_ptr) {
    auto* self = static_cast<Bridge*>(self_ptr);
    // The caller's identity comes from the content manager, not from the message, so a document
    // cannot name another window as the sender.
    const auto label = self->label_by_content_.find(content);
    const ShellView* caller = label == self->label_by_content_.end() ? nullptr : self->find(label->second);
    if (!caller) {
        webkit_script_message_reply_return_error_message(reply, "unknown window");
        return TRUE;
    }
    char* text = jsc_value_to_json(value, 0);
    // With exceptions off, unreadable text gives a discarded value, which is not an object;
    // dispatch then answers "malformed message".
    const Json message = Json::parse(text ? text : "null", nullptr, false);
    g_free(text);
    // Shared, because std::function needs a copyable callable and PendingReply cannot be copied.
    // When the last copy of the reply goes unanswered, the destructor rejects the call.
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    self->dispatch(*caller, message, [pending](Answer answer) { pending->send(answer); });
    // TRUE tells WebKit that the message is handled, even if the answer is still to come.
    return TRUE;
}

void Bridge::dispatch(const ShellView& caller, const Json& message, const Reply& reply) {
    try {
        if (!message.is_object() || !message.contains("name") || !message["name"].is_string() ||
            !message.contains("kind") || !message["kind"].is_string())
            throw CommandError("malformed message");
        const std::string kind = message["kind"].get<std::string>();
        const std::string name = message["name"].get<std::string>();
        // Missing or non-object arguments become an empty object, so a handler that needs one
        // reports it as a missing argument.
        const Json args = message.contains("args") && message["args"].is_object() ? message["args"] : Json::object();
        if (kind == "command") {
            const auto it = commands_.find(name);
            if (it == commands_.end()) throw CommandError("unknown command: " + name);
            reply(Answer::ok(it->second(caller, args)));
        } else if (kind == "op") {
            const auto it = operations_.find(name);
            if (it == operations_.end()) throw CommandError("operation not allowed: " + name);
            it->second(caller, args, reply);
        } else {
            throw CommandError("malformed message");
        }
    } catch (const std::exception& error) {
        // Handler failures end here as rejections. If an operation had already answered before
        // throwing, PendingReply ignores this second answer.
        reply(Answer::fail(error.what()));
    }
}

void Bridge::emit(const std::string& event, const Json& payload, const std::optional<std::string>& target) {
    // The guard drops the event in a document where the bridge object does not exist. Serializing
    // the event name yields a quoted and escaped script literal, and a null payload arrives as
    // null.
    const std::string script = "window.__MORADUNE_SHELL__ && window.__MORADUNE_SHELL__.__deliver(" +
                               to_json_text(event) + ", " + to_json_text(payload) + ");";
    for (const auto& view : views_)
        if (!target || view.label == *target) run_script(view.view, script);
}

}  // namespace moradune::shell
