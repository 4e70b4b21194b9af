#include "support/http_client.h"

#include <gnutls/gnutls.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace kt::test {
namespace {

timeval toTimeval(std::chrono::milliseconds d) {
    return timeval{static_cast<time_t>(d.count() / 1000),
                   static_cast<suseconds_t>((d.count() % 1000) * 1000)};
}

std::string lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

struct HttpClient::Impl {
    explicit Impl(HttpClientOptions o) : options(std::move(o)) {}
    HttpClientOptions options;
    int fd = -1;
    gnutls_session_t tls = nullptr;
    gnutls_certificate_credentials_t credentials = nullptr;
    std::string buffered; // bytes read past the last answer

    ssize_t receive(char* data, std::size_t size) {
        if (tls) {
            const ssize_t n = gnutls_record_recv(tls, data, size);
            if (n >= 0 || n == GNUTLS_E_PREMATURE_TERMINATION)
                return std::max<ssize_t>(n, 0);
            errno = n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED ? EAGAIN : ECONNRESET;
            return -1;
        }
        return ::recv(fd, data, size, 0);
    }

    bool sendAll(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n =
                tls ? gnutls_record_send(tls, bytes.data() + done, bytes.size() - done)
                    : ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    bool startTls(std::string& error) {
        gnutls_certificate_allocate_credentials(&credentials);
        if (gnutls_certificate_set_x509_trust_file(credentials, options.tlsTrustFile->c_str(),
                                                   GNUTLS_X509_FMT_PEM) < 1) {
            error = "cannot read the trusted certificate";
            return false;
        }
        gnutls_init(&tls, GNUTLS_CLIENT);
        gnutls_set_default_priority(tls);
        gnutls_credentials_set(tls, GNUTLS_CRD_CERTIFICATE, credentials);
        gnutls_server_name_set(tls, GNUTLS_NAME_DNS, options.tlsName.data(),
                               options.tlsName.size());
        gnutls_session_set_verify_cert(tls, options.tlsName.c_str(), 0);
        gnutls_transport_set_int(tls, fd);
        int rc;
        do
            rc = gnutls_handshake(tls);
        while (rc < 0 && gnutls_error_is_fatal(rc) == 0);
        if (rc < 0)
            error = std::string("TLS handshake: ") + gnutls_strerror(rc);
        return rc >= 0;
    }

    void close() {
        if (tls) {
            gnutls_deinit(tls);
            tls = nullptr;
        }
        if (credentials) {
            gnutls_certificate_free_credentials(credentials);
            credentials = nullptr;
        }
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        buffered.clear();
    }
};

HttpClient::HttpClient(HttpClientOptions options)
    : m_impl(std::make_unique<Impl>(std::move(options))) {}

HttpClient::~HttpClient() {
    close();
}

bool HttpClient::isOpen() const {
    return m_impl->fd >= 0;
}

void HttpClient::close() {
    m_impl->close();
}

bool HttpClient::open(std::string& error) {
    auto& s = *m_impl;
    s.close();
    s.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval timeout = toTimeval(s.options.timeout);
    ::setsockopt(s.fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(s.fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    const int on = 1;
    ::setsockopt(s.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (!s.options.from.empty()) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, s.options.from.c_str(), &local.sin_addr);
        if (::bind(s.fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            error = std::string("bind: ") + std::strerror(errno);
            s.close();
            return false;
        }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(s.options.port));
    inet_pton(AF_INET, s.options.host.c_str(), &address.sin_addr);
    if (::connect(s.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        error = std::string("connect: ") + std::strerror(errno);
        s.close();
        return false;
    }
    if (s.options.tlsTrustFile && !s.startTls(error)) {
        s.close();
        return false;
    }
    return true;
}

bool HttpClient::send(const std::string& bytes) {
    std::string error;
    if (!isOpen() && !open(error))
        return false;
    return m_impl->sendAll(bytes);
}

HttpReply HttpClient::read(bool headRequest) {
    auto& s = *m_impl;
    HttpReply reply;
    std::string& data = s.buffered;
    char chunk[16384];
    std::size_t headEnd;
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = s.receive(chunk, sizeof chunk);
        if (n <= 0) {
            reply.error = n == 0 ? "closed before an answer" : "no answer in time";
            s.close();
            return reply;
        }
        data.append(chunk, static_cast<std::size_t>(n));
    }
    const std::string head = data.substr(0, headEnd);
    data.erase(0, headEnd + 4);
    if (head.rfind("HTTP/1.", 0) != 0 || head.size() < 12) {
        reply.error = "not an HTTP answer";
        s.close();
        return reply;
    }
    reply.status = std::stoi(head.substr(9, 3));
    for (std::size_t at = head.find("\r\n"); at != std::string::npos;) {
        const auto next = head.find("\r\n", at + 2);
        const std::string line =
            head.substr(at + 2, next == std::string::npos ? next : next - at - 2);
        if (const auto colon = line.find(':'); colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            reply.headers[lower(line.substr(0, colon))] = value;
        }
        at = next;
    }
    const std::string length = reply.header("content-length");
    const std::size_t want = headRequest || length.empty() ? 0 : std::stoul(length);
    while (data.size() < want) {
        const ssize_t n = s.receive(chunk, sizeof chunk);
        if (n <= 0) {
            reply.error = "the body was cut short";
            reply.status = 0;
            s.close();
            return reply;
        }
        data.append(chunk, static_cast<std::size_t>(n));
    }
    reply.body = data.substr(0, want);
    data.erase(0, want);
    if (lower(reply.header("connection")) == "close")
        s.close();
    return reply;
}

HttpReply HttpClient::request(const std::string& method, const std::string& target,
                              const std::vector<std::pair<std::string, std::string>>& headers,
                              const std::string& body) {
    std::string bytes =
        method + " " + target + " HTTP/1.1\r\nHost: " + m_impl->options.host + "\r\n";
    for (const auto& [name, value] : headers)
        bytes += name + ": " + value + "\r\n";
    if (!body.empty())
        bytes += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    bytes += "\r\n" + body;
    // A kept-alive connection the server closed meanwhile fails the first send or read.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const bool reused = isOpen();
        if (!send(bytes)) {
            close();
            if (reused)
                continue;
            return HttpReply{0, {}, {}, "cannot send"};
        }
        auto reply = read(method == "HEAD");
        if (reply || !reused)
            return reply;
    }
    return HttpReply{0, {}, {}, "no answer"};
}

HttpReply HttpClient::get(const std::string& target,
                          const std::vector<std::pair<std::string, std::string>>& headers) {
    return request("GET", target, headers);
}

HttpReply HttpClient::raw(const std::string& bytes) {
    close();
    if (!send(bytes))
        return HttpReply{0, {}, {}, "cannot send"};
    return read();
}

bool HttpClient::closedByServer(std::chrono::milliseconds wait) {
    auto& s = *m_impl;
    if (!isOpen())
        return true;
    const timeval timeout = toTimeval(wait);
    ::setsockopt(s.fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    char chunk[4096];
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
        const ssize_t n = s.receive(chunk, sizeof chunk);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            s.close();
            return true;
        }
        if (n < 0)
            return false; // timed out, still open
    }
    return false;
}

std::string urlEncoded(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const char signedByte : text) {
        const auto c = static_cast<unsigned char>(signedByte);
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string basicAuthorization(const std::string& user, const std::string& password) {
    const std::string plain = user + ":" + password;
    gnutls_datum_t in{reinterpret_cast<unsigned char*>(const_cast<char*>(plain.data())),
                      static_cast<unsigned>(plain.size())};
    gnutls_datum_t out{};
    gnutls_base64_encode2(&in, &out);
    std::string encoded(reinterpret_cast<char*>(out.data), out.size);
    gnutls_free(out.data);
    return "Basic " + encoded;
}

} // namespace kt::test
