// libmicrohttpd under the line's page: one event thread reads every
// connection, so a kept-alive or slow client costs memory (bounded per
// connection), never a thread. Time limits libmicrohttpd does not have (a
// request head that trickles in, a whole request) are kept here by a sweeper
// that shuts a late connection's socket down; the event thread then closes it.
#include "production/db/web/http_server.h"

#include <microhttpd.h>

#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_set>

namespace kt::production::db::web {
namespace {

using Clock = std::chrono::steady_clock;

// Browsers and proxies burst; the kernel's queue holds them at no cost to us.
constexpr int kBacklog = 512;
// TLS 1.2 and 1.3 only.
constexpr const char* kTlsPriorities = "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2";

// One TCP connection. The event thread owns the request fields; the sweeper
// reads fd, deadline and cut under Impl::trackMutex.
struct Connection {
    MHD_Connection* mhd = nullptr;
    int fd = -1;
    Clock::time_point deadline;
    bool cut = false;

    std::string rawTarget; // the current request's target, as sent
    bool seen = false;     // the current request passed the framing check
    bool waiting = false;  // suspended until a deferred answer comes
    std::optional<HttpResponse> answer;
};

struct FieldCount {
    std::size_t fields = 0;
    std::size_t longest = 0; // name and value
    std::size_t contentLengths = 0;
    std::string contentLength;
    bool transferEncoding = false;
};

MHD_Result countField(void* cls, MHD_ValueKind, const char* name, const char* value) {
    auto& count = *static_cast<FieldCount*>(cls);
    ++count.fields;
    count.longest = std::max(count.longest, std::strlen(name) + (value ? std::strlen(value) : 0));
    if (strcasecmp(name, "Content-Length") == 0) {
        ++count.contentLengths;
        count.contentLength = value ? value : "";
    }
    if (strcasecmp(name, "Transfer-Encoding") == 0)
        count.transferEncoding = true;
    return MHD_YES;
}

// A bound, listening socket; closed unless handed to the daemon.
class ListenSocket {
public:
    ~ListenSocket() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool open(const std::string& host, int port, std::string& error);
    int port() const;
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd = -1;
};

bool ListenSocket::open(const std::string& host, int port, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string where = host + ":" + std::to_string(port);
    if (const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
        rc != 0) {
        error = "cannot listen on " + where + ": " + ::gai_strerror(rc);
        return false;
    }
    int cause = 0;
    for (const addrinfo* a = found; a && m_fd < 0; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        const int on = 1;
        if (fd >= 0) {
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            if (a->ai_family == AF_INET6)
                ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        }
        if (fd >= 0 && ::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, kBacklog) == 0) {
            m_fd = fd;
            break;
        }
        cause = errno;
        if (fd >= 0)
            ::close(fd);
    }
    ::freeaddrinfo(found);
    if (m_fd < 0)
        error = "cannot listen on " + where + ": " + std::strerror(cause) +
                " (address in use, not this machine's, or a port below 1024)";
    return m_fd >= 0;
}

int ListenSocket::port() const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

} // namespace

struct HttpServer::Impl {
    HttpLimits limits;
    std::vector<std::pair<std::string, std::string>> commonHeaders;
    Handler handler;
    Refusal refusal;
    std::optional<Tls> tls;
    MHD_Daemon* daemon = nullptr;
    int port = 0;

    // libmicrohttpd's complaints are kept only while it starts: afterwards
    // they are about single clients, and a hostile one would flood the log.
    std::mutex startMutex;
    bool starting = false;
    std::string startComplaints;

    std::mutex trackMutex;
    std::condition_variable sweepWake;
    std::unordered_set<Connection*> tracked;
    bool sweeping = false;
    std::thread sweeper;

    void setDeadline(Connection& c, std::chrono::milliseconds from) {
        std::lock_guard lock(trackMutex);
        c.deadline = Clock::now() + from;
    }

