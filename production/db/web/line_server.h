#pragma once

#include "production/db/line_summary.h"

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
    /// When set, every request must carry it (Authorization: Bearer, or Basic
    /// with it as the password).
    std::optional<std::string> token;
    SummaryOptions summary;
    int refreshSeconds = 5;
    /// Requests served at once; more wait in a short queue, then in the
    /// kernel's backlog.
    int threads = 8;
    /// Database connections, shared by those threads.
    int connections = 4;
    /// Longest a single query may run before the server cancels it.
    std::chrono::milliseconds statementTimeout{5000};
    /// A summary younger than this is sent again rather than computed again,
    /// so many viewers cost the database what one costs.
    std::chrono::milliseconds summaryMaxAge{1000};
};

/// `kt7301 db serve`: the line's page and its JSON over HTTP, read only.
class LineServer {
public:
    using Log = std::function<void(const std::string&)>;

    /// Connects once to check the database (throws std::runtime_error with the
    /// reason when it cannot be used); `log` receives the server's complaints.
    LineServer(LineServerOptions options, Log log);
    ~LineServer();
    LineServer(const LineServer&) = delete;
    LineServer& operator=(const LineServer&) = delete;

    /// Binds the address. @return false with the reason in `error`.
    bool bind(std::string& error);
    /// The port bound (the chosen one when the options asked for 0).
    int port() const;
    /// Serves until stop() is called from another thread.
    /// @return false when serving could not go on (the listening socket failed).
    bool run();
    void stop();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

/// Opens a connection as the page uses it: read only, with the statement
/// timeout, named "kt7301 db serve" in the server's list of sessions.
std::unique_ptr<pqxx::connection> connectForPage(const std::string& conninfo,
                                                 std::chrono::milliseconds statementTimeout);

} // namespace kt::production::db::web
