// `kt7301 db serve` and `db report --html`: the real program against a
// throwaway database holding a known line, through HTTP on loopback.
#include "cli/kt7301_runner.h"
#include "cli/served_line.h"
#include "production/db/schema.h"
#include "support/http_client.h"
#include "support/line_seed.h"
#include "support/pg_test_server.h"

#include <csignal>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pqxx/pqxx>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <thread>
#include <tuple>

namespace kt::cli {
namespace {

using nlohmann::json;
using test::ServedLine;

// One seeded line for the whole suite: the tests only read it.
class DbServeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        database = std::make_unique<test::TempDatabase>();
        {
            pqxx::connection c(database->conninfo());
            production::db::migrate(c);
        }
        pqxx::connection c(database->conninfo() + test::lineTimeZoneOption());
        test::seedLine(c);
        reader =
            std::make_unique<test::ReaderRole>(database->conninfo(), database->name() + "_reader");
    }
    static void TearDownTestSuite() {
        reader.reset();
        database.reset();
    }

    // The page's connection: the read-only role, in a time zone where it is noon.
    static std::string readerConninfo() {
        return database->conninfo() + " user=" + reader->name() + test::lineTimeZoneOption();
    }

    static json getJson(const ServedLine& line, const std::string& path, int expectedStatus = 200) {
        test::HttpClient client(line.port());
        const auto res = client.get(path);
        if (!res) {
            ADD_FAILURE() << path << ": no answer";
            return {};
        }
        EXPECT_EQ(res.status, expectedStatus) << path << ": " << res.body;
        EXPECT_EQ(res.header("content-type"), "application/json") << path;
        return json::parse(res.body);
    }

    test::ScratchDir scratch;
    static std::unique_ptr<test::TempDatabase> database;
    static std::unique_ptr<test::ReaderRole> reader;
};

std::unique_ptr<test::TempDatabase> DbServeTest::database;
std::unique_ptr<test::ReaderRole> DbServeTest::reader;

// Sends raw bytes and returns the status code of the answer (0: none).
int rawRequest(int port, const std::string& bytes) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int status = 0;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        // The server may answer and close before it has read everything.
        (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        char reply[64] = {};
        const ssize_t n = ::recv(fd, reply, sizeof reply - 1, 0);
        if (n > 12 && std::string(reply, 9) == "HTTP/1.1 ")
            status = std::stoi(std::string(reply + 9, 3));
    }
    ::close(fd);
    return status;
}

TEST_F(DbServeTest, SummaryHoldsWhatTheDatabaseHolds) {
    ServedLine line(readerConninfo(), scratch.path());
    ASSERT_GT(line.port(), 0);
    const json summary = getJson(line, "/api/summary");
    EXPECT_EQ(summary["quiet_after_minutes"], 15);

    struct Station {
        std::string name;
        int today, lastHour, firstPassBoards, firstPassPassed;
        bool quiet, lastPassed;
        int lastIdSys;
    };
    // Trouble first, then quiet, never seen, running; each sorted as the
    // database sorts the names; old-station is 40 days away and gone.
    const std::vector<Station> expected = {
        {"bench-3", 30, 5, 29, 28, true, true, 3000},
        {test::kHostileStation, 5, 5, 5, 5, false, true, 4000},
        {"bench-1", 120, 12, 120, 96, false, true, 1000},
        {"bench-2", 80, 9, 80, 66, false, false, 2000},
    };
    ASSERT_EQ(summary["stations"].size(), expected.size()) << summary["stations"].dump(1);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& s = summary["stations"][i];
        const auto& e = expected[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(s["station"], e.name);
        EXPECT_EQ(s["today"], e.today);
        EXPECT_EQ(s["last_hour"], e.lastHour);
        EXPECT_EQ(s["first_pass_today"]["boards"], e.firstPassBoards);
        EXPECT_EQ(s["first_pass_today"]["passed"], e.firstPassPassed);
        EXPECT_EQ(s["quiet"], e.quiet);
        EXPECT_EQ(s["last"]["passed"], e.lastPassed);
        EXPECT_EQ(s["last"]["id_sys"], e.lastIdSys);
    }
    EXPECT_EQ(summary["stations"][0]["idle_minutes"], 45);

    const auto& days = summary["yield_by_day"];
    ASSERT_EQ(days.size(), 14u);
    EXPECT_EQ(days[13], json({{"day", days[13]["day"]},
                              {"boards", 235},
                              {"first_pass", 234},
                              {"first_pass_passed", 195}}));
    EXPECT_EQ(days[12]["boards"], 50);
    EXPECT_EQ(days[12]["first_pass_passed"], 40);
    for (std::size_t d = 0; d < 12; ++d)
        EXPECT_EQ(days[d]["boards"], 0) << days[d]["day"];

    const auto& hours = summary["boards_per_hour"];
    ASSERT_EQ(hours.size(), 24u);
    long long boards = 0, passed = 0;
    for (const auto& h : hours) {
        boards += h["boards"].get<long long>();
        passed += h["passed"].get<long long>();
    }
    EXPECT_EQ(boards, 235 + 50);
    EXPECT_EQ(passed, 195 + 1 + 40); // B3-R's second try passed but was no first pass

    EXPECT_EQ(summary["failures"], json::parse(R"([
        {"cause": "no string", "boards": 22}, {"cause": "verify id_sys", "boards": 13},
        {"cause": "port error", "boards": 10}, {"cause": "verify id_man", "boards": 4},
        {"cause": "verify total", "boards": 4}])"));
}