    void sweep() {
        const auto period = std::clamp<std::chrono::milliseconds>(limits.headerTimeout / 4,
                                                                  std::chrono::milliseconds(20),
                                                                  std::chrono::milliseconds(250));
        std::unique_lock lock(trackMutex);
        while (sweeping) {
            const auto now = Clock::now();
            for (Connection* c : tracked) {
                if (!c->cut && c->deadline <= now) {
                    // Under the lock: the socket is not closed (nor its number
                    // reused) before the CLOSED notice has taken it off the list.
                    ::shutdown(c->fd, SHUT_RDWR);
                    c->cut = true;
                }
            }
            sweepWake.wait_for(lock, period);
        }
    }

    HttpResponse refuse(std::string_view path, int status, const std::string& message) const {
        return refusal(path, status, message);
    }

    std::optional<HttpResponse> checkFraming(MHD_Connection* mhd, const Connection& c,
                                             const HttpRequest& request) const {
        if (c.rawTarget.size() > limits.maxTarget)
            return refuse(request.path, 414,
                          "request target longer than " + std::to_string(limits.maxTarget));
        if (request.method != "GET" && request.method != "HEAD") {
            auto response = refuse(request.path, 405, "only GET and HEAD");
            response.headers.emplace_back("Allow", "GET, HEAD");
            return response;
        }
        FieldCount count;
        MHD_get_connection_values(mhd, MHD_HEADER_KIND, &countField, &count);
        if (count.fields > limits.maxHeaderFields)
            return refuse(request.path, 431, "too many header fields");
        if (count.longest > limits.maxHeaderField)
            return refuse(request.path, 431,
                          "a header field longer than " + std::to_string(limits.maxHeaderField));
        if (count.contentLengths > 1)
            return refuse(request.path, 400, "more than one Content-Length");
        if (count.transferEncoding || (count.contentLengths == 1 && count.contentLength != "0"))
            return refuse(request.path, 413, "a GET request carries no body");
        return std::nullopt;
    }

    MHD_Result queue(Connection& c, const HttpResponse& r) const {
        MHD_Response* response = MHD_create_response_from_buffer(
            r.body.size(), const_cast<char*>(r.body.data()), MHD_RESPMEM_MUST_COPY);
        if (!response)
            return MHD_NO;
        for (const auto& [name, value] : commonHeaders)
            MHD_add_response_header(response, name.c_str(), value.c_str());
        for (const auto& [name, value] : r.headers)
            MHD_add_response_header(response, name.c_str(), value.c_str());
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, r.contentType.c_str());
        // Whatever follows a refused request is never read as a request.
        if (r.status >= 400)
            MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
        const MHD_Result queued =
            MHD_queue_response(c.mhd, static_cast<unsigned>(r.status), response);
        MHD_destroy_response(response);
        return queued;
    }

    MHD_Result onRequest(MHD_Connection* mhd, Connection& c, const char* path, const char* method,
                         std::size_t* uploadSize);
};

namespace {

class DeferredAnswer : public HttpExchange::Deferred {
public:
    DeferredAnswer(const HttpServer::Impl& impl, Connection& c, std::string path)
        : m_impl(impl), m_connection(c), m_path(std::move(path)) {}
    ~DeferredAnswer() override {
        if (!m_done)
            answer(m_impl.refuse(m_path, 500, "internal error"));
    }
    void answer(HttpResponse response) override {
        if (m_done.exchange(true))
            return;
        // Read by the event thread after the resume, which orders the two.
        m_connection.answer = std::move(response);
        MHD_resume_connection(m_connection.mhd);
    }

private:
    const HttpServer::Impl& m_impl;
    Connection& m_connection;
    std::string m_path;
    std::atomic<bool> m_done{false};
};

class Exchange : public HttpExchange {
public:
    Exchange(const HttpServer::Impl& impl, Connection& c, std::string_view path)
        : m_impl(impl), m_connection(c), m_path(path) {}
    void answer(HttpResponse response) override { m_answer = std::move(response); }
    std::shared_ptr<Deferred> defer() override {
        // Suspended before any other thread can have the answer to give.
        m_connection.waiting = true;
        MHD_suspend_connection(m_connection.mhd);
        return std::make_shared<DeferredAnswer>(m_impl, m_connection, std::string(m_path));
    }
    std::optional<HttpResponse>& given() { return m_answer; }

private:
    const HttpServer::Impl& m_impl;
    Connection& m_connection;
    std::string_view m_path;
    std::optional<HttpResponse> m_answer;
};

void notifyConnection(void* cls, MHD_Connection* mhd, void** socketContext,
                      MHD_ConnectionNotificationCode code) {
    auto& impl = *static_cast<HttpServer::Impl*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        auto* c = new Connection;
        c->mhd = mhd;
        const auto* info = MHD_get_connection_info(mhd, MHD_CONNECTION_INFO_CONNECTION_FD);
        c->fd = info ? info->connect_fd : -1;
        c->deadline = Clock::now() + impl.limits.headerTimeout;
        std::lock_guard lock(impl.trackMutex);
        impl.tracked.insert(c);
        *socketContext = c;
        return;
    }
    auto* c = static_cast<Connection*>(*socketContext);
    {
        std::lock_guard lock(impl.trackMutex);
        impl.tracked.erase(c);
    }
    delete c;
    *socketContext = nullptr;
}

