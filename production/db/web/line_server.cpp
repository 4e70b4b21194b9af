// The HTTP side of the line's page: routes, limits, access, headers. What the
// page shows is computed in line_summary.cpp and drawn by page.js.
#include "production/db/web/line_server.h"

#include "production/db/line_connection.h"
#include "production/db/role_privileges.h"
#include "production/db/schema.h"
#include "production/db/web/access_token.h"
#include "production/db/web/connection_pool.h"
#include "production/db/web/line_page.h"
#include "production/db/web/web_assets.h"

#include <httplib.h>
#include <pqxx/pqxx>

#include <sys/socket.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace kt::production::db::web {
namespace {

// Far below what any page or search needs, far above nothing.
constexpr std::size_t kMaxTarget = 1024;
constexpr std::size_t kMaxHeaders = 48;
constexpr int kBacklog = 512;
// How long a request waits for a database connection before it is told to
// come back later.
constexpr std::chrono::milliseconds kConnectionWait{3000};

// httplib's own pool queues without limit; this one holds at most `queued`
// connections waiting for a thread and then makes the accepting thread wait,
// so further clients wait in the kernel's backlog instead of in our memory.
class BoundedThreadPool : public httplib::TaskQueue {
public:
    BoundedThreadPool(std::size_t threads, std::size_t queued) : m_maxQueued(queued) {
        for (std::size_t i = 0; i < threads; ++i)
            m_threads.emplace_back([this] { work(); });
    }

    void enqueue(std::function<void()> task) override {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_tasks.size() < m_maxQueued || m_shutdown; });
        m_tasks.push_back(std::move(task));
        m_changed.notify_all();
    }

    void shutdown() override {
        {
            std::lock_guard lock(m_mutex);
            m_shutdown = true;
        }
        m_changed.notify_all();
        for (auto& thread : m_threads)
            thread.join();
    }

private:
    void work() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [this] { return !m_tasks.empty() || m_shutdown; });
                if (m_tasks.empty())
                    return;
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
            }
            m_changed.notify_all();
            task();
        }
    }

    std::size_t m_maxQueued;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_tasks;
    std::vector<std::thread> m_threads;
    bool m_shutdown = false;
};

// httplib listens with a backlog of 5: a burst of clients would overflow it,
// and their requests would arrive late by the kernel's retransmission times.
// The waiting belongs in the kernel's queue, which costs us nothing.
class HttpServer : public httplib::Server {
public:
    void widenBacklog(int backlog) { ::listen(svr_sock_, backlog); }
};

std::string errorJson(const std::string& message) {
    return nlohmann::json{{"error", message}}.dump(-1, ' ', true);
}

bool isApi(const httplib::Request& req) {
    return req.path.rfind("/api/", 0) == 0;
}

void sendError(const httplib::Request& req, httplib::Response& res, int status,
               const std::string& message) {
    res.status = status;
    if (isApi(req))
        res.set_content(errorJson(message), "application/json");
    else
        res.set_content(message + "\n", "text/plain; charset=utf-8");
}

void sendJson(httplib::Response& res, const std::string& body) {
    res.set_header("Cache-Control", "no-store");
    res.set_content(body, "application/json");
}

