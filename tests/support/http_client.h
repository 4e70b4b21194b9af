#pragma once

// A small HTTP/1.1 client on plain sockets (and GnuTLS for HTTPS) for the
// tests and benchmarks of `kt7301 db serve`: it sends exactly the bytes a
// test gives, so framing faults can be provoked, and it can come from any
// loopback address (127.0.0.0/8), so many clients look like many machines.

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kt::test {

struct HttpReply {
    int status = 0;                             ///< 0: no answer (error says why)
    std::map<std::string, std::string> headers; ///< names in lower case
    std::string body;
    std::string error;

    std::string header(const std::string& lowerCaseName) const {
        const auto it = headers.find(lowerCaseName);
        return it == headers.end() ? std::string() : it->second;
    }
    explicit operator bool() const { return status != 0; }
};

struct HttpClientOptions {
    explicit HttpClientOptions(int toPort, std::string fromAddress = {},
                               std::chrono::milliseconds wait = std::chrono::seconds(10))
        : port(toPort), from(std::move(fromAddress)), timeout(wait) {}

    std::string host = "127.0.0.1";
    int port = 0;
    /// Connect from this local address (e.g. "127.0.0.7"); any when empty.
    std::string from;
    std::chrono::milliseconds timeout{10000};
    /// HTTPS, trusting only the certificate in this PEM file, for this name.
    std::optional<std::string> tlsTrustFile;
    std::string tlsName = "localhost";
};

class HttpClient {
public:
    explicit HttpClient(HttpClientOptions options);
    explicit HttpClient(int port) : HttpClient(HttpClientOptions(port)) {}
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    /// One request on the kept-alive connection (opened again when the
    /// server closed it since).
    HttpReply get(const std::string& target,
                  const std::vector<std::pair<std::string, std::string>>& headers = {});
    HttpReply request(const std::string& method, const std::string& target,
                      const std::vector<std::pair<std::string, std::string>>& headers = {},
                      const std::string& body = {});
    /// Sends `bytes` as they are and reads one answer.
    HttpReply raw(const std::string& bytes);

    /// Opens the connection now (false with the reason in `error`).
    bool open(std::string& error);
    /// Sends bytes without waiting for an answer; false when the send failed.
    bool send(const std::string& bytes);
    /// Reads one answer to what was sent.
    HttpReply read(bool headRequest = false);
    /// Waits up to `wait` for the server to close the connection.
    bool closedByServer(std::chrono::milliseconds wait);
    bool isOpen() const;
    void close();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

/// Percent-encodes every byte but letters, digits and -._~.
std::string urlEncoded(const std::string& text);

/// "Basic base64(user:password)".
std::string basicAuthorization(const std::string& user, const std::string& password);

} // namespace kt::test
