#pragma once

#include "production/db/line_connection.h"
#include "production/db/line_summary.h"
#include "production/db/web/http_server.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kt::production::db::web {

struct LineServerOptions {
    std::string conninfo;
    std::string host = "127.0.0.1";
    int port = 8301; ///< 0: any free port (see LineServer::port)
    /// HTTPS with this certificate and key (PEM) when set.
    std::optional<HttpServer::Tls> tls;
    /// When set, every request must carry it (Authorization: Bearer, or Basic
    /// with it as the password).
    std::optional<std::string> token;
    SummaryOptions summary;
    int refreshSeconds = 5;
    HttpLimits http;
    /// Database connections, each with a worker thread of its own.
    int connections = 4;
    /// Longest a single query may run before the database cancels it.
    std::chrono::milliseconds statementTimeout{5000};
    /// The server's own deadline for one database call: it holds when the
    /// database cannot cancel anything (a frozen backend, a dead link).
    std::chrono::milliseconds callDeadline{6000};
    /// Everything a request that needs the database may take, its wait for a
    /// worker and a connection included; it is answered within this.
    std::chrono::milliseconds requestBudget{8000};
    /// A summary younger than this is sent again rather than read again, so
    /// many viewers cost the database what one costs.
    std::chrono::milliseconds summaryRefreshAfter{1000};
    /// Up to this age a summary is sent at once while the next one is read;
    /// beyond, the request waits for that read.
    std::chrono::milliseconds summaryMaxAge{5000};
};

/// `kt7301 db serve`: the line's page and its JSON over HTTP(S), read only.
class LineServer {
public:
    using Log = std::function<void(const std::string&)>;

    /// Connects once to check the database (throws std::runtime_error with the
    /// reason when it cannot be used); `log` receives the server's complaints.
    LineServer(LineServerOptions options, Log log);
    ~LineServer();
    LineServer(const LineServer&) = delete;
    LineServer& operator=(const LineServer&) = delete;

    /// Listens and answers from here on, until stop().
    /// @return false with the reason in `error`.
    bool start(std::string& error);
    /// The port bound (the chosen one when the options asked for 0).
    int port() const;
    /// Answers what is under way, then closes every connection.
    void stop();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

/// Opens a connection as the page uses it: read only, with the statement
/// timeout, named "kt7301 db serve" in the server's list of sessions, every
/// call bounded by its own deadline.
std::unique_ptr<LineConnection> connectForPage(const std::string& conninfo,
                                               std::chrono::milliseconds statementTimeout);

} // namespace kt::production::db::web
