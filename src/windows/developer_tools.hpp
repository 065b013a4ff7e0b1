#pragma once
#include <webkit2/webkit2.h>

namespace moradune::shell {

// The web inspector ("Inspect Element" in a view's context menu) is there only in builds
// with the test hooks; a release build never offers it, whatever the view had before.
void set_developer_tools(WebKitSettings* settings);

}  // namespace moradune::shell