std::string dumpForApi(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

std::unique_ptr<pqxx::connection> connectForPage(const std::string& conninfo,
                                                 std::chrono::milliseconds statementTimeout) {
    std::unique_ptr<pqxx::connection> connection;
    try {
        // The stations' bounds (connect, statement, lock, keepalives), then the page's own.
        connection = std::make_unique<pqxx::connection>(
            boundedConninfo(conninfo, "db serve", DbTimeouts::fromEnvironment()));
    } catch (const std::exception& e) {
        throw std::runtime_error(
            maskPasswords(std::string("cannot connect to the database: ") + e.what(), conninfo));
    }
    pqxx::nontransaction tx(*connection);
    tx.exec_params("SELECT set_config('statement_timeout', $1, false),"
                   " set_config('default_transaction_read_only', 'on', false),"
                   " set_config('idle_in_transaction_session_timeout', '10s', false)",
                   std::to_string(statementTimeout.count()) + "ms");
    return connection;
}

struct LineServer::State {
    State(LineServerOptions o, Log l)
        : options(std::move(o)), log(std::move(l)),
          pool([this] { return connectForPage(options.conninfo, options.statementTimeout); },
               static_cast<std::size_t>(options.connections)),
          page(livePage(options.refreshSeconds)),
          summarizer(options.summary, std::chrono::minutes(10)) {}

    LineServerOptions options;
    Log log;
    ConnectionPool pool;
    const std::string page;
    HttpServer server;
    int port = 0;

    std::mutex summaryMutex; // also makes concurrent viewers share one computation
    LineSummarizer summarizer;
    std::string summaryBody;
    std::chrono::steady_clock::time_point summaryTime;

    // Runs `query` on a borrowed connection; database trouble becomes a 503
    // that the page shows, and the operator's log gets the reason.
    template <typename Query>
    void withDatabase(const httplib::Request& req, httplib::Response& res, Query&& query) {
        try {
            auto lease = pool.borrow(kConnectionWait);
            try {
                query(*lease);
            } catch (const pqxx::broken_connection&) {
                lease.discard();
                throw;
            }
        } catch (const pqxx::sql_error& e) {
            // 57014: cancelled by the statement timeout.
            log(req.path + ": " + (e.sqlstate() == "57014"
                                       ? std::string("a query ran longer than the statement timeout")
                                       : std::string(e.what())));
            sendError(req, res, 503, "the database could not answer; try again later");
        } catch (const std::exception& e) {
            log(req.path + ": " + e.what());
            sendError(req, res, 503, "the database cannot be used now; try again later");
        }
    }

    std::string summary(pqxx::connection& connection) {
        std::lock_guard lock(summaryMutex);
        const auto now = std::chrono::steady_clock::now();
        if (summaryBody.empty() || now - summaryTime >= options.summaryMaxAge) {
            summaryBody = dumpForApi(summarizer.summary(connection));
            summaryTime = std::chrono::steady_clock::now();
        }
        return summaryBody;
    }

    // Limits and access, before any route runs. A request that fails here
    // never reaches the database.
    httplib::Server::HandlerResponse admit(const httplib::Request& req, httplib::Response& res) {
        if (req.target.size() > kMaxTarget) {
            sendError(req, res, 414, "request target longer than " + std::to_string(kMaxTarget));
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.method != "GET" && req.method != "HEAD") {
            res.set_header("Allow", "GET, HEAD");
            sendError(req, res, 405, "only GET and HEAD");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.headers.size() > kMaxHeaders) {
            sendError(req, res, 431, "too many header fields");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.has_header("Transfer-Encoding") ||
            (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0")) {
            sendError(req, res, 413, "a GET request carries no body");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (options.token &&
            !authorizes(req.get_header_value("Authorization"), *options.token)) {
            res.set_header("WWW-Authenticate", "Basic realm=\"kt7301 line\", charset=\"UTF-8\"");
            sendError(req, res, 401, "this page needs the line's access token");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.path != "/api/boards" && !req.params.empty()) {
            sendError(req, res, 400, req.path + " takes no parameters");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    }

    void routes() {
        server.Get("/", [this](const httplib::Request&, httplib::Response& res) {
            res.set_header("Cache-Control", "no-store");
            res.set_content(page, "text/html; charset=utf-8");
        });
        server.Get("/page.js", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(pageScript()), "text/javascript; charset=utf-8");
        });
        server.Get("/page.css", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(pageStyle()), "text/css; charset=utf-8");
        });
        server.Get("/api/summary", [this](const httplib::Request& req, httplib::Response& res) {
            withDatabase(req, res, [&](pqxx::connection& c) { sendJson(res, summary(c)); });
        });
        server.Get("/api/boards", [this](const httplib::Request& req, httplib::Response& res) {
            std::string error;
            const auto query = parseBoardQuery(req.params, error);
            if (!query) {
                sendError(req, res, 400, error);
                return;
            }
            withDatabase(req, res, [&](pqxx::connection& c) {
                sendJson(res, dumpForApi(findBoards(c, *query)));
            });
        });
    }
};

LineServer::LineServer(LineServerOptions options, Log log)
    : m_state(std::make_unique<State>(std::move(options), std::move(log))) {
    auto& s = *m_state;
    {
        // Fails here, before anything listens, when the database cannot be used.
        auto lease = s.pool.borrow(kConnectionWait);
        requireLatestSchema(*lease);
    }
    s.server.new_task_queue = [threads = static_cast<std::size_t>(s.options.threads)] {
        return new BoundedThreadPool(threads, 32 * threads);
    };
    s.server.set_default_headers({
        {"Content-Security-Policy", livePageSecurityPolicy()},
        {"X-Content-Type-Options", "nosniff"},
        {"X-Frame-Options", "DENY"},
        {"Referrer-Policy", "no-referrer"},
        {"Cross-Origin-Resource-Policy", "same-origin"},
    });
    s.server.set_payload_max_length(1024);
    // Small answers go out at once, not after the peer's delayed acknowledgement.
    s.server.set_tcp_nodelay(true);
    s.server.set_read_timeout(5, 0);
    s.server.set_write_timeout(5, 0);
    // A kept-alive connection holds a thread; a viewer reconnects cheaply.
    s.server.set_keep_alive_timeout(3);
    s.server.set_keep_alive_max_count(100);
    s.server.set_pre_routing_handler(
        [this](const httplib::Request& req, httplib::Response& res) {
            return m_state->admit(req, res);
        });
    s.server.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
        if (res.body.empty())
            sendError(req, res, res.status, "request refused (HTTP " + std::to_string(res.status) + ")");
    });
    s.server.set_exception_handler(
        [this](const httplib::Request& req, httplib::Response& res, std::exception_ptr error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                m_state->log(req.path + ": " + e.what());
            } catch (...) {
                m_state->log(req.path + ": unknown error");
            }
            sendError(req, res, 500, "internal error");
        });
    s.routes();
}

LineServer::~LineServer() = default;

bool LineServer::bind(std::string& error) {
    auto& s = *m_state;
    if (s.options.port == 0)
        s.port = s.server.bind_to_any_port(s.options.host);
    else if (s.server.bind_to_port(s.options.host, s.options.port))
        s.port = s.options.port;
    if (s.port <= 0) {
        error = "cannot listen on " + s.options.host + ":" + std::to_string(s.options.port) +
                " (address in use, not this machine's, or a port below 1024)";
        return false;
    }
    s.server.widenBacklog(kBacklog);
    return true;
}

int LineServer::port() const {
    return m_state->port;
}

bool LineServer::run() {
    return m_state->server.listen_after_bind();
}

void LineServer::stop() {
    m_state->server.stop();
}

} // namespace kt::production::db::web
