#pragma once
// The shell operations the documents may use: together with the HTTP client's, the set
// registered here is the one permission set, granted alike to every window.
#include <functional>

#include "app/paths.hpp"
#include "bridge/bridge.hpp"
#include "platform/platform.hpp"

namespace moradune::shell {

// Application info, process relaunch and the path operations.
void register_app_operations(Bridge& bridge, const Paths& paths, std::function<void()> relaunch);
// Windows (by the caller's label, or the `label` argument), web views and events.
void register_window_operations(Bridge& bridge, platform::Windows& windows);
// Notifications (a click is the event "notification-action" {id} to the posting window) and
// the external opener.
void register_desktop_operations(Bridge& bridge, platform::Desktop& desktop);

// Pure: the monitor that holds the point, else none.
const platform::Monitor* monitor_at(const std::vector<platform::Monitor>& monitors, platform::Point point);
Json monitor_json(const platform::Monitor& monitor);

}  // namespace moradune::shell
