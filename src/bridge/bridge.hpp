#pragma once
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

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

// The documents' one way to native code: named commands, the shell operations of the
// permission set, and events. Everything runs on the GTK main thread.
class Bridge {
public:
    // The caller's window label and the named arguments in; a JSON answer out.
    using Handler = std::function<Json(const ShellView& caller, const Json& args)>;

    Bridge();

    // The program's own commands. Argument checks are the handler's (see require_* below).
    void add_command(const std::string& name, Handler handler);
    // Shell operations; the set registered here is the permission set.
    void add_operation(const std::string& name, Handler handler);

    // Wires a view: injects the bridge script and the per-view configuration before any
    // document script runs, and takes its messages.
    void attach(ShellView view, WebKitUserContentManager* content, const Json& config);

    // Emits to every view, or to the one labelled target.
    void emit(const std::string& event, const Json& payload, const std::optional<std::string>& target = std::nullopt);

    const ShellView* find(const std::string& label) const;
    const std::vector<ShellView>& views() const { return views_; }

    Json dispatch(const ShellView& caller, const Json& message);

private:
    static gboolean on_message(WebKitUserContentManager* content, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self);
    void register_builtin_operations();

    std::map<std::string, Handler> commands_;
    std::map<std::string, Handler> operations_;
    std::vector<ShellView> views_;
    std::map<WebKitUserContentManager*, std::string> label_by_content_;
};

// Argument readers that reject with the shell's own message.
const Json& require_field(const Json& args, const char* name, Json::value_t type);
bool require_bool(const Json& args, const char* name);
std::string require_string(const Json& args, const char* name);

}  // namespace moradune::shell
