// kt7301 with the line's database, through the real program in demo mode.
#include "cli/kt7301_runner.h"
#include "production/db/schema.h"
#include "support/pg_test_server.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pqxx/pqxx>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

namespace kt {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::Kt7301;
using test::ReadFile;
using test::RunKt7301;
namespace fs = std::filesystem;

// Short settle times keep a board to about a second in demo mode.
const std::vector<std::string> kDemo = {"--simulate", "--settle", "20"};

std::vector<std::string> cmd(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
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

class DbCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto init = run(cmd({{"db", "init", "--db", db.conninfo()}}));
        ASSERT_EQ(init.exitCode, 0) << init.err;
    }

    test::RunResult run(const std::vector<std::string>& args) const {
        return RunKt7301(args, scratch.path());
    }

    std::string log(const std::string& station) const {
        return (scratch / (std::to_string(std::hash<std::string>{}(station)) + ".jsonl")).string();
    }

    std::vector<std::string> program(const std::string& station, int count,
                                     std::vector<std::string> more = {}) const {
        auto argv = cmd({{"program"},
                         kDemo,
                         {"--db", db.conninfo(), "--station", station, "--log", log(station),
                          "--count", std::to_string(count), "--no-wait", "--json"}});
        argv.insert(argv.end(), more.begin(), more.end());
        return argv;
    }

    template <typename T = std::string> std::vector<T> column(const std::string& sql) {
        pqxx::connection c(db.conninfo());
        pqxx::read_transaction tx(c);
        std::vector<T> out;
        for (const auto& row : tx.exec(sql))
            out.push_back(row[0].as<T>());
        return out;
    }

    test::TempDatabase db;
    test::ScratchDir scratch;
};

TEST_F(DbCliTest, ThreeStationsAtOnceGetThirtyDistinctNumbersAndThirtyRows) {
    std::vector<Kt7301> stations;
    for (const char* name : {"s1", "s2", "s3"})
        stations.emplace_back(program(name, 10), scratch.path());
    for (auto& s : stations) {
        const auto r = s.wait();
        EXPECT_EQ(r.exitCode, 0) << r.err;
    }
    const auto numbers = column<int>("SELECT id_sys FROM boards ORDER BY id_sys");
    EXPECT_EQ(numbers.size(), 30u);
    EXPECT_EQ(std::set<int>(numbers.begin(), numbers.end()).size(), 30u);
    EXPECT_EQ(numbers.front(), 1);
    EXPECT_EQ(numbers.back(), 30);
    EXPECT_EQ(column("SELECT DISTINCT state FROM id_sys_numbers"),
              std::vector<std::string>{"verified"});

    const auto report = run(cmd({{"db", "report", "--json", "--db", db.conninfo()}}));
    ASSERT_EQ(report.exitCode, 0) << report.err;
    const auto boards = jsonLines(report.out);
    ASSERT_EQ(boards.size(), 30u);
    std::map<std::string, int> perStation;
    for (std::size_t i = 0; i < boards.size(); ++i) {
        ++perStation[boards[i]["station"].get<std::string>()];
        if (i > 0) {
            EXPECT_GE(boards[i - 1]["time"].get<std::string>(),
                      boards[i]["time"].get<std::string>())
                << "newest first";
        }
    }
    EXPECT_EQ(perStation, (std::map<std::string, int>{{"s1", 10}, {"s2", 10}, {"s3", 10}}));

    // Each report line is the station's own log line plus the station.
    std::map<std::string, json> byRecord;
    for (const auto& b : boards)
        byRecord[b["record_id"].get<std::string>()] = b;
    for (const char* name : {"s1", "s2", "s3"}) {
        const auto lines = jsonLines(ReadFile(log(name)));
        EXPECT_EQ(lines.size(), 10u);
        for (auto expected : lines) {
            expected["station"] = name;
            EXPECT_EQ(byRecord[expected["record_id"].get<std::string>()], expected);
        }
    }
}