Connection* connectionOf(MHD_Connection* mhd) {
    const auto* info = MHD_get_connection_info(mhd, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<Connection*>(info->socket_context) : nullptr;
}

// Called with the request line, before the head is read: the target as sent,
// which libmicrohttpd would otherwise hand over only decoded and split.
void* onRequestLine(void*, const char* uri, MHD_Connection* mhd) {
    Connection* c = connectionOf(mhd);
    if (c) {
        c->rawTarget = uri ? uri : "";
        c->seen = false;
        c->waiting = false;
        c->answer.reset();
    }
    return c;
}

void onCompleted(void* cls, MHD_Connection* mhd, void**, MHD_RequestTerminationCode) {
    auto& impl = *static_cast<HttpServer::Impl*>(cls);
    if (Connection* c = connectionOf(mhd)) {
        c->seen = false;
        impl.setDeadline(*c, impl.limits.headerTimeout);
    }
}

MHD_Result onAccess(void* cls, MHD_Connection* mhd, const char* url, const char* method,
                    const char*, const char*, std::size_t* uploadSize, void** context) {
    auto& impl = *static_cast<HttpServer::Impl*>(cls);
    auto* c = static_cast<Connection*>(*context);
    if (!c)
        return MHD_NO;
    return impl.onRequest(mhd, *c, url, method, uploadSize);
}

void onComplaint(void* cls, const char* format, va_list arguments) {
    auto& impl = *static_cast<HttpServer::Impl*>(cls);
    std::lock_guard lock(impl.startMutex);
    if (!impl.starting)
        return;
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    std::string line(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == ' '))
        line.pop_back();
    impl.startComplaints += (impl.startComplaints.empty() ? "" : "; ") + line;
}

MHD_OptionItem item(MHD_OPTION option, intptr_t value, void* pointer = nullptr) {
    return MHD_OptionItem{option, value, pointer};
}

} // namespace

