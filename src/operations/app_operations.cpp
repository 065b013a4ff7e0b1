/*
 * Registers the bridge operations that report facts about the program, relaunch it and work on
 * paths. The path handlers take their arguments from the JSON, pass them to the path rules and
 * wrap the result as JSON again; base_directory turns a directory name into a folder, from the
 * program's own Paths, from GLib or from the running executable. Failures found here are thrown as
 * CommandError. The handlers own copies of what they need, because they are called after
 * registration has returned.
 */
#include <unistd.h>
#include <webkit2/webkit2.h>

#include "app/identity.hpp"
#include "operations/operations.hpp"
#include "operations/path_rules.hpp"

namespace moradune::shell {
namespace {

// One item that is not a string refuses the whole list. An empty list is accepted and reaches the
// path rule as an empty vector.
std::vector<std::string> require_strings(const Json& args, const char* name) {
    const Json& list = require_field(args, name, Json::value_t::array);
    std::vector<std::string> strings;
    for (const Json& item : list) {
        if (!item.is_string()) throw CommandError(std::string("invalid argument ") + name + ": expected strings");
        strings.push_back(item.get<std::string>());
    }
    return strings;
}

std::string program_dir() {
    char buffer[4096];
    // readlink does not end the text with a zero byte, so the string is built from the returned
    // length. A failure gives -1, and the check below catches it before the cast to size_t could
    // turn it into a huge size.
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) throw CommandError("resource directory unknown");
    return paths::dirname(std::string(buffer, static_cast<size_t>(length)));
}

std::string special_dir(GUserDirectory which, const std::string& name) {
    // GLib answers null for a user folder that is not configured, and building a std::string from
    // null is undefined, hence the check. GLib keeps ownership of the text; the return copies it.
    const char* dir = g_get_user_special_dir(which);
    if (!dir) throw CommandError("no " + name + " directory");
    return dir;
}

// Names starting with "app" lead to the program's own folders, the others to those of the user or
// the system. The "Local" variants share the folder of their plain names. Nothing is created here,
// so a returned folder need not exist.
std::string base_directory(const std::string& name, const Paths& paths) {
    if (name == "appConfig") return paths.config_dir;
    if (name == "appData" || name == "appLocalData") return paths.data_dir;
    if (name == "appCache") return paths.cache_dir;
    if (name == "appLog") return paths.data_dir + "/logs";
    if (name == "home") return g_get_home_dir();
    if (name == "config") return g_get_user_config_dir();
    if (name == "data" || name == "localData") return g_get_user_data_dir();
    if (name == "cache") return g_get_user_cache_dir();
    if (name == "runtime") return g_get_user_runtime_dir();
    if (name == "temp") return g_get_tmp_dir();
    // The folder that holds the running executable, whatever the working directory is.
    if (name == "resource") return program_dir();
    if (name == "desktop") return special_dir(G_USER_DIRECTORY_DESKTOP, name);
    if (name == "document") return special_dir(G_USER_DIRECTORY_DOCUMENTS, name);
    if (name == "download") return special_dir(G_USER_DIRECTORY_DOWNLOAD, name);
    if (name == "audio") return special_dir(G_USER_DIRECTORY_MUSIC, name);
    if (name == "picture") return special_dir(G_USER_DIRECTORY_PICTURES, name);
    if (name == "public") return special_dir(G_USER_DIRECTORY_PUBLIC_SHARE, name);
    if (name == "template") return special_dir(G_USER_DIRECTORY_TEMPLATES, name);
    if (name == "video") return special_dir(G_USER_DIRECTORY_VIDEOS, name);
    // A misspelt name ends here as an error instead of falling back to some folder; matching is
    // exact and case-sensitive.
    throw CommandError("unknown base directory: " + name);
}

std::string current_dir() {
    char* dir = g_get_current_dir();
    // The text is copied before g_free because g_get_current_dir hands its buffer over to the
    // caller.
    std::string result = dir;
    g_free(dir);
    return result;
}

}  // namespace

void register_app_operations(Bridge& bridge, const Paths& program_paths, std::function<void()> relaunch) {
    // The helper uses the bridge by reference only during this function, while each handler it
    // adds holds its own copy of the value.
    const auto constant = [&bridge](const char* name, Json value) {
        bridge.add_operation(name, [value](const ShellView&, const Json&) { return value; });
    };
    constant("app.getName", kProductName);
    constant("app.getVersion", std::string(kVersion));
    constant("app.getIdentifier", kAppId);
    // These functions report the WebKitGTK library loaded at run time, which can be newer than the
    // headers the program was built with.
    constant("app.getShellVersion", std::to_string(webkit_get_major_version()) + "." +
                                        std::to_string(webkit_get_minor_version()) + "." +
                                        std::to_string(webkit_get_micro_version()));
    // The program is delivered as a signed archive of its install folder.
    constant("app.getPackageKind", "tar");
    constant("app.supportsMultipleWindows", true);

    // The callback is moved into the handler, so relaunch must not be used further down in this
    // function. If it returns, the caller gets a JSON null.
    bridge.add_operation("process.relaunch", [relaunch = std::move(relaunch)](const ShellView&, const Json&) {
        relaunch();
        return Json();
    });

    // The paths are captured by value, since the reference parameter may be gone by the time of a
    // call.
    bridge.add_operation("path.resolveDirectory", [program_paths](const ShellView&, const Json& args) {
        const std::string base = base_directory(require_string(args, "directory"), program_paths);
        const auto path = optional_string(args, "path");
        // Without a "path" argument the folder is returned as it stands; only a given path goes
        // through join.
        return Json(path ? paths::join({base, *path}) : base);
    });
    bridge.add_operation("path.resolve", [](const ShellView&, const Json& args) {
        // The working directory is read on each call, so relative paths follow the process if it
        // changes folder.
        return Json(paths::resolve(require_strings(args, "paths"), current_dir()));
    });
    bridge.add_operation("path.join", [](const ShellView&, const Json& args) {
        return Json(paths::join(require_strings(args, "paths")));
    });
    bridge.add_operation("path.normalize", [](const ShellView&, const Json& args) {
        return Json(paths::normalize(require_string(args, "path")));
    });
    bridge.add_operation("path.basename", [](const ShellView&, const Json& args) {
        // A missing "ext" is passed on as an empty string, not treated as an error.
        return Json(paths::basename(require_string(args, "path"), optional_string(args, "ext").value_or("")));
    });
    bridge.add_operation("path.dirname", [](const ShellView&, const Json& args) {
        return Json(paths::dirname(require_string(args, "path")));
    });
    bridge.add_operation("path.extname", [](const ShellView&, const Json& args) {
        return Json(paths::extname(require_string(args, "path")));
    });
    bridge.add_operation("path.isAbsolute", [](const ShellView&, const Json& args) {
        return Json(paths::is_absolute(require_string(args, "path")));
    });
}

}  // namespace moradune::shell
