// kt7301 with the line's database, through the real program in demo mode.
#include "production/db/schema.h"
#include "support/child_process.h"
#include "support/pg_test_server.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pqxx/pqxx>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <thread>

namespace kt {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::ChildProcess;
namespace fs = std::filesystem;

// Short settle times keep a board to about a second in demo mode.
const std::vector<std::string> kDemo = {"--simulate", "--settle", "20"};

std::vector<std::string> cmd(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out{KT7301_PROGRAM};
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::vector<json> jsonLines(const std::string& text) {
    std::vector<json> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty())
            out.push_back(json::parse(line)); // throws on a torn line
    return out;
}

std::string slurp(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class DbCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("kt7301-db-cli-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir);
        const auto init = ChildProcess::run(cmd({{"db", "init", "--db", db.conninfo()}}));
        ASSERT_EQ(init.exitCode, 0) << init.err;
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string log(const std::string& station) const { return (dir / (station + ".jsonl")).string(); }

    std::vector<std::string> program(const std::string& station, int count,
                                     std::vector<std::string> more = {}) const {
        auto argv = cmd({{"program"}, kDemo,
                         {"--db", db.conninfo(), "--station", station, "--log", log(station),
                          "--count", std::to_string(count), "--no-wait", "--json"}});
        argv.insert(argv.end(), more.begin(), more.end());
        return argv;
    }

    template <typename T = std::string>
    std::vector<T> column(const std::string& sql) {
        pqxx::connection c(db.conninfo());
        pqxx::read_transaction tx(c);
        std::vector<T> out;
        for (const auto& row : tx.exec(sql))
            out.push_back(row[0].as<T>());
        return out;
    }

    test::TempDatabase db;
    fs::path dir;
};

TEST_F(DbCliTest, ThreeStationsAtOnceGetThirtyDistinctNumbersAndThirtyRows) {
    std::vector<std::unique_ptr<ChildProcess>> stations;
    for (const char* name : {"s1", "s2", "s3"})
        stations.push_back(std::make_unique<ChildProcess>(program(name, 10)));
    for (auto& s : stations) {
        const auto r = s->wait();
        EXPECT_EQ(r.exitCode, 0) << r.err;
    }
    const auto numbers = column<int>("SELECT id_sys FROM boards ORDER BY id_sys");
    EXPECT_EQ(numbers.size(), 30u);
    EXPECT_EQ(std::set<int>(numbers.begin(), numbers.end()).size(), 30u);
    EXPECT_EQ(numbers.front(), 1);
    EXPECT_EQ(numbers.back(), 30);
    EXPECT_EQ(column("SELECT DISTINCT state FROM id_sys_numbers"),
              std::vector<std::string>{"verified"});

    const auto report = ChildProcess::run(cmd({{"db", "report", "--json", "--db", db.conninfo()}}));
    ASSERT_EQ(report.exitCode, 0) << report.err;
    const auto boards = jsonLines(report.out);
    ASSERT_EQ(boards.size(), 30u);
    std::map<std::string, int> perStation;
    for (std::size_t i = 0; i < boards.size(); ++i) {
        ++perStation[boards[i]["station"].get<std::string>()];
        if (i > 0)
            EXPECT_GE(boards[i - 1]["time"].get<std::string>(), boards[i]["time"].get<std::string>())
                << "newest first";
    }
    EXPECT_EQ(perStation, (std::map<std::string, int>{{"s1", 10}, {"s2", 10}, {"s3", 10}}));

    // Each report line is the station's own log line plus the station.
    std::map<std::string, json> byRecord;
    for (const auto& b : boards)
        byRecord[b["record_id"].get<std::string>()] = b;
    for (const char* name : {"s1", "s2", "s3"}) {
        const auto lines = jsonLines(slurp(log(name)));
        EXPECT_EQ(lines.size(), 10u);
        for (auto expected : lines) {
            expected["station"] = name;
            EXPECT_EQ(byRecord[expected["record_id"].get<std::string>()], expected);
        }
    }
}

TEST_F(DbCliTest, KilledStationsNeverShareAVerifiedNumberAndTheirNumbersComeBack) {
    constexpr int kLeaseSeconds = 2;
    const std::vector<std::string> lease = {"--db-lease", std::to_string(kLeaseSeconds)};
    ChildProcess steady1(program("steady1", 8, lease));
    ChildProcess steady2(program("steady2", 8, lease));
    std::minstd_rand random(std::random_device{}());
    int killed = 0;
    for (int round = 0; round < 6; ++round) {
        ChildProcess victim(program("victim", 5, lease));
        std::this_thread::sleep_for(std::chrono::milliseconds(100 + random() % 1500));
        victim.kill(SIGKILL);
        killed += victim.wait().signal == SIGKILL;
    }
    EXPECT_GT(killed, 0);
    for (auto* s : {&steady1, &steady2}) {
        const auto r = s->wait();
        EXPECT_EQ(r.exitCode, 0) << r.err;
    }

    // Every verified number belongs to exactly one passed board, and the other way round.
    EXPECT_EQ(column("SELECT count(*) FROM boards WHERE exit_code = 0 GROUP BY id_sys"
                     " HAVING count(*) > 1"),
              std::vector<std::string>{});
    EXPECT_EQ(column("SELECT id_sys::text FROM boards WHERE exit_code = 0 EXCEPT"
                     " SELECT id_sys::text FROM id_sys_numbers WHERE state = 'verified'"),
              std::vector<std::string>{});
    // Every row whole, every log line whole.
    EXPECT_EQ(column("SELECT record_id FROM boards WHERE record->>'time' IS NULL"
                     " OR record->>'operation' IS NULL OR record->'exit_code' IS NULL"),
              std::vector<std::string>{});
    for (const char* name : {"steady1", "steady2", "victim"})
        EXPECT_NO_THROW(jsonLines(slurp(log(name)))) << name;

    // The dead station's numbers come back once their lease is over.
    const auto stale = column<int>("SELECT id_sys FROM id_sys_numbers WHERE state <> 'verified'"
                                   " ORDER BY id_sys");
    std::this_thread::sleep_for(std::chrono::seconds(kLeaseSeconds + 1));
    if (!stale.empty()) {
        const auto r = ChildProcess::run(program("late", static_cast<int>(stale.size()), lease));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::vector<int> reused;
        for (const auto& l : jsonLines(r.out))
            reused.push_back(l["id_sys"].get<int>());
        EXPECT_EQ(reused, stale);
    }
    EXPECT_EQ(column("SELECT id_sys FROM id_sys_numbers WHERE state <> 'verified'"),
              std::vector<std::string>{});
}

TEST_F(DbCliTest, OperatorTextWithQuotesAndSqlLandsAsText) {
    const std::string station = "bench 'B'; DROP TABLE boards; -- \"x\"";
    const auto r = ChildProcess::run(program(station, 1));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(column("SELECT station FROM boards"), std::vector<std::string>{station});
    const auto report = ChildProcess::run(
        cmd({{"db", "report", "--json", "--db", db.conninfo(), "--station", station}}));
    ASSERT_EQ(report.exitCode, 0) << report.err;
    const auto rows = jsonLines(report.out);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["station"], station);
}

TEST_F(DbCliTest, AnUnreachableDatabaseStopsBeforeAnythingIsSent) {
    const auto trace = (dir / "bus.vcd").string();
    auto argv = cmd({{"program"}, kDemo,
                     {"--db", "host=" + (dir / "nowhere").string() + " dbname=x", "--log",
                      log("s1"), "--trace", trace, "--json"}});
    const auto r = ChildProcess::run(argv);
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_NE(r.err.find("database"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(trace) && fs::file_size(trace) > 0 &&
                 slurp(trace).find("#1") != std::string::npos)
        << "no port write";

    const auto noLog = ChildProcess::run(
        cmd({{"program"}, kDemo, {"--db", db.conninfo(), "--station", "s1"}}));
    EXPECT_EQ(noLog.exitCode, 2) << "--db needs --log: " << noLog.err;

    const auto old = ChildProcess::run(cmd({{"db", "report", "--db", db.conninfo() + "x"}}));
    EXPECT_EQ(old.exitCode, 3) << old.err;
}

TEST_F(DbCliTest, DbInitTwiceAndOnAnOlderSchema) {
    const auto again = ChildProcess::run(cmd({{"db", "init", "--db", db.conninfo()}}));
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_NE(again.out.find("up to date"), std::string::npos) << again.out;

    test::TempDatabase older;
    {
        pqxx::connection c(older.conninfo());
        production::db::migrate(c, 1);
    }
    const auto refused = ChildProcess::run(
        cmd({{"program"}, kDemo, {"--db", older.conninfo(), "--log", log("s1")}}));
    EXPECT_EQ(refused.exitCode, 3) << refused.err;
    EXPECT_NE(refused.err.find("db init"), std::string::npos) << refused.err;
    const auto upgrade = ChildProcess::run(cmd({{"db", "init", "--db", older.conninfo()}}));
    EXPECT_EQ(upgrade.exitCode, 0) << upgrade.err;
    EXPECT_NE(upgrade.out.find("upgraded"), std::string::npos) << upgrade.out;
    pqxx::connection c(older.conninfo());
    EXPECT_EQ(production::db::schemaVersion(c), production::db::latestSchemaVersion());
}

// A server of its own, stopped in the middle of a run.
TEST(DbCliServerStopped, TheBoardGoesToTheLocalLogAndSyncStoresItOnce) {
    test::PgTestServer server;
    test::TempDatabase db(server);
    const auto dir = fs::temp_directory_path() /
                     ("kt7301-db-stop-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    const std::string log = (dir / "s1.jsonl").string();
    ASSERT_EQ(ChildProcess::run(cmd({{"db", "init", "--db", db.conninfo()}})).exitCode, 0);

    ChildProcess station(cmd({{"program", "--simulate", "--settle", "400", "--db", db.conninfo(),
                               "--station", "s1", "--log", log, "--count", "20", "--no-wait",
                               "--keep-going", "--json"}}));
    // Wait for the first board in the database, then pull the server away.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (;;) {
        pqxx::connection c(db.conninfo());
        pqxx::read_transaction tx(c);
        if (tx.exec("SELECT count(*) FROM boards")[0][0].as<int>() > 0)
            break;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(50ms);
    }
    server.down();
    const auto r = station.wait();
    EXPECT_NE(r.exitCode, 0);
    EXPECT_EQ(r.signal, 0);
    const auto lines = jsonLines(slurp(log));
    ASSERT_GE(lines.size(), 2u) << "the board in progress is in the local log";
    EXPECT_NE(lines.back()["exit_code"], 0);

    server.up();
    const std::vector<std::string> sync = cmd({{"db", "sync", "--db", db.conninfo(), "--log", log,
                                                "--station", "s1"}});
    const auto first = ChildProcess::run(sync);
    EXPECT_EQ(first.exitCode, 0) << first.err;
    const auto second = ChildProcess::run(sync);
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_NE(second.out.find("0 stored"), std::string::npos) << second.out;

    pqxx::connection c(db.conninfo());
    pqxx::read_transaction tx(c);
    EXPECT_EQ(tx.exec("SELECT count(*), count(DISTINCT record_id) FROM boards")[0][0].as<std::size_t>(),
              lines.size());
    EXPECT_EQ(tx.exec("SELECT count(DISTINCT record_id) FROM boards")[0][0].as<std::size_t>(),
              lines.size());
    tx.commit();
    fs::remove_all(dir);
}

} // namespace
} // namespace kt