// libmicrohttpd calls this first when the request head is complete, then
// once the (empty) body is read, then after each resume. An answer queued on
// the first call is an early one: libmicrohttpd reads nothing more from the
// connection and closes it, which is what a refusal wants. Answers that keep
// the connection are queued from the second call on.
MHD_Result HttpServer::Impl::onRequest(MHD_Connection* mhd, Connection& c, const char* path,
                                       const char* method, std::size_t* uploadSize) {
    if (c.waiting) {
        c.waiting = false;
        const HttpResponse response =
            c.answer ? std::move(*c.answer) : refuse(path, 500, "internal error");
        c.answer.reset();
        return queue(c, response);
    }
    HttpRequest request;
    request.method = method;
    request.path = path;
    if (const auto mark = c.rawTarget.find('?'); mark != std::string::npos)
        request.query = std::string_view(c.rawTarget).substr(mark + 1);
    if (!c.seen) {
        c.seen = true;
        setDeadline(c, limits.requestTimeout);
        if (auto refused = checkFraming(mhd, c, request))
            return queue(c, *refused);
        return MHD_YES;
    }
    if (*uploadSize != 0) {
        // A body the framing check let through cannot exist; never handed on.
        *uploadSize = 0;
        return MHD_YES;
    }
    request.header = [mhd](const char* name) -> std::optional<std::string> {
        const char* value = MHD_lookup_connection_value(mhd, MHD_HEADER_KIND, name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    Exchange exchange(*this, c, request.path);
    try {
        handler(request, exchange);
    } catch (...) {
        if (c.waiting)
            return MHD_YES; // the deferred answer, dropped, answers 500
        exchange.given() = refuse(request.path, 500, "internal error");
    }
    if (c.waiting)
        return MHD_YES;
    return queue(c, exchange.given().value_or(refuse(request.path, 500, "internal error")));
}

HttpServer::HttpServer(HttpLimits limits,
                       std::vector<std::pair<std::string, std::string>> commonHeaders,
                       Handler handler, Refusal refusal)
    : m_impl(std::make_unique<Impl>()) {
    m_impl->limits = limits;
    m_impl->commonHeaders = std::move(commonHeaders);
    m_impl->handler = std::move(handler);
    m_impl->refusal = std::move(refusal);
}

HttpServer::~HttpServer() {
    stop();
}

bool HttpServer::start(const std::string& host, int port, const std::optional<Tls>& tls,
                       std::string& error) {
    auto& s = *m_impl;
    ListenSocket listener;
    if (!listener.open(host, port, error))
        return false;
    s.port = listener.port();
    s.tls = tls;
    // Handed to the daemon. Left open when the daemon fails to start: it may
    // have closed it already, and a second close could hit another file.
    const int listenFd = listener.release();

    const auto seconds = [](std::chrono::milliseconds d) {
        return static_cast<intptr_t>(std::max<long long>(1, (d.count() + 999) / 1000));
    };
    std::vector<MHD_OptionItem> options = {
        item(MHD_OPTION_LISTEN_SOCKET, listenFd),
        item(MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(s.limits.connectionMemory)),
        item(MHD_OPTION_CONNECTION_LIMIT, s.limits.maxConnections),
        item(MHD_OPTION_PER_IP_CONNECTION_LIMIT, s.limits.connectionsPerAddress),
        // A backstop for a connection that stops moving; the sweeper keeps the finer limits.
        item(MHD_OPTION_CONNECTION_TIMEOUT,
             seconds(std::max(s.limits.headerTimeout, s.limits.requestTimeout))),
        item(MHD_OPTION_STRICT_FOR_CLIENT, 1),
        item(MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&notifyConnection), &s),
        item(MHD_OPTION_URI_LOG_CALLBACK, reinterpret_cast<intptr_t>(&onRequestLine), &s),
        item(MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&onCompleted), &s),
        item(MHD_OPTION_EXTERNAL_LOGGER, reinterpret_cast<intptr_t>(&onComplaint), &s),
    };
    unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG;
    if (s.tls) {
        flags |= MHD_USE_TLS;
        options.push_back(item(MHD_OPTION_HTTPS_MEM_CERT, 0, s.tls->certificatePem.data()));
        options.push_back(item(MHD_OPTION_HTTPS_MEM_KEY, 0, s.tls->keyPem.data()));
        options.push_back(item(MHD_OPTION_HTTPS_PRIORITIES, 0, const_cast<char*>(kTlsPriorities)));
    }
    options.push_back(item(MHD_OPTION_END, 0));

    s.sweeping = true;
    s.sweeper = std::thread([&s] { s.sweep(); });
    {
        std::lock_guard lock(s.startMutex);
        s.starting = true;
    }
    s.daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, &onAccess, &s, MHD_OPTION_ARRAY,
                                options.data(), MHD_OPTION_END);
    std::lock_guard lock(s.startMutex);
    s.starting = false;
    if (!s.daemon) {
        error = "cannot start the HTTP server" +
                (s.startComplaints.empty() ? std::string() : ": " + s.startComplaints);
        stop();
        return false;
    }
    return true;
}

int HttpServer::port() const {
    return m_impl->port;
}

void HttpServer::stop() {
    auto& s = *m_impl;
    if (s.daemon) {
        // Closes the listening socket and every connection (each CLOSED notice
        // takes its connection off the sweeper's list).
        MHD_stop_daemon(s.daemon);
        s.daemon = nullptr;
    }
    if (s.sweeper.joinable()) {
        {
            std::lock_guard lock(s.trackMutex);
            s.sweeping = false;
        }
        s.sweepWake.notify_all();
        s.sweeper.join();
    }
}

} // namespace kt::production::db::web
