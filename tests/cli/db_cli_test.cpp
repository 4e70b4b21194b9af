// kt7301 with the line's database, through the real program in demo mode.
#include "cli/kt7301_runner.h"
#include "cli/traced_writes.h"
#include "production/db/schema.h"
#include "support/pg_test_server.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pqxx/pqxx>

#include <chrono>
#include <filesystem>
#include <fstream>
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
    constexpr int kLeaseSeconds = 2;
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

// Barcodes with the line's database: the code is looked up on the whole line.
TEST_F(DbCliTest, ABarcodeReachesItsRowAndIsRefusedOnAnyStationOnceItPassed) {
    const auto answers = [&](const std::string& name, const std::string& text) {
        const auto path = scratch / name;
        std::ofstream(path) << text;
        return test::Streams{.stdinPath = path.string(), .stderrPath = {}};
    };
    const auto job = scratch / "line-a.toml";
    std::ofstream(job) << "name = \"line-a\"\n[fields]\nid_man = \"1234\"\n";
    const auto first = RunKt7301(program("s1", 2, {"--scan", "--job", job.string()}),
                                 scratch.path(), answers("a1", "KT-0001\nKT-'0002\"\n"));
    ASSERT_EQ(first.exitCode, 0) << first.err;
    EXPECT_EQ(column("SELECT board || ' ' || job_name || ' ' || length(job_sha256) || ' ' ||"
                     " reprogram FROM boards ORDER BY id_sys"),
              (std::vector<std::string>{"KT-0001 line-a 64 false", "KT-'0002\" line-a 64 false"}));

    const auto report =
        run(cmd({{"db", "report", "--json", "--db", db.conninfo(), "--board", "KT-'0002\""}}));
    ASSERT_EQ(report.exitCode, 0) << report.err;
    const auto found = jsonLines(report.out);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]["id_sys"], "2");
    EXPECT_EQ(found[0]["job"]["name"], "line-a");
    const auto human =
        run(cmd({{"db", "report", "--db", db.conninfo(), "--board", "KT-0001"}}));
    EXPECT_NE(human.out.find("board KT-0001"), std::string::npos) << human.out;
    EXPECT_NE(human.out.find("1 board\n"), std::string::npos) << human.out;

    // Another station, with a log of its own that has never seen the board:
    // the database knows it.
    const auto trace = (scratch / "s2.vcd").string();
    const auto again = RunKt7301(program("s2", 1, {"--scan", "--trace", trace}), scratch.path(),
                                 answers("a2", "KT-0001\n"));
    EXPECT_EQ(again.exitCode, 1) << again.err;
    EXPECT_NE(again.err.find("already passed"), std::string::npos) << again.err;
    EXPECT_NE(again.err.find("station s1, ID sys 1"), std::string::npos) << again.err;
    EXPECT_EQ(test::tracedWrites(trace), 0u) << "nothing was sent";
    EXPECT_EQ(column("SELECT state FROM id_sys_numbers WHERE id_sys = 3"),
              std::vector<std::string>{"free"})
        << "the number reserved for the refused board is free again";

    const auto re = RunKt7301(program("s2", 1, {"--scan", "--reprogram"}), scratch.path(),
                              answers("a3", "KT-0001\n"));
    ASSERT_EQ(re.exitCode, 0) << re.err;
    EXPECT_EQ(column("SELECT id_sys || ' ' || station || ' ' || reprogram FROM boards"
                     " WHERE board = 'KT-0001' AND exit_code = 0 ORDER BY time"),
              (std::vector<std::string>{"1 s1 false", "3 s2 true"}));
}

TEST_F(DbCliTest, SyncCarriesTheBarcodeTheJobAndReprogramIntoTheirColumns) {
    const auto logFile = scratch / "offline.jsonl";
    const json line = {{"record_id", "0123456789abcdef0123456789abcdef"},
                       {"time", "2026-12-16T08:14:00.000Z"},
                       {"operation", "program"},
                       {"ok", true},
                       {"id_sys", "4711"},
                       {"exit_code", 0},
                       {"verify", {{"ok", true}, {"mismatches", json::array()}}},
                       {"station", "bench-9"},
                       {"board", "SN \"42\""},
                       {"reprogram", true},
                       {"job", {{"name", "line-b"}, {"sha256", std::string(64, 'a')}}}};
    json plain = line;
    plain["record_id"] = "fedcba9876543210fedcba9876543210";
    plain["id_sys"] = "4712";
    for (const char* key : {"board", "reprogram", "job"})
        plain.erase(key);
    json badBoard = plain;
    badBoard["record_id"] = "00000000000000000000000000000001";
    badBoard["board"] = 42;
    std::ofstream(logFile) << line.dump() << "\n" << plain.dump() << "\n" << badBoard.dump() << "\n";
    const auto r = run(cmd({{"db", "sync", "--db", db.conninfo(), "--log", logFile.string()}}));
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("line 3: \"board\" is not a text"), std::string::npos) << r.err;
    EXPECT_EQ(column("SELECT coalesce(board, '-') || '|' || coalesce(job_name, '-') || '|' ||"
                     " coalesce(job_sha256, '-') || '|' || reprogram FROM boards ORDER BY id_sys"),
              (std::vector<std::string>{"SN \"42\"|line-b|" + std::string(64, 'a') + "|true",
                                        "-|-|-|false"}));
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
