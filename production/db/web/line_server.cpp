// The line's page over HTTP: access, routes, and the database work behind
// them. Connections, framing and time limits are http_server.cpp's; what the
// page shows is computed in line_summary.cpp and drawn by page.js.
//
// The event thread answers the page's files and a recent summary at once;
// anything that needs the database goes to a worker with a connection of its
// own, under a deadline, while the request waits without holding a thread.
#include "production/db/web/line_server.h"

#include "production/db/schema.h"
#include "production/db/web/access_token.h"
#include "production/db/web/connection_pool.h"
#include "production/db/web/line_page.h"
#include "production/db/web/query_string.h"
#include "production/db/web/shared_summary.h"
#include "production/db/web/web_assets.h"
#include "production/db/web/work_queue.h"

#include <pqxx/pqxx>

namespace kt::production::db::web {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long a request may wait for a free database connection at most.
constexpr milliseconds kConnectionWait{3000};
// Jobs waiting for a worker, per worker, before requests are told "busy".
constexpr std::size_t kQueuedPerWorker = 16;
constexpr const char* kDatabaseTrouble = "the database could not answer";

bool isApi(std::string_view path) {
    return path.rfind("/api/", 0) == 0;
}

std::string dumpForApi(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

HttpResponse errorResponse(std::string_view path, int status, const std::string& message) {
    HttpResponse response;
    response.status = status;
    if (isApi(path)) {
        response.body = dumpForApi({{"error", message}});
        response.contentType = "application/json";
    } else {
        response.body = message + "\n";
    }
    return response;
}

HttpResponse jsonResponse(int status, std::string body) {
    HttpResponse response;
    response.status = status;
    response.body = std::move(body);
    response.contentType = "application/json";
    response.headers.emplace_back("Cache-Control", "no-store");
    return response;
}

HttpResponse fileResponse(std::string body, const char* contentType, bool noStore) {
    HttpResponse response;
    response.body = std::move(body);
    response.contentType = contentType;
    if (noStore)
        response.headers.emplace_back("Cache-Control", "no-store");
    return response;
}

std::vector<std::pair<std::string, std::string>> securityHeaders() {
    return {
        {"Content-Security-Policy", livePageSecurityPolicy()},
        {"X-Content-Type-Options", "nosniff"},
        {"X-Frame-Options", "DENY"},
        {"Referrer-Policy", "no-referrer"},
        {"Cross-Origin-Resource-Policy", "same-origin"},
    };
}

} // namespace

std::unique_ptr<LineConnection> connectForPage(const std::string& conninfo,
                                               milliseconds statementTimeout) {
    // The stations' bounds (connect, statement, lock, keepalives, the call
    // deadline), then the page's own.
    auto connection = std::make_unique<LineConnection>(conninfo, "db serve");
    auto bounded = connection->bound("setting up the page's session");
    pqxx::nontransaction tx(connection->get());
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
          workers(static_cast<std::size_t>(options.connections),
                  kQueuedPerWorker * static_cast<std::size_t>(options.connections)),
          page(livePage(options.refreshSeconds)),
          summary(options.summaryRefreshAfter, options.summaryMaxAge),
          summarizer(options.summary, std::chrono::minutes(10)),
          http(
              options.http, securityHeaders(),
              [this](const HttpRequest& r, HttpExchange& e) { handle(r, e); }, &errorResponse) {}

    LineServerOptions options;
    Log log;
    ConnectionPool pool;
    WorkQueue workers;
    const std::string page;
    SharedSummary summary;
    LineSummarizer summarizer; // used by one read at a time (SharedSummary)
    HttpServer http;

    // Runs `query` for a request that arrived at `arrived`, within the
    // request's budget: a bounded wait for a connection, the connection's
    // deadline on the call, one more try after a server restart. Throws with
    // the reason, for the operator's log.
    template <typename Query>
    auto withDatabase(Clock::time_point arrived, const char* what, Query&& query) {
        const auto left = [&] {
            return std::chrono::duration_cast<milliseconds>(arrived + options.requestBudget -
                                                            Clock::now());
        };
        if (left() <= milliseconds(0))
            throw std::runtime_error("waited too long for a worker");
        return pool.run(std::min(kConnectionWait, left()), [&](LineConnection& c) {
            try {
                auto bounded = c.bound(
                    what, std::max(milliseconds(100), std::min(options.callDeadline, left())));
                return query(c.get());
            } catch (const std::exception& e) {
                throw std::runtime_error(std::string(what) + ": " + c.reason(e));
            }
        });
    }

    void readSummary(Clock::time_point arrived) {
        try {
            auto result = withDatabase(arrived, "reading the line's summary",
                                       [&](pqxx::connection& c) { return summarizer.summary(c); });
            summary.readDone(std::move(result), Clock::now());
        } catch (const std::exception& e) {
            log(std::string("/api/summary: ") + e.what());
            summary.readFailed(kDatabaseTrouble, Clock::now());
        }
    }

    void serveSummary(HttpExchange& exchange) {
        const auto now = Clock::now();
        if (auto recent = summary.recent(now); recent.now) {
            exchange.answer(jsonResponse(recent.now->status, recent.now->json));
            startRead(recent.read, now);
            return;
        }
        auto later = exchange.defer();
        auto ask = summary.ask(now, [later](const SharedSummary::Reply& reply) {
            later->answer(jsonResponse(reply.status, reply.json));
        });
        if (ask.now)
            later->answer(jsonResponse(ask.now->status, ask.now->json));
        startRead(ask.read, now);
    }

    // Ahead of the searches: one read answers every viewer.
    void startRead(bool needed, Clock::time_point arrived) {
        if (needed && !workers.post([this, arrived] { readSummary(arrived); }, WorkQueue::First))
            summary.readFailed("the server is too busy", Clock::now());
    }

    void serveBoards(const HttpRequest& request, HttpExchange& exchange) {
        std::string error;
        const auto params = parseQuery(request.query, error);
        const auto query = params ? parseBoardQuery(*params, error) : std::nullopt;
        if (!query) {
            exchange.answer(errorResponse(request.path, 400, error));
            return;
        }
        auto later = exchange.defer();
        const auto arrived = Clock::now();
        const bool posted = workers.post([this, later, query = *query, arrived] {
            try {
                later->answer(jsonResponse(
                    200, withDatabase(arrived, "searching the boards", [&](pqxx::connection& c) {
                        return dumpForApi(findBoards(c, query));
                    })));
            } catch (const std::exception& e) {
                log(std::string("/api/boards: ") + e.what());
                later->answer(errorResponse("/api/boards", 503,
                                            std::string(kDatabaseTrouble) + "; try again later"));
            }
        });
        if (!posted)
            later->answer(
                errorResponse(request.path, 503, "the server is too busy; try again later"));
    }

    void handle(const HttpRequest& request, HttpExchange& exchange);
};

void LineServer::State::handle(const HttpRequest& request, HttpExchange& exchange) {
    if (options.token &&
        !authorizes(request.header("Authorization").value_or(""), *options.token)) {
        auto response = errorResponse(request.path, 401, "this page needs the line's access token");
        response.headers.emplace_back("WWW-Authenticate",
                                      "Basic realm=\"kt7301 line\", charset=\"UTF-8\"");
        exchange.answer(std::move(response));
        return;
    }
    if (request.path != "/api/boards" && !request.query.empty()) {
        exchange.answer(
            errorResponse(request.path, 400, std::string(request.path) + " takes no parameters"));
        return;
    }
    if (request.path == "/")
        exchange.answer(fileResponse(page, "text/html; charset=utf-8", true));
    else if (request.path == "/page.js")
        exchange.answer(
            fileResponse(std::string(pageScript()), "text/javascript; charset=utf-8", false));
    else if (request.path == "/page.css")
        exchange.answer(fileResponse(std::string(pageStyle()), "text/css; charset=utf-8", false));
    else if (request.path == "/api/summary")
        serveSummary(exchange);
    else if (request.path == "/api/boards")
        serveBoards(request, exchange);
    else
        exchange.answer(errorResponse(request.path, 404, "not found"));
}

LineServer::LineServer(LineServerOptions options, Log log)
    : m_state(std::make_unique<State>(std::move(options), std::move(log))) {
    // Fails here, before anything listens, when the database cannot be used.
    auto lease = m_state->pool.borrow(kConnectionWait);
    auto bounded = lease->bound("checking the schema");
    requireLatestSchema(lease->get());
}

LineServer::~LineServer() {
    stop();
}

bool LineServer::start(std::string& error) {
    return m_state->http.start(m_state->options.host, m_state->options.port, m_state->options.tls,
                               error);
}

int LineServer::port() const {
    return m_state->http.port();
}

void LineServer::stop() {
    // The workers first: every request they hold is answered, so none is
    // left waiting when the connections close.
    m_state->workers.stop();
    m_state->http.stop();
}

} // namespace kt::production::db::web
