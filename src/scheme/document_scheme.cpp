/*
 * Answers page loads for the program's own URI scheme from resources compiled into the binary.
 * register_document_scheme hooks serve_document into a WebKit context and marks the scheme secure
 * and CORS-enabled. WebKit then calls serve_document for a request, which checks the origin, turns
 * the path into a relative one, looks up the bytes and finishes the request. A refused or missing
 * document is finished with a GIO error instead, through fail.
 */
#include "scheme/document_scheme.hpp"

#include <string>

#include "http/mime.hpp"
#include "http/static_files.hpp"

namespace moradune::shell {
namespace {

// Ends in a slash because the relative path is appended to it as is: "a/b.js" is looked up as
// "/com/moradune/app/web/a/b.js".
constexpr const char* kResourceRoot = "/com/moradune/app/web/";

void fail(WebKitURISchemeRequest* request, GQuark domain, int code, const char* message) {
    GError* error = g_error_new_literal(domain, code, message);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void serve_document(WebKitURISchemeRequest* request, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const std::string prefix = std::string(kDocumentOrigin) + "/";
    if (!uri || std::string(uri).rfind(prefix, 0) != 0) {
        fail(request, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "unknown host");
        return;
    }
    const auto path = server::http::static_relative_path(webkit_uri_scheme_request_get_path(request));
    if (!path) {
        fail(request, G_IO_ERROR, G_IO_ERROR_INVALID_FILENAME, "bad path");
        return;
    }
    GError* error = nullptr;
    // The lookup returns a reference that this function owns, released at the end once the
    // response has been handed over.
    GBytes* bytes =
        g_resources_lookup_data((kResourceRoot + path->generic_string()).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, &error);
    if (!bytes) {
        fail(request, G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        g_clear_error(&error);
        return;
    }
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    const std::string type(server::http::mime_type_for(*path));
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

}  // namespace

void register_document_scheme(WebKitWebContext* context) {
    webkit_web_context_register_uri_scheme(context, kDocumentScheme, serve_document, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kDocumentScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kDocumentScheme);
}

}  // namespace moradune::shell
