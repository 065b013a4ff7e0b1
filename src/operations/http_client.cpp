/*
 * Sends HTTP requests for the documents in two steps: send answers with the status and headers,
 * and read_body then delivers the body as base64. Between the steps a Request waits in requests_
 * under its id and counts toward the open limit, until read_body finishes it or cancel drops it.
 * The map shares each Request with the callback of its running operation, so a callback still
 * finds its Request after the entry or the whole client is gone.
 */
#include "operations/http_client.hpp"

#include <cstring>

namespace moradune::shell::http {
namespace {

// A document that never reads its bodies cannot pile up connections without end.
constexpr size_t kMostOpenRequests = 64;

// Used for methods and header names. The range test must stand before strchr, which would also
// match a zero byte, as the end of its list.
bool is_token(const std::string& text) {
    if (text.empty()) return false;
    for (const unsigned char c : text)
        if (c <= 0x20 || c >= 0x7F || std::strchr("()<>@,;:\\\"/[]?={}", c)) return false;
    return true;
}

// A line break would end the header early and start another. The explicit length 3 keeps the zero
// byte in the search set, which a plain literal would lose.
bool is_header_value(const std::string& text) {
    return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

// Brings both accepted forms into one list, which is then checked in one place. A missing or null
// field gives an empty list. Only the array form can repeat a name.
std::vector<std::pair<std::string, std::string>> read_headers(const Json& args) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (!args.contains("headers") || args["headers"].is_null()) return headers;
    const Json& given = args["headers"];
    if (given.is_object()) {
        for (const auto& [name, value] : given.items()) {
            if (!value.is_string()) throw CommandError("invalid argument headers: values must be strings");
            headers.emplace_back(name, value.get<std::string>());
        }
    } else if (given.is_array()) {
        for (const Json& pair : given) {
            if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
                throw CommandError("invalid argument headers: expected [name, value] pairs");
            headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
        }
    } else {
        throw CommandError("invalid argument headers: expected object or array");
    }
    for (const auto& [name, value] : headers)
        if (!is_token(name) || !is_header_value(value)) throw CommandError("invalid header: " + name);
    return headers;
}

// Pairs in an array and not an object, so that a header sent several times, such as Set-Cookie,
// keeps each of its values.
Json response_headers(SoupMessage* message) {
    Json headers = Json::array();
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, soup_message_get_response_headers(message));
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) headers.push_back({name, value});
    return headers;
}

std::string uri_text(GUri* uri) {
    char* text = g_uri_to_string(uri);
    std::string result = text ? text : "";
    g_free(text);
    return result;
}

}  // namespace

// State of one exchange, from send to the end of its body. It takes over the message reference
// passed in and releases it in the destructor.
struct HttpClient::Request {
    Request(HttpClient* owner_, uint64_t id_, SoupMessage* message_) : owner(owner_), id(id_), message(message_) {}
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    HttpClient* owner;  // null once the client is gone
    uint64_t id;
    SoupMessage* message;
    GCancellable* cancellable = g_cancellable_new();
    GInputStream* body = nullptr;
    Reply pending;  // the send or read_body call waiting for this request

    ~Request() {
        if (body) g_object_unref(body);
        g_object_unref(cancellable);
        g_object_unref(message);
    }
};

HttpClient::HttpClient(UrlScope scope) : session_(soup_session_new()), scope_(std::move(scope)) {
    soup_session_set_timeout(session_, 60);
}

HttpClient::~HttpClient() {
    // owner is cleared before the cancel, so a callback that runs from now on does not touch
    // requests_, which is being walked here and destroyed afterwards.
    for (auto& [id, request] : requests_) {
        request->owner = nullptr;
        g_cancellable_cancel(request->cancellable);
    }
    g_object_unref(session_);
}

uint64_t HttpClient::take_id(const Json& args) const {
    const Json& id = require_field(args, "id", Json::value_t::number_integer);
    // A negative id is refused before the conversion to unsigned, where -1 would turn into
    // 18446744073709551615.
    if (!id.is_number_unsigned() && !(id.is_number_integer() && id.get<int64_t>() >= 0))
        throw CommandError("invalid argument id: expected a request id");
    return id.get<uint64_t>();
}

void HttpClient::send(const Json& args, Reply reply) {
    const std::string url = require_string(args, "url");
    const std::string method = optional_string(args, "method").value_or("GET");
    if (!is_token(method)) throw CommandError("invalid argument method: " + method);
    const auto headers = read_headers(args);
    const auto body = optional_string(args, "bodyBase64");
    const auto admitted = scope_.admit(url);
    if (!admitted) throw CommandError("url not allowed: " + url);
    // Requests whose body nobody has read count too: with 64 entries the next send is refused
    // until one leaves the map.
    if (requests_.size() >= kMostOpenRequests) throw CommandError("too many open requests");

    SoupMessage* message = soup_message_new(method.c_str(), admitted->c_str());
    if (!message) throw CommandError("invalid url: " + url);
    soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
    SoupMessageHeaders* request_headers = soup_message_get_request_headers(message);
    for (const auto& [name, value] : headers) soup_message_headers_append(request_headers, name.c_str(), value.c_str());
    if (body) {
        gsize length = 0;
        guchar* bytes = g_base64_decode(body->c_str(), &length);
        GBytes* data = g_bytes_new_take(bytes, length);
        soup_message_set_request_body_from_bytes(message, nullptr, data);
        g_bytes_unref(data);
    }

    auto request = std::make_shared<Request>(this, next_id_++, message);
    request->pending = std::move(reply);
    // Stored before the send starts, so that cancel can find it. A second shared_ptr, on the heap,
    // travels through the C callback as plain data, and on_sent takes it back.
    requests_[request->id] = request;
    soup_session_send_async(session_, message, G_PRIORITY_DEFAULT, request->cancellable, on_sent,
                            new std::shared_ptr<Request>(request));
}