TEST_F(DbCliTest, KilledStationsNeverShareAVerifiedNumberAndTheirNumbersComeBack) {
    // The shortest lease kt7301 takes with --settle 20: 20 ms + 7.8 s of Read waits + 30 s.
    constexpr int kLeaseSeconds = 38;
    const std::vector<std::string> lease = {"--db-lease", std::to_string(kLeaseSeconds)};
    Kt7301 steady1(program("steady1", 8, lease), scratch.path());
    Kt7301 steady2(program("steady2", 8, lease), scratch.path());
    std::minstd_rand random(std::random_device{}());
    int killed = 0;
    for (int round = 0; round < 6; ++round) {
        Kt7301 victim(program("victim", 5, lease), scratch.path());
        std::this_thread::sleep_for(std::chrono::milliseconds(100 + random() % 1500));
        victim.kill();
        killed += victim.wait().exitCode == -1;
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
        EXPECT_NO_THROW(jsonLines(ReadFile(log(name)))) << name;

    // A last station dies in the middle of a board, with nobody left to take its
    // number over: the number comes back to the next board once the lease is over.
    std::vector<int> held;
    {
        Kt7301 victim(program("last", 5, lease), scratch.path());
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while ((held = column<int>("SELECT id_sys FROM id_sys_numbers"
                                   " WHERE state = 'reserved' AND station = 'last'"))
                   .empty()) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline);
            std::this_thread::sleep_for(20ms);
        }
        victim.kill();
        EXPECT_EQ(victim.wait().exitCode, -1);
    }
    EXPECT_NO_THROW(jsonLines(ReadFile(log("last"))));
    const auto early = run(program("early", 1, lease));
    ASSERT_EQ(early.exitCode, 0) << early.err;
    const int earlyNumber = std::stoi(jsonLines(early.out).at(0)["id_sys"].get<std::string>());
    EXPECT_NE(earlyNumber, held.at(0)) << "within its lease a number is not handed out";

    const auto stale = column<int>("SELECT id_sys FROM id_sys_numbers WHERE state <> 'verified'"
                                   " ORDER BY id_sys");
    EXPECT_TRUE(std::count(stale.begin(), stale.end(), held.at(0)));
    std::this_thread::sleep_for(std::chrono::seconds(kLeaseSeconds + 1));
    const auto late = run(program("late", static_cast<int>(stale.size()), lease));
    ASSERT_EQ(late.exitCode, 0) << late.err;
    std::vector<int> reused;
    for (const auto& l : jsonLines(late.out))
        reused.push_back(std::stoi(l["id_sys"].get<std::string>()));
    EXPECT_EQ(reused, stale);
    EXPECT_EQ(column("SELECT id_sys FROM id_sys_numbers WHERE state <> 'verified'"),
              std::vector<std::string>{});
    EXPECT_EQ(column("SELECT max(id_sys) = count(*) FROM id_sys_numbers"),
              std::vector<std::string>{"t"})
        << "no number was skipped";
}

TEST_F(DbCliTest, OperatorTextWithQuotesAndSqlLandsAsText) {
    const std::string station = "bench 'B'; DROP TABLE boards; -- \"x\"";
    const auto r = run(program(station, 1));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(column("SELECT station FROM boards"), std::vector<std::string>{station});
    const auto report =
        run(cmd({{"db", "report", "--json", "--db", db.conninfo(), "--station", station}}));
    ASSERT_EQ(report.exitCode, 0) << report.err;
    const auto rows = jsonLines(report.out);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["station"], station);
}

TEST_F(DbCliTest, AnUnreachableDatabaseStopsBeforeAnythingIsSent) {
    const auto trace = (scratch / "bus.vcd").string();
    auto argv = cmd({{"program"},
                     kDemo,
                     {"--db", "host=" + (scratch / "nowhere").string() + " dbname=x", "--log",
                      log("s1"), "--trace", trace, "--json"}});
    const auto r = run(argv);
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_NE(r.err.find("database"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(trace)) << "nothing was sent";

    const auto noLog = run(cmd({{"program"}, kDemo, {"--db", db.conninfo(), "--station", "s1"}}));
    EXPECT_EQ(noLog.exitCode, 2) << "--db needs --log: " << noLog.err;

    const auto old = run(cmd({{"db", "report", "--db", db.conninfo() + "x"}}));
    EXPECT_EQ(old.exitCode, 3) << old.err;
}

TEST_F(DbCliTest, AnInsertTheDatabaseRefusesFailsTheBoardOnStdoutInTheLogAndInTheExitCode) {
    {
        pqxx::connection c(db.conninfo());
        pqxx::work tx(c);
        tx.exec("CREATE FUNCTION refuse_board() RETURNS trigger LANGUAGE plpgsql AS"
                " $$ BEGIN RAISE EXCEPTION 'boards are read-only today'; END $$");
        tx.exec("CREATE TRIGGER refuse BEFORE INSERT ON boards"
                " FOR EACH ROW EXECUTE FUNCTION refuse_board()");
        tx.commit();
    }
    const auto r = run(program("s1", 1));
    EXPECT_EQ(r.exitCode, 3) << r.err;
    const auto out = jsonLines(r.out);
    ASSERT_EQ(out.size(), 1u) << r.out;
    EXPECT_EQ(out[0]["ok"], false);
    EXPECT_NE(out[0].value("error", "").find("read-only today"), std::string::npos) << out[0];
    EXPECT_NE(r.err.find("0 passed, 1 failed"), std::string::npos) << r.err;
    const auto lines = jsonLines(ReadFile(log("s1")));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["ok"], false);
    EXPECT_EQ(lines[0]["record_id"].is_string(), true);
}

