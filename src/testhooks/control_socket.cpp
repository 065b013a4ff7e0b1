/*
 * Lets a local process run script in the program's views over a Unix socket and read back the
 * results. on_incoming wraps a new connection in a Client, and read_next and on_line then call
 * each other in turn, one line at a time, through GLib's asynchronous callbacks. A good request
 * starts a script whose result reaches on_script_done, which writes the answer; a bad one is
 * answered at once. The next line is read without waiting for the script, so answers may come in
 * another order than requests and are matched by id.
 */
#include "testhooks/control_socket.hpp"

#include <gio/gunixsocketaddress.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include "app/shell_log.hpp"

namespace moradune::shell::testhooks {
namespace {

// Owns a reference to connection and one to input, both dropped in on_line when reading ends. The
// output stream belongs to the connection and must not be released separately; bridge is borrowed
// and has to outlive the client.
struct Client {
    GSocketConnection* connection;
    GDataInputStream* input;
    GOutputStream* output;
    Bridge* bridge;
};

void read_next(Client* client);

// dump without an indent escapes newlines inside strings, so the newline added here is the only
// one and marks the end of the answer. The write blocks until the whole line is out.
void reply(Client* client, const Json& answer) {
    const std::string line = answer.dump() + "\n";
    g_output_stream_write_all(client->output, line.data(), line.size(), nullptr, nullptr, nullptr);
}

// Carries the request's id across the asynchronous call; created in on_line and deleted at the end
// of on_script_done.
struct Pending {
    Client* client;
    Json id;
};

void on_script_done(GObject* source, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (!value) {
        reply(pending->client, {{"id", pending->id}, {"ok", false}, {"error", error ? error->message : "failed"}});
        g_clear_error(&error);
    } else {
        // undefined has no JSON form, so a script that returns nothing is answered with a null
        // value.
        char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
        reply(pending->client,
              {{"id", pending->id}, {"ok", true}, {"value", Json::parse(json ? json : "null", nullptr, false)}});
        g_free(json);
        g_object_unref(value);
    }
    delete pending;
}

void on_line(GObject* source, GAsyncResult* result, gpointer data) {
    auto* client = static_cast<Client*>(data);
    gsize length = 0;
    // Returns null at the end of the stream and also on a read error or a line that is not UTF-8;
    // all of these end the connection.
    char* line = g_data_input_stream_read_line_finish_utf8(G_DATA_INPUT_STREAM(source), result, &length, nullptr);
    if (!line) {
        g_object_unref(client->input);
        g_object_unref(client->connection);
        delete client;
        return;
    }
    // Parsing with exceptions off gives a value that is not an object for malformed text, which
    // then falls through to the "bad request" answer with a null id.
    const Json request = Json::parse(line, nullptr, false);
    g_free(line);
    const Json id = request.is_object() && request.contains("id") ? request["id"] : Json();
    const ShellView* view = nullptr;
    if (request.is_object() && request.contains("view") && request["view"].is_string())
        view = client->bridge->find(request["view"].get<std::string>());
    // A view is found only when the request is an object, and contains comes before the lookup
    // because indexing a const object with a missing key is undefined.
    if (!view || !request.contains("script") || !request["script"].is_string()) {
        reply(client, {{"id", id}, {"ok", false}, {"error", "bad request"}});
    } else {
        // The body runs as an async function: its promise is awaited and the answer travels as JSON.
        const std::string body = request["script"].get<std::string>();
        webkit_web_view_call_async_javascript_function(view->view, body.c_str(), static_cast<gssize>(body.size()),
                                                       nullptr, nullptr, nullptr, nullptr, on_script_done,
                                                       new Pending{client, id});
    }
    read_next(client);
}

void read_next(Client* client) {
    g_data_input_stream_read_line_async(client->input, G_PRIORITY_DEFAULT, nullptr, on_line, client);
}

}  // namespace

// The path is unlinked first because binding to a name that already exists fails. The service
// receives a bare pointer to this object, which must therefore stay in place while the service
// runs.
ControlSocket::ControlSocket(const std::string& path, Bridge& bridge) : bridge_(bridge), path_(path) {
    ::unlink(path.c_str());
    service_ = g_socket_service_new();
    GSocketAddress* address = g_unix_socket_address_new(path.c_str());
    GError* error = nullptr;
    if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service_), address, G_SOCKET_TYPE_STREAM,
                                       G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error)) {
        log::error(std::string("test control socket: ") + error->message);
        g_clear_error(&error);
    }
    g_object_unref(address);
    g_signal_connect(service_, "incoming", G_CALLBACK(on_incoming), this);
    g_socket_service_start(service_);
    log::info("test control socket on " + path);
}

ControlSocket::~ControlSocket() {
    g_socket_service_stop(service_);
    g_object_unref(service_);
    ::unlink(path_.c_str());
}

gboolean ControlSocket::on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer self_ptr) {
    auto* self = static_cast<ControlSocket*>(self_ptr);
    // The signal only lends the connection, so a reference is taken to keep it open after this
    // handler returns.
    auto* client = new Client{G_SOCKET_CONNECTION(g_object_ref(connection)),
                              g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection))),
                              g_io_stream_get_output_stream(G_IO_STREAM(connection)), &self->bridge_};
    read_next(client);
    return TRUE;
}

}  // namespace moradune::shell::testhooks