TEST_F(DbServeTest, BoardsAnswerEachSearch) {
    ServedLine line(readerConninfo(), scratch.path());
    ASSERT_GT(line.port(), 0);
    const std::string quoted = test::urlEncoded(test::kQuotedBarcode);
    const std::string hostile = test::urlEncoded(test::kHostileStation);
    struct Case {
        std::string query;
        std::size_t rows;
        std::string firstStation;
        json firstIdSys;
    };
    const std::vector<Case> cases = {
        {"", 50, "bench-1", nullptr}, // the read 30 s ago comes first
        {"?limit=500", 287, "bench-1", nullptr},
        {"?limit=1", 1, "bench-1", nullptr},
        {"?station=bench-2&limit=3", 3, "bench-2", 2000},
        {"?id_sys=2000", 1, "bench-2", 2000},
        {"?board=B3-R", 2, "bench-3", 3028},
        {"?board=" + quoted, 1, test::kHostileStation, 4001},
        {"?station=" + hostile + "&board=", 5, test::kHostileStation, 4000},
        {"?board=nothing", 0, "", nullptr},
        {"?id_sys=9000&station=old-station", 1, "old-station", 9000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const json answer = getJson(line, "/api/boards" + c.query);
        ASSERT_EQ(answer["boards"].size(), c.rows);
        if (c.rows == 0)
            continue;
        EXPECT_EQ(answer["boards"][0]["station"], c.firstStation);
        EXPECT_EQ(answer["boards"][0]["id_sys"], c.firstIdSys);
    }
    const json mismatch = getJson(line, "/api/boards?id_sys=2000")["boards"][0];
    EXPECT_EQ(mismatch["passed"], false);
    EXPECT_EQ(mismatch["mismatches"], json({"total", "id_man"}));
    const json retry = getJson(line, "/api/boards?board=B3-R")["boards"];
    EXPECT_EQ(retry[0]["passed"], true);
    EXPECT_EQ(retry[1]["passed"], false);
    EXPECT_EQ(getJson(line, "/api/boards?id_sys=1003")["boards"][0]["error"],
              "Error reading from device!");
}

TEST_F(DbServeTest, BadRequestsAreRefusedAndTheServerStaysUp) {
    ServedLine line(readerConninfo(), scratch.path());
    ASSERT_GT(line.port(), 0);
    const std::map<std::string, int> paths = {
        {"/api/boards?limit=0", 400},
        {"/api/boards?limit=501", 400},
        {"/api/boards?limit=ten", 400},
        {"/api/boards?id_sys=-1", 400},
        {"/api/boards?id_sys=10000000", 400},
        {"/api/boards?id_sys=12ab", 400},
        {"/api/boards?id_sys=1&id_sys=2", 400},
        {"/api/boards?station=" + std::string(129, 's'), 400},
        {"/api/boards?station=a%01b", 400},
        {"/api/boards?board=%ff%fe", 400},
        {"/api/boards?order=time", 400},
        {"/api/summary?station=bench-1", 400},
        {"/?x=1", 400},
        {"/api/boards?board=" + std::string(2000, 'b'), 414},
        {"/api/nothing", 404},
        {"/../../etc/passwd", 404},
    };
    test::HttpClient client(line.port());
    for (const auto& [path, status] : paths) {
        const auto res = client.get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res.status, status) << path << ": " << res.body;
        if (path.rfind("/api/", 0) == 0) {
            EXPECT_TRUE(json::parse(res.body).contains("error")) << path;
        }
    }
    for (const auto& [method, target, body] :
         std::vector<std::tuple<std::string, std::string, std::string>>{
             {"POST", "/api/boards", "x"},
             {"PUT", "/api/boards", "x"},
             {"DELETE", "/api/boards", ""},
             {"PATCH", "/", "x"},
             {"OPTIONS", "/", ""}}) {
        const auto res = client.request(method, target, {{"Content-Type", "text/plain"}}, body);
        ASSERT_TRUE(res) << method;
        EXPECT_EQ(res.status, 405) << method;
        EXPECT_EQ(res.header("allow"), "GET, HEAD") << method;
    }

    const std::string many = [] {
        std::string h;
        for (int i = 0; i < 100; ++i)
            h += "X-Filler-" + std::to_string(i) + ": x\r\n";
        return h;
    }();
    const std::vector<std::pair<std::string, std::string>> raw = {
        {"not HTTP", "GARBAGE\r\n\r\n"},
        {"no version", "GET /\r\n\r\n"},
        {"too many headers", "GET / HTTP/1.1\r\nHost: x\r\n" + many + "\r\n"},
        {"a header too long",
         "GET / HTTP/1.1\r\nHost: x\r\nX-Long: " + std::string(10000, 'x') + "\r\n\r\n"},
        {"a target too long", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n"},
        {"a body on GET", "GET /api/summary HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n"},
        {"a chunked GET",
         "GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
        {"a huge POST",
         "POST /api/boards HTTP/1.1\r\nHost: x\r\nContent-Length: 999999999\r\n\r\n"},
    };
    for (const auto& [what, bytes] : raw) {
        const int status = rawRequest(line.port(), bytes);
        // Text that is no request line at all is closed without an answer.
        if (what == "not HTTP" && status == 0)
            continue;
        EXPECT_GE(status, 400) << what;
        EXPECT_LT(status, 500) << what;
    }
    // Half a request, then silence: the read timeout ends it and frees the thread.
    const int half = rawRequest(line.port(), "GET /api/summary HTTP/1.1\r\nHost");
    EXPECT_TRUE(half == 0 || half == 400) << half;

    const auto after = client.get("/api/summary");
    ASSERT_TRUE(after);
    EXPECT_EQ(after.status, 200);
    EXPECT_EQ(line.stop().endedBySignal, SIGTERM);
}

TEST_F(DbServeTest, PagesCarryTheSecurityHeaders) {
    ServedLine line(readerConninfo(), scratch.path());
    ASSERT_GT(line.port(), 0);
    test::HttpClient client(line.port());
    for (const char* path : {"/", "/page.js", "/page.css", "/api/summary", "/api/nothing"}) {
        const auto res = client.get(path);
        ASSERT_TRUE(res) << path;
        const std::string policy = res.header("content-security-policy");
        EXPECT_NE(policy.find("script-src 'self'"), std::string::npos) << path;
        EXPECT_EQ(policy.find("unsafe-inline"), std::string::npos) << path;
        EXPECT_EQ(res.header("x-content-type-options"), "nosniff") << path;
    }
    const auto page = client.get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
    // The live page holds no script of its own, only a reference to page.js.
    EXPECT_NE(page.body.find(R"(<script src="page.js"></script>)"), std::string::npos);
    EXPECT_EQ(page.body.find("<script>"), std::string::npos);
}

TEST_F(DbServeTest, ARoleThatCanWriteIsRefusedOrWarnedAbout) {
    // The test server's own role is a superuser: it can write everything.
    const std::string admin = database->conninfo();
    const auto refused =
        test::RunKt7301({"db", "serve", "--listen", "127.0.0.1:0", "--db", admin}, scratch.path());
    EXPECT_EQ(refused.exitCode, 3);
    EXPECT_NE(refused.err.find("refusing to serve"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("INSERT on boards"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.out, "");

    // A role granted INSERT on boards only is refused too.
    {
        pqxx::connection c(admin);
        pqxx::work tx(c);
        tx.exec("GRANT INSERT ON boards TO " + tx.quote_name(reader->name()));
        tx.commit();
    }
    const auto inserter = test::RunKt7301(
        {"db", "serve", "--listen", "127.0.0.1:0", "--db", readerConninfo()}, scratch.path());
    {
        pqxx::connection c(admin);
        pqxx::work tx(c);
        tx.exec("REVOKE INSERT ON boards FROM " + tx.quote_name(reader->name()));
        tx.commit();
    }
    EXPECT_EQ(inserter.exitCode, 3);
    EXPECT_NE(inserter.err.find("(INSERT on boards)"), std::string::npos) << inserter.err;

    ServedLine warned(admin, scratch.path(), {"--allow-write-role"});
    ASSERT_GT(warned.port(), 0);
    test::HttpClient client(warned.port());
    const auto res = client.get("/api/summary");
    ASSERT_TRUE(res);
    EXPECT_EQ(res.status, 200);
    const auto stopped = warned.stop();
    EXPECT_EQ(stopped.endedBySignal, SIGTERM);
    EXPECT_NE(stopped.err.find("WARNING: THE DATABASE ROLE CAN CHANGE THE LINE'S RECORD"),
              std::string::npos)
        << stopped.err;
}

TEST_F(DbServeTest, OtherAddressesNeedATokenAndTheTokenIsChecked) {
    for (const char* address : {"0.0.0.0:0", "[::]:0", "192.0.2.1:8301"}) {
        const auto refused = test::RunKt7301(
            {"db", "serve", "--listen", address, "--db", readerConninfo()}, scratch.path());
        EXPECT_EQ(refused.exitCode, 2) << address;
        EXPECT_NE(refused.err.find("--token"), std::string::npos) << refused.err;
    }
    for (const char* listen : {"nonsense", "127.0.0.1", "127.0.0.1:70000", ":80", "::1:80"}) {
        const auto bad = test::RunKt7301(
            {"db", "serve", "--listen", listen, "--db", readerConninfo()}, scratch.path());
        EXPECT_EQ(bad.exitCode, 2) << listen << ": " << bad.err;
    }
    const auto shortToken = scratch / "short-token";
    std::ofstream(shortToken) << "tooshort\n";
    EXPECT_EQ(
        test::RunKt7301({"db", "serve", "--token", shortToken.string(), "--db", readerConninfo()},
                        scratch.path())
            .exitCode,
        2);

    const std::string token = "s3cret-line-token-0123456789";
    const auto tokenFile = scratch / "token";
    std::ofstream(tokenFile) << token << "\n";

    // Files that are no regular file are refused at once, never waited on;
    // TLS needs both files.
    const auto fifo = scratch / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<std::pair<std::vector<std::string>, std::string>> refusedFiles = {
        {{"--token", fifo.string()}, "FIFO"},
        {{"--token", scratch.path().string()}, "directory"},
        {{"--tls-cert", fifo.string(), "--tls-key", tokenFile.string()}, "FIFO"},
        {{"--tls-cert", tokenFile.string()}, "go together"},
    };
    for (const auto& [more, reason] : refusedFiles) {
        std::vector<std::string> args = {"db", "serve", "--db", readerConninfo()};
        args.insert(args.end(), more.begin(), more.end());
        const auto refused = test::RunKt7301(args, scratch.path());
        EXPECT_EQ(refused.exitCode, 2) << more[0];
        EXPECT_NE(refused.err.find(reason), std::string::npos) << refused.err;
    }
    ServedLine line(readerConninfo(), scratch.path(), {"--token", tokenFile.string()});
    ASSERT_GT(line.port(), 0);
    test::HttpClient client(line.port());
    const auto anonymous = client.get("/api/summary");
    ASSERT_TRUE(anonymous);
    EXPECT_EQ(anonymous.status, 401);
    EXPECT_NE(anonymous.header("www-authenticate").find("Basic"), std::string::npos);
    using Headers = std::vector<std::pair<std::string, std::string>>;
    const std::vector<std::pair<Headers, int>> cases = {
        {{{"Authorization", "Bearer " + token}}, 200},
        {{{"Authorization", "bearer " + token}}, 200},
        {{{"Authorization", "Bearer " + token + "x"}}, 401},
        {{{"Authorization", "Bearer " + token.substr(1)}}, 401},
        {{{"Authorization", "Bearer"}}, 401},
        {{{"Authorization", test::basicAuthorization("supervisor", token)}}, 200},
        {{{"Authorization", test::basicAuthorization(token, "wrong")}}, 401},
        {{{"Authorization", "Basic !!!!"}}, 401},
    };
    for (const auto& [headers, status] : cases) {
        const auto res = client.get("/", headers);
        ASSERT_TRUE(res);
        EXPECT_EQ(res.status, status) << headers.begin()->second;
    }
}

// 200 clients at once for a few seconds on loopback: the server keeps to its
// threads and connections, answers each one, and answers afterwards.
TEST_F(DbServeTest, TwoHundredClientsAtOnceLeaveItAnswering) {
    ServedLine line(readerConninfo(), scratch.path());
    ASSERT_GT(line.port(), 0);
    constexpr int kClients = 200;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    std::atomic<int> ok{0}, busy{0}, other{0}, lost{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&, i] {
            // Each from an address of its own, as viewers on 200 machines.
            test::HttpClient client(test::HttpClientOptions(
                line.port(), "127.0.1." + std::to_string(i + 1), std::chrono::seconds(15)));
            const std::string path =
                i % 2 ? "/api/summary"
                      : "/api/boards?limit=100&station=bench-" + std::to_string(i % 3 + 1);
            do {
                const auto res = client.get(path);
                if (!res) {
                    ++lost;
                    std::cerr << "lost: " << res.error << "\n";
                } else if (res.status == 200)
                    ++ok;
                else if (res.status == 503)
                    ++busy;
                else
                    ++other;
            } while (std::chrono::steady_clock::now() < until);
        });
    }
    for (auto& c : clients)
        c.join();
    std::cout << "[          ] 200 clients: " << ok << " answered, " << busy << " told busy, "
              << other << " other, " << lost << " without answer\n";
    EXPECT_GE(ok.load(), kClients);
    EXPECT_EQ(other.load(), 0);
    EXPECT_EQ(lost.load(), 0);

    test::HttpClient after(line.port());
    const auto res = after.get("/api/summary");
    ASSERT_TRUE(res);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(line.stop().endedBySignal, SIGTERM);
}

TEST_F(DbServeTest, ReportHtmlWritesThePageAsOneFileWithItsValuesAsText) {
    const auto file = scratch / "line.html";
    const auto run = test::RunKt7301(
        {"db", "report", "--html", file.string(), "--db", readerConninfo()}, scratch.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string page = test::ReadFile(file);
    EXPECT_NE(page.find(R"(<script id="line-data" type="application/json">)"), std::string::npos);
    EXPECT_NE(page.find("Content-Security-Policy"), std::string::npos);
    EXPECT_EQ(page.find("unsafe-inline"), std::string::npos);
    // The hostile texts are inside, escaped; nothing refers to another file.
    EXPECT_EQ(page.find(test::kHostileStation), std::string::npos);
    EXPECT_EQ(page.find("<b>&amp;"), std::string::npos);
    EXPECT_NE(page.find(R"(\u003cscript\u003ealert(1)\u003c/script\u003e)"), std::string::npos);
    EXPECT_EQ(page.find("src="), std::string::npos);
    EXPECT_EQ(page.find("href="), std::string::npos);
    // Exactly the two script elements: the data and the page's script.
    std::size_t scripts = 0;
    for (auto at = page.find("</script"); at != std::string::npos;
         at = page.find("</script", at + 1))
        ++scripts;
    EXPECT_EQ(scripts, 2u);
    for (const auto& entry : std::filesystem::directory_iterator(scratch.path()))
        EXPECT_EQ(entry.path().filename().string().find("line.html."), std::string::npos)
            << "temporary file left: " << entry.path();

    const auto filtered = test::RunKt7301(
        {"db", "report", "--html", file.string(), "--station", "bench-1", "--db", readerConninfo()},
        scratch.path());
    EXPECT_EQ(filtered.exitCode, 2);
    const auto nowhere =
        test::RunKt7301({"db", "report", "--html", (scratch / "no/such/dir/line.html").string(),
                         "--db", readerConninfo()},
                        scratch.path());
    EXPECT_EQ(nowhere.exitCode, 3);
}

} // namespace
} // namespace kt::cli
