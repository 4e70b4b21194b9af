#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kt::production::db::web {

/// What one client may cost the server. A connection holds no thread: it is
/// a few kilobytes of memory until its request is complete.
struct HttpLimits {
    /// From the connection's start, or from its previous answer, to a complete
    /// request head. Also how long a kept-alive connection may stay idle.
    std::chrono::milliseconds headerTimeout{10000};
    /// From a complete request head to the last byte of its answer.
    std::chrono::milliseconds requestTimeout{30000};
    /// Memory for one connection's request head and answer head; a head that
    /// does not fit is refused and the connection closed.
    std::size_t connectionMemory = 32 * 1024;
    unsigned maxConnections = 1000;
    unsigned connectionsPerAddress = 64;
    std::size_t maxHeaderFields = 48;
    /// Bytes of one header field, name and value.
    std::size_t maxHeaderField = 8192;
    std::size_t maxTarget = 1024;
};

struct HttpResponse {
    int status = 200;
    std::string body;
    std::string contentType = "text/plain; charset=utf-8";
    std::vector<std::pair<std::string, std::string>> headers;
};

/// A request as the handler sees it: always GET or HEAD, without a body,
/// with at most HttpLimits::maxHeaderFields fields.
struct HttpRequest {
    std::string_view method;
    std::string_view path;  ///< percent-decoded, without the query
    std::string_view query; ///< as sent, after '?' (empty without one)
    std::function<std::optional<std::string>(const char* name)> header;
};

/// The handler answers at once (answer) or hands the request to another
/// thread (defer) that answers later; the connection waits meanwhile without
/// holding the server's thread.
class HttpExchange {
public:
    /// Answers later, from any thread, exactly once. Dropped without an
    /// answer, it answers 500 so that no connection waits for ever.
    class Deferred {
    public:
        virtual ~Deferred() = default;
        virtual void answer(HttpResponse response) = 0;
    };

    virtual ~HttpExchange() = default;
    virtual void answer(HttpResponse response) = 0;
    virtual std::shared_ptr<Deferred> defer() = 0;
};

/// An HTTP/1.1 server (libmicrohttpd, one event thread over epoll) for a
/// read-only site: GET and HEAD only. Strict framing: a request with a body,
/// a Transfer-Encoding or more than one Content-Length is refused, and every
/// refused request (status 400 and up) closes its connection, so nothing a
/// client sent after it can be read as a request of its own.
class HttpServer {
public:
    using Handler = std::function<void(const HttpRequest&, HttpExchange&)>;
    /// The answer for a request the server refuses itself (405, 413, 414, 431, 500).
    using Refusal =
        std::function<HttpResponse(std::string_view path, int status, const std::string& message)>;

    struct Tls {
        std::string certificatePem;
        std::string keyPem;
    };

    HttpServer(HttpLimits limits, std::vector<std::pair<std::string, std::string>> commonHeaders,
               Handler handler, Refusal refusal);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    /// Listens on host:port (port 0: any free one) and starts answering, over
    /// TLS when `tls` is given. @return false with the reason in `error`.
    bool start(const std::string& host, int port, const std::optional<Tls>& tls,
               std::string& error);
    int port() const;
    /// Stops listening and closes every connection. Deferred requests must
    /// have been answered before.
    void stop();

    struct Impl; // opaque: the callbacks of http_server.cpp reach it

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace kt::production::db::web