TEST_F(DbCliTest, CtrlCInTheSettleTimeGivesTheReservedNumberBackAtOnce) {
    Kt7301 station(cmd({{"program", "--simulate", "--settle", "60000", "--db", db.conninfo(),
                         "--station", "s1", "--log", log("s1"), "--json"}}),
                   scratch.path());
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (column("SELECT id_sys FROM id_sys_numbers WHERE state = 'reserved'").empty()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(500ms); // the Write is done, the settle time runs
    station.signal(SIGINT);
    const auto r = station.wait();
    EXPECT_EQ(r.exitCode, 130) << r.err;
    EXPECT_EQ(column("SELECT state FROM id_sys_numbers"), std::vector<std::string>{"free"})
        << "free for the next board, not held for the lease";
    const auto lines = jsonLines(ReadFile(log("s1")));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["ok"], false);
    EXPECT_EQ(lines[0]["error"], "interrupted by SIGINT");
    EXPECT_EQ(jsonLines(r.out).at(0)["error"], "interrupted by SIGINT");
}

TEST_F(DbCliTest, DbInitTwiceAndOnAnOlderSchema) {
    const auto again = run(cmd({{"db", "init", "--db", db.conninfo()}}));
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_NE(again.out.find("up to date"), std::string::npos) << again.out;

    test::TempDatabase older;
    {
        pqxx::connection c(older.conninfo());
        production::db::migrate(c, 1);
    }
    const auto refused =
        run(cmd({{"program"}, kDemo, {"--db", older.conninfo(), "--log", log("s1")}}));
    EXPECT_EQ(refused.exitCode, 3) << refused.err;
    EXPECT_NE(refused.err.find("db init"), std::string::npos) << refused.err;
    const auto upgrade = run(cmd({{"db", "init", "--db", older.conninfo()}}));
    EXPECT_EQ(upgrade.exitCode, 0) << upgrade.err;
    EXPECT_NE(upgrade.out.find("upgraded"), std::string::npos) << upgrade.out;
    pqxx::connection c(older.conninfo());
    EXPECT_EQ(production::db::schemaVersion(c), production::db::latestSchemaVersion());
}

// A server of its own, stopped in the middle of a run.
TEST(DbCliServerStopped, TheBoardGoesToTheLocalLogAndSyncStoresItOnce) {
    test::PgTestServer server;
    test::TempDatabase db(server);
    test::ScratchDir scratch;
    const std::string log = (scratch / "s1.jsonl").string();
    ASSERT_EQ(RunKt7301(cmd({{"db", "init", "--db", db.conninfo()}}), scratch.path()).exitCode, 0);

    Kt7301 station(
        cmd({{"program", "--simulate", "--settle", "400", "--db", db.conninfo(), "--station", "s1",
              "--log", log, "--count", "20", "--no-wait", "--keep-going", "--json"}}),
        scratch.path());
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
    // Board 2 has reserved its number and is being written now.
    std::this_thread::sleep_for(300ms);
    server.down();
    const auto r = station.wait();
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_NE(r.err.find("db sync"), std::string::npos) << r.err;
    // Stdout and the summary tell what the log tells: board 2 failed.
    const auto printed = jsonLines(r.out);
    ASSERT_EQ(printed.size(), 2u) << r.out;
    EXPECT_EQ(printed[0]["ok"], true);
    EXPECT_EQ(printed[1]["ok"], false);
    EXPECT_TRUE(printed[1].contains("error")) << printed[1];
    EXPECT_NE(r.err.find("1 passed, 1 failed, 18 not run"), std::string::npos) << r.err;
    const auto lines = jsonLines(ReadFile(log));
    ASSERT_EQ(lines.size(), 2u) << "board 2 was finished and is in the local log";
    EXPECT_EQ(lines[0]["exit_code"], 0);
    EXPECT_EQ(lines[1]["exit_code"], 3);
    EXPECT_EQ(lines[1]["ok"], false);
    EXPECT_NE(lines[1]["error"].get<std::string>().find("database"), std::string::npos);

    server.up();
    const std::vector<std::string> sync =
        cmd({{"db", "sync", "--db", db.conninfo(), "--log", log, "--station", "s1"}});
    const auto first = RunKt7301(sync, scratch.path());
    EXPECT_EQ(first.exitCode, 0) << first.err;
    EXPECT_NE(first.out.find("1 stored, 1 already held"), std::string::npos) << first.out;
    const auto second = RunKt7301(sync, scratch.path());
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_NE(second.out.find("0 stored, 2 already held"), std::string::npos) << second.out;

    pqxx::connection c(db.conninfo());
    pqxx::read_transaction tx(c);
    EXPECT_EQ(
        tx.exec("SELECT count(*), count(DISTINCT record_id) FROM boards")[0][0].as<std::size_t>(),
        lines.size());
    EXPECT_EQ(tx.exec("SELECT count(DISTINCT record_id) FROM boards")[0][0].as<std::size_t>(),
              lines.size());
}

} // namespace
} // namespace kt
