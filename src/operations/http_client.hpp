#pragma once
// The documents' HTTP client: libsoup on the main loop, limited to its URL scope. It keeps
// no cookies of its own (the documents send their Cookie header and read every Set-Cookie)
// and follows no redirects, so a redirect can never lead out of the scope.
#include <libsoup/soup.h>

#include <map>
#include <memory>

#include "bridge/bridge.hpp"
#include "operations/url_scope.hpp"

namespace moradune::shell::http {

class HttpClient {
public:
    explicit HttpClient(UrlScope scope);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // {url, method?, headers?: [[name, value]...] or {name: value}, bodyBase64?} →
    // {id, status, statusText, url, headers: [[name, value]...]} once the headers are in.
    void send(const Json& args, Reply reply);
    // {id} → {bodyBase64}; the request is done afterwards.
    void read_body(const Json& args, Reply reply);
    // {id}: stops the request or its body; its pending call is rejected.
    void cancel(const Json& args, Reply reply);

    size_t open_requests() const { return requests_.size(); }

private:
    struct Request;
    static void on_sent(GObject* source, GAsyncResult* result, gpointer data);
    static void on_body(GObject* source, GAsyncResult* result, gpointer data);
    uint64_t take_id(const Json& args) const;

    SoupSession* session_;
    UrlScope scope_;
    uint64_t next_id_ = 1;
    std::map<uint64_t, std::shared_ptr<Request>> requests_;
};

void register_http_operations(Bridge& bridge, HttpClient& client);

}  // namespace moradune::shell::http
