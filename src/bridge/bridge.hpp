#pragma once
#include <glib.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// The engine's handles by name only: the commands and the updater include this header and
// call neither GTK nor WebKit.
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _JSCValue JSCValue;

namespace moradune::shell {

using Json = nlohmann::json;

// A command or operation that fails answers this message to the document as a rejection.
struct CommandError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct ShellView {
    std::string label;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
};

// The answer to one call: a JSON value, or the message the call is rejected with.
struct Answer {
    Json value;
    std::optional<std::string> error;
    static Answer ok(Json value) { return {std::move(value), std::nullopt}; }
    static Answer fail(std::string message) { return {Json(), std::move(message)}; }
};
// Must be called exactly once; may be kept and called later on the main thread.
using Reply = std::function<void(Answer)>;

// JSON text that survives any string (invalid UTF-8 becomes U+FFFD).
std::string to_json_text(const Json& value);

// The documents' one way to native code: named commands, the shell operations of the
// permission set, and events. Everything runs on the GTK main thread.
class Bridge {
public:
    // The caller's window and the named arguments in; a JSON answer out, or a CommandError.
    using Handler = std::function<Json(const ShellView& caller, const Json& args)>;
    using AsyncHandler = std::function<void(const ShellView& caller, const Json& args, Reply reply)>;

    // The program's own commands. Argument checks are the handler's (see require_* below).
    void add_command(const std::string& name, Handler handler);
    // Shell operations; the set registered here is the permission set.
    void add_operation(const std::string& name, Handler handler);
    void add_async_operation(const std::string& name, AsyncHandler handler);

    // Wires a view: injects the bridge script and the per-view configuration before any
    // document script runs, takes its messages, and tells it when its window gains and
    // loses the keyboard ("window-focus", "window-blur").
    void attach(ShellView view, WebKitUserContentManager* content, const Json& config);

    // Emits to every view, or to the one labelled target.
    void emit(const std::string& event, const Json& payload, const std::optional<std::string>& target = std::nullopt);

    const ShellView* find(const std::string& label) const;
    const std::vector<ShellView>& views() const { return views_; }

    // One message {kind: "command" | "op", name, args}; answers through reply.
    void dispatch(const ShellView& caller, const Json& message, const Reply& reply);

private:
    static gboolean on_message(WebKitUserContentManager* content, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self);

    std::map<std::string, Handler> commands_;
    std::map<std::string, AsyncHandler> operations_;
    std::vector<ShellView> views_;
    std::map<WebKitUserContentManager*, std::string> label_by_content_;
};

// Argument readers that reject with the shell's own message.
const Json& require_field(const Json& args, const char* name, Json::value_t type);
bool require_bool(const Json& args, const char* name);
std::string require_string(const Json& args, const char* name);
double require_number(const Json& args, const char* name);
// The same, none when the argument is absent or null.
std::optional<std::string> optional_string(const Json& args, const char* name);

}  // namespace moradune::shell