void HttpClient::on_sent(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<Request>> holder(static_cast<std::shared_ptr<Request>*>(data));
    Request& request = **holder;
    GError* error = nullptr;
    GInputStream* stream = soup_session_send_finish(SOUP_SESSION(source), result, &error);
    Reply reply = std::move(request.pending);
    request.pending = nullptr;
    if (!stream) {
        const std::string message = error ? error->message : "request failed";
        g_clear_error(&error);
        // holder still owns the request, so the id passed by reference outlives the erase. The
        // slot is free again before the document hears of the failure.
        if (request.owner) request.owner->requests_.erase(request.id);
        if (reply) reply(Answer::fail(message));
        return;
    }
    // Stored before the owner check, so that ~Request releases the stream in either case. A status
    // such as 404 also arrives here: it is an answer, not a failure.
    request.body = stream;
    if (!request.owner) return;
    if (reply)
        reply(Answer::ok(
            {{"id", request.id},
             {"status", soup_message_get_status(request.message)},
             {"statusText",
              soup_message_get_reason_phrase(request.message) ? soup_message_get_reason_phrase(request.message) : ""},
             {"url", uri_text(soup_message_get_uri(request.message))},
             {"headers", response_headers(request.message)}}));
}

// A body can be read once, as on_body removes the entry. The request counts as busy while the
// headers are still awaited, when body is null, and while a read is running, when pending is set.
void HttpClient::read_body(const Json& args, Reply reply) {
    const auto it = requests_.find(take_id(args));
    if (it == requests_.end()) throw CommandError("unknown request");
    Request& request = *it->second;
    if (!request.body || request.pending) throw CommandError("request busy");
    request.pending = std::move(reply);
    GOutputStream* sink = g_memory_output_stream_new_resizable();
    // The running splice holds its own references to both streams, so sink can be released right
    // after. It must close the target, because on_body may take the bytes only from a closed
    // memory stream.
    g_output_stream_splice_async(
        sink, request.body,
        GOutputStreamSpliceFlags(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE | G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
        G_PRIORITY_DEFAULT, request.cancellable, on_body, new std::shared_ptr<Request>(it->second));
    g_object_unref(sink);
}

void HttpClient::on_body(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<Request>> holder(static_cast<std::shared_ptr<Request>*>(data));
    Request& request = **holder;
    GError* error = nullptr;
    const gssize spliced = g_output_stream_splice_finish(G_OUTPUT_STREAM(source), result, &error);
    Reply reply = std::move(request.pending);
    request.pending = nullptr;
    // Success or failure, the request ends here, so the entry goes before either answer.
    if (request.owner) request.owner->requests_.erase(request.id);
    if (!reply) {
        g_clear_error(&error);
        return;
    }
    // Zero is an empty body, answered with an empty string.
    if (spliced < 0) {
        reply(Answer::fail(error ? error->message : "body failed"));
        g_clear_error(&error);
        return;
    }
    GBytes* bytes = g_memory_output_stream_steal_as_bytes(G_MEMORY_OUTPUT_STREAM(source));
    gsize length = 0;
    const auto* raw = static_cast<const guchar*>(g_bytes_get_data(bytes, &length));
    gchar* encoded = g_base64_encode(raw, length);
    reply(Answer::ok({{"bodyBase64", encoded}}));
    g_free(encoded);
    g_bytes_unref(bytes);
}

void HttpClient::cancel(const Json& args, Reply reply) {
    const auto it = requests_.find(take_id(args));
    if (it != requests_.end()) {
        // The copy keeps the request alive past the erase, which may drop its last other
        // reference. With owner cleared, the callback only has to reject the waiting call. An id
        // that is no longer in the map is not an error.
        const std::shared_ptr<Request> request = it->second;
        requests_.erase(it);
        request->owner = nullptr;
        g_cancellable_cancel(request->cancellable);  // its waiting call is rejected
    }
    reply(Answer::ok(nullptr));
}

// The operations hold client by reference, so it must outlive their use by bridge.
void register_http_operations(Bridge& bridge, HttpClient& client) {
    bridge.add_async_operation("http.send", [&client](const ShellView&, const Json& args, Reply reply) {
        client.send(args, std::move(reply));
    });
    bridge.add_async_operation("http.readBody", [&client](const ShellView&, const Json& args, Reply reply) {
        client.read_body(args, std::move(reply));
    });
    bridge.add_async_operation("http.cancel", [&client](const ShellView&, const Json& args, Reply reply) {
        client.cancel(args, std::move(reply));
    });
}

}  // namespace moradune::shell::http
