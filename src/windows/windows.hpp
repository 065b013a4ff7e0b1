#pragma once
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>
#include <string>

#include "bridge/bridge.hpp"
#include "windows/decoration_layout.hpp"
#include "windows/panel_surface.hpp"
#include "windows/window_specs.hpp"

namespace moradune::shell {

// Settings the web process reads from the environment it inherits: called before any thread
// starts, since the environment is changed.
void prepare_web_process_environment();

// The shared web context: one web process for the three related views, persistent
// storage under the data directory, the document scheme registered.
WebKitWebContext* create_web_context(const std::string& data_dir, const std::string& cache_dir);

// Creates one window of the table with its view, attached to the bridge. `related` is the
// first view, so that all views share its web process and storage. Transparent windows become
// surfaces of `surfaces`. With `panels_first` (a start for the quick panel alone) a document
// meant to load after the first one loads at once.
ShellView create_window(GtkApplication* app, const WindowSpec& spec, WebKitWebContext* context, WebKitWebView* related,
                        Bridge& bridge, PanelSurfaces* surfaces, Json config, bool panels_first);

// The buttons that the desktop's layout places over the main document, and the room they take.
Json window_buttons_config();

// "set_window_theme" {theme: "dark" | "light"}: the native frame takes the document's theme.
void register_window_theme_command(Bridge& bridge);

}  // namespace moradune::shell
