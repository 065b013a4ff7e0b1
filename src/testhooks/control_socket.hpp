#pragma once
#include <gio/gio.h>

#include <string>

#include "bridge/bridge.hpp"

namespace moradune::shell::testhooks {

// End-to-end tests drive the real views through this socket: one JSON request a line,
// {"id", "view", "script"} where script is the body of an async function, answered with
// {"id", "ok", "value"} or {"id", "ok": false, "error"}. Built only with test hooks;
// a release build has no way for another process to run script in the documents.
class ControlSocket {
public:
    ControlSocket(const std::string& path, Bridge& bridge);
    ~ControlSocket();
    ControlSocket(const ControlSocket&) = delete;
    ControlSocket& operator=(const ControlSocket&) = delete;

private:
    static gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer self);

    GSocketService* service_ = nullptr;
    Bridge& bridge_;
    std::string path_;
};

}  // namespace moradune::shell::testhooks
