// The line's HTTP server in this process, against a throwaway database:
// framing, time limits, TLS, and what it does when the database misbehaves
// (a frozen backend, a restart). Real time with wide margins.
#include "production/db/schema.h"
#include "production/db/web/line_server.h"
#include "support/http_client.h"
#include "support/pg_test_server.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pqxx/pqxx>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace kt::production {
namespace {

namespace web = production::db::web;
using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

void migrated(const std::string& conninfo) {
    // This connection closes on return, so the schema is complete before a server opens its own.
    pqxx::connection c(conninfo);
    production::db::migrate(c);
}

// A server on a free loopback port, its complaints collected.
class Served {
public:
    explicit Served(web::LineServerOptions options) {
        // Host and port are overwritten whatever the caller set. Port 0 lets the system pick a
        // free one, which port() reports after the start.
        options.host = "127.0.0.1";
        options.port = 0;
        m_server =
            std::make_unique<web::LineServer>(std::move(options), [this](const std::string& m) {
                // Messages can arrive on the server's threads while the test reads the log, so
                // both sides take the mutex.
                std::lock_guard lock(m_mutex);
                m_log += m + "\n";
            });
        std::string error;
        // A fatal assertion returns from its function and cannot be used in a constructor, so a
        // failed start is recorded and the test runs on.
        if (!m_server->start(error))
            ADD_FAILURE() << error;
    }
    int port() const { return m_server->port(); }
    std::string log() {
        std::lock_guard lock(m_mutex);
        return m_log;
    }
    // Each call makes a separate client with its own connection. The timeout bounds how long a
    // test can hang on a silent server.
    test::HttpClient client(std::chrono::milliseconds timeout = 15s) const {
        return test::HttpClient(test::HttpClientOptions(port(), "", timeout));
    }

private:
    std::mutex m_mutex;
    std::string m_log;
    // Declared last and so destroyed first, while the mutex and the log that its callback writes
    // to still exist.
    std::unique_ptr<web::LineServer> m_server;
};

class LineServerTest : public ::testing::Test {
protected:
    // The member database is built before this body runs. A Served made inside a test is gone
    // before the fixture is, so the database outlives the server using it.
    LineServerTest() { migrated(database.conninfo()); }
    web::LineServerOptions options() const {
        web::LineServerOptions o;
        o.conninfo = database.conninfo();
        return o;
    }
    test::TempDatabase database;
};

std::string flood(std::size_t lines) {
    std::string h;
    for (std::size_t i = 0; i < lines; ++i)
        h += "X-Flood-" + std::to_string(i) + ": " + std::string(40, 'x') + "\r\n";
    return h;
}

TEST_F(LineServerTest, ARefusedRequestClosesItsConnectionAndWhatFollowsIsNeverAnswered) {
    Served served(options());
    // A complete and valid request of 37 bytes. If the server went on reading after refusing the
    // one before it, this would get an answer of its own.
    const std::string smuggled = "GET /api/boards HTTP/1.1\r\nHost: x\r\n\r\n";
    struct Case {
        std::string what, bytes;
        int status;
    };
    // With two lengths, 0 and 37, one reader takes the appended bytes for a body and another for a
    // new request, so neither reading is accepted. The 60 header fields stay far below 32 KiB, so
    // it is their number that brings the 431.
    const std::vector<Case> cases = {
        {"two Content-Length",
         "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nContent-Length: " +
             std::to_string(smuggled.size()) + "\r\n\r\n" + smuggled,
         400},
        {"a GET with a body",
         "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(smuggled.size()) +
             "\r\n\r\n" + smuggled,
         413},
        {"a chunked GET",
         "GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" +
             std::to_string(smuggled.size()) + "\r\n" + smuggled + "\r\n0\r\n\r\n",
         413},
        {"a POST", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nabcde" + smuggled, 405},
        {"too many header fields", "GET / HTTP/1.1\r\nHost: x\r\n" + flood(60) + "\r\n" + smuggled,
         431},
        {"an unknown path", "GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n" + smuggled, 404},
        {"a repeated parameter",
         "GET /api/boards?limit=1&limit=2 HTTP/1.1\r\nHost: x\r\n\r\n" + smuggled, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new client for each case, since the refusal before it ended its connection.
        auto client = served.client();
        const auto reply = client.raw(c.bytes);
        EXPECT_EQ(reply.status, c.status) << reply.error << reply.body;
        EXPECT_EQ(reply.header("connection"), "close");
        // The smuggled request gets no answer of its own: the connection ends.
        EXPECT_TRUE(client.closedByServer(5s));
    }
    // An answered request keeps its connection for the next one.
    auto client = served.client();
    const auto style = client.get("/page.css");
    ASSERT_EQ(style.status, 200);
    EXPECT_TRUE(client.isOpen()) << [&] {
        std::string h;
        for (auto& [n, v] : style.headers)
            h += n + ": " + v + "\n";
        return h;
    }();
    // Sent on the same client, so the connection just found open also has to carry a second
    // answer.
    EXPECT_EQ(client.get("/api/boards?limit=1").status, 200);
}

TEST_F(LineServerTest, AHeaderFloodIsCutOffAtTheConnectionsMemory) {
    Served served(options());
    auto client = served.client();
    std::string error;
    ASSERT_TRUE(client.open(error)) << error;
    // No blank line follows, so the head stays unfinished and everything sent later still counts
    // as header.
    ASSERT_TRUE(client.send("GET / HTTP/1.1\r\nHost: x\r\n"));
    // 16 MB offered; the server stops reading at its 32 KiB and closes.
    std::size_t sent = 0;
    const std::string chunk = flood(1000);
    // Ends when a send fails or after 306 chunks, the first total past 16 MB. The sockets' buffers
    // take in more than the server reads, so the test can only ask that sending stops well before
    // the end, not at 32 KiB exactly.
    while (sent < 16u << 20 && client.send(chunk))
        sent += chunk.size();
    EXPECT_LT(sent, 16u << 20) << "the server read the whole flood";
    EXPECT_TRUE(client.closedByServer(5s));
    // A new connection shows that the flood cost only its own.
    EXPECT_EQ(served.client().get("/page.css").status, 200);
}

TEST_F(LineServerTest, ATrickledRequestHeadIsClosedAtTheHeaderTimeLimit) {
    auto o = options();
    o.http.headerTimeout = 600ms;
    Served served(o);
    auto trickler = served.client();
    std::string error;
    ASSERT_TRUE(trickler.open(error)) << error;
    const auto start = Clock::now();
    bool closed = false;
    trickler.send("GET / HTTP/1.1\r\nHost: x\r\n");
    // One header line every 100 ms, each well within any idle timeout.
    for (int i = 0; i < 100 && !closed; ++i) {
        // Waiting for the close doubles as the pause between lines. A send that fails also means
        // the connection is gone.
        closed = trickler.closedByServer(100ms) || !trickler.send("X-Slow: 1\r\n");
    }
    EXPECT_TRUE(closed);
    // The loop could run for ten seconds. A limit that started again with each line would let it,
    // while one counted from the start of the head ends it after about 600 ms.
    EXPECT_LT(Clock::now() - start, 5s);
    // A kept-alive connection that stays idle ends the same way.
    auto idle = served.client();
    ASSERT_EQ(idle.get("/page.css").status, 200);
    EXPECT_TRUE(idle.closedByServer(5s));
    // Meanwhile everyone else is answered.
    EXPECT_EQ(served.client().get("/").status, 200);
}

TEST_F(LineServerTest, QueryParametersAreReadStrictly) {
    Served served(options());
    auto client = served.client();
    // Names and values are percent-decoded before they are checked: %2D is a hyphen, and li%6dit
    // is limit, so that case is a repeated parameter. An empty query is fine, but an empty piece
    // beside an "&" is not, nor is a second "=" or a name without one.
    const std::vector<std::pair<std::string, int>> cases = {
        {"/api/boards?limit=1", 200},
        {"/api/boards?board=KT%2DA", 200},
        {"/api/boards?", 200},
        {"/api/boards?board=NOPE=KT-A-00001", 400},
        {"/api/boards?board", 400},
        {"/api/boards?limit=1&", 400},
        {"/api/boards?&limit=1", 400},
        {"/api/boards?limit=1&limit=1", 400},
        {"/api/boards?limit=1&li%6dit=2", 400},
        {"/api/boards?board=%4", 400},
        {"/api/boards?board=%zz", 400},
        {"/api/boards?=1", 400},
        {"/api/summary?x=1", 400},
    };
    for (const auto& [target, status] : cases) {
        const auto reply = client.get(target);
        EXPECT_EQ(reply.status, status) << target << ": " << reply.body;
        if (status == 400) {
            EXPECT_TRUE(json::parse(reply.body).contains("error")) << target;
        }
    }
}

std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[256];
        // Reading to the end lets the command finish without blocking on a full pipe; pclose then
        // waits for it. Its exit status is not returned, so a caller has to check the result
        // itself.
        while (std::fgets(buffer, sizeof buffer, p))
            out += buffer;
        ::pclose(p);
    }
    return out;
}

TEST_F(LineServerTest, ServesHttpsWithTheGivenCertificate) {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char dirTemplate[] = "/tmp/kt7301-tls-XXXXXX";
    ASSERT_NE(::mkdtemp(dirTemplate), nullptr);
    const std::filesystem::path dir = dirTemplate;
    const auto cert = dir / "cert.pem", key = dir / "key.pem";
    // The certificate is self-signed, so it can serve as its own trust root below. The key is left
    // unencrypted because nothing here could supply a passphrase.
    run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "
        "/CN=localhost -addext subjectAltName=DNS:localhost -keyout " +
        key.string() + " -out " + cert.string() + " 2>&1");
    ASSERT_TRUE(std::filesystem::exists(cert)) << "openssl could not make a certificate";
    const auto read = [](const std::filesystem::path& p) {
        std::ifstream in(p);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    auto o = options();
    // The options take the PEM text itself, not the paths of the files.
    o.tls = web::HttpServer::Tls{read(cert), read(key)};
    Served served(o);

    test::HttpClientOptions trusting(served.port());
    trusting.tlsTrustFile = cert.string();
    test::HttpClient secure(trusting);
    const auto summary = secure.get("/api/summary");
    EXPECT_EQ(summary.status, 200) << summary.error;
    EXPECT_TRUE(json::parse(summary.body).contains("stations"));
    EXPECT_EQ(secure.get("/").status, 200);
    // Plain HTTP on the same port gets no page.
    EXPECT_NE(served.client(3s).get("/").status, 200);
    // A client that trusts another certificate refuses the handshake.
    trusting.tlsName = "elsewhere";
    // The trust file is the same as before and only the expected name differs from localhost. The
    // handshake fails before any HTTP is exchanged, hence status 0.
    test::HttpClient wrongName(trusting);
    EXPECT_EQ(wrongName.get("/").status, 0);
    std::filesystem::remove_all(dir);
}

// The page's own sessions on the database, as the server lists them.
std::vector<int> pageBackends(const std::string& conninfo) {
    pqxx::connection c(conninfo);
    pqxx::nontransaction tx(c);
    std::vector<int> pids;
    // Limited to the current database, so that sessions of a server running against another one
    // are not picked up and frozen.
    for (const auto& row : tx.exec("SELECT pid FROM pg_stat_activity WHERE application_name LIKE "
                                   "'%db serve%' AND datname = current_database()"))
        pids.push_back(row[0].as<int>());
    return pids;
}

// Stops the processes; lets them go on however the test ends.
class Frozen {
public:
    // A stopped process keeps its socket open. Its client sees silence instead of an error, so
    // only a time limit can notice it.
    explicit Frozen(std::vector<int> pids) : m_pids(std::move(pids)) {
        for (const int pid : m_pids)
            ::kill(pid, SIGSTOP);
    }
    // Runs on an early return from a failed assertion too, so no backend stays stopped.
    ~Frozen() {
        for (const int pid : m_pids)
            ::kill(pid, SIGCONT);
    }

private:
    std::vector<int> m_pids;
};

TEST_F(LineServerTest, AFrozenBackendLeavesEveryRequestAnsweredInTime) {
    auto o = options();
    o.summaryRefreshAfter = o.summaryMaxAge = 0ms; // every summary request waits for a read
    o.connections = 1;                             // the one connection is the frozen one
    Served served(o);
    // These two requests open the connection that will be frozen and leave a summary the page can
    // fall back on.
    ASSERT_EQ(served.client().get("/api/summary").status, 200);
    ASSERT_EQ(served.client().get("/api/boards?limit=5").status, 200);
    const auto pids = pageBackends(database.conninfo());
    ASSERT_FALSE(pids.empty());
    {
        Frozen frozen(pids);
        std::vector<std::thread> viewers;
        std::mutex mutex;
        std::vector<std::pair<int, Clock::duration>> replies;
        std::vector<std::string> bodies;
        for (int i = 0; i < 12; ++i) {
            // The summary first, so that its read meets the frozen session.
            if (i == 1)
                std::this_thread::sleep_for(300ms);
            // The index is copied because the loop changes it. The rest is shared by reference and
            // stays valid until the joins below.
            viewers.emplace_back([&, i] {
                const auto begin = Clock::now();
                // The client waits 30 s, longer than the 10 s allowed below, so a late answer is
                // measured as late and not cut off. Even viewers ask for the summary, odd ones for
                // boards.
                const auto reply =
                    served.client(30s).get(i % 2 == 0 ? "/api/summary" : "/api/boards?limit=5");
                // Locked only after the reply is in, so the requests themselves overlap.
                std::lock_guard lock(mutex);
                replies.emplace_back(reply.status, Clock::now() - begin);
                if (i % 2 == 0)
                    bodies.push_back(reply.body);
            });
        }
        for (auto& v : viewers)
            v.join();
        for (const auto& [status, took] : replies) {
            // Any status will do here, even an error, as long as an answer came; 0 means there was
            // none.
            EXPECT_NE(status, 0);
            EXPECT_LT(took, 10s) << status;
        }
        // The page keeps showing the last summary, saying how old it is.
        bool staleSeen = false;
        for (const auto& body : bodies) {
            const json summary = json::parse(body);
            ASSERT_TRUE(summary.contains("stations")) << body;
            // One summary marked as stale is enough; the others need not carry the mark.
            staleSeen = staleSeen || summary.contains("stale_seconds");
        }
        EXPECT_TRUE(staleSeen);
    }
    // Fresh connections take over: answers come from the database again.
    const auto deadline = Clock::now() + 20s;
    json summary;
    // Recovery takes an unknown time, so this asks until a summary comes without its age or 20 s
    // have passed.
    do {
        summary = json::parse(served.client().get("/api/summary").body);
    } while (summary.contains("stale_seconds") && Clock::now() < deadline);
    EXPECT_FALSE(summary.contains("stale_seconds")) << summary.dump();
    EXPECT_EQ(served.client().get("/api/boards?limit=5").status, 200);
    EXPECT_NE(served.log().find("no answer from the database"), std::string::npos) << served.log();
}

TEST(LineServerRestart, AfterADatabaseRestartNoRequestFails) {
    // A server of its own, because stopping it cuts off every database on it. The database is
    // declared after it and so is removed while the server still exists.
    test::PgTestServer server;
    test::TempDatabase database(server);
    migrated(database.conninfo());
    web::LineServerOptions o;
    o.conninfo = database.conninfo();
    o.summaryRefreshAfter = o.summaryMaxAge = 0ms;
    Served served(o);
    // Every pooled connection in use once, so that each one goes stale.
    {
        std::vector<std::thread> viewers;
        // Eight requests at once make the pool use several connections; one after another they
        // could all share the same one.
        for (int i = 0; i < 8; ++i)
            viewers.emplace_back([&] { served.client().get("/api/boards?limit=1"); });
        for (auto& v : viewers)
            v.join();
    }
    // The restart ends every session, while the page's server still holds its ends of them.
    server.down();
    server.up();
    // Repeated so that several dead connections can be met. Each has to be replaced within the
    // request that finds it, as no failure is allowed even once.
    for (int i = 0; i < 8; ++i) {
        const auto boards = served.client().get("/api/boards?limit=1");
        EXPECT_EQ(boards.status, 200) << boards.body;
        const auto summary = served.client().get("/api/summary");
        EXPECT_EQ(summary.status, 200) << summary.body;
        // The database is back up, so falling back on an old summary would count as a failure
        // here.
        EXPECT_FALSE(json::parse(summary.body).contains("stale_seconds")) << summary.body;
    }
    EXPECT_EQ(served.log().find("client encoding"), std::string::npos) << served.log();
}

} // namespace
} // namespace kt::production
