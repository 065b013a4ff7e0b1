#pragma once
// A local HTTPS stand-in for the servers that publish calendars: its own test certificate
// authority (made with the openssl command) and a host certificate for "localhost", on
// 127.0.0.1. One request per connection, answered by a handler; an answer marked `endless`
// sends its head and then a short chunk now and then until the client gives up. For tests only.

#include <boost/beast/http.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace moradune::testing {

class HttpsStandin {
public:
    using Request = boost::beast::http::request<boost::beast::http::string_body>;
    using Response = boost::beast::http::response<boost::beast::http::string_body>;
    struct Answer {
        Response response;
        bool endless = false;
        bool chunked = false;  // no declared length, as dynamic calendars are often sent
    };
    using Handler = std::function<Answer(const Request&)>;

    explicit HttpsStandin(Handler handler);
    ~HttpsStandin();

    // "https://localhost:PORT".
    std::string base() const;
    // The certificate authority that signed the host's certificate.
    const std::filesystem::path& ca_file() const;

    static Answer calendar(std::string body, const std::string& etag = {});
    static Answer status(unsigned code, const std::string& location = {});

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace moradune::testing
