// kt7301 with the line's database, through the real program in demo mode.
#include "cli/kt7301_runner.h"
#include "cli/traced_writes.h"
#include "production/db/schema.h"
#include "support/pg_test_server.h"
#include "support/small_disk.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pqxx/pqxx>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

namespace kt::cli {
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

// Short database bounds, so that the tests of a frozen server take seconds:
// 2 s for the server's timeouts, 3 s for the station's own deadline per call.
constexpr int kTestTimeoutSeconds = 2;
constexpr auto kCallDeadline = std::chrono::milliseconds(kTestTimeoutSeconds * 1500);
// What the documentation promises for a board whose database stops answering
// (twice the call deadline), plus a wide margin for a loaded build machine.
constexpr auto kBoundWithMargin = 2 * kCallDeadline + 6s;

class ShortDbBounds {
public:
    ShortDbBounds() { setenv("KT7301_DB_TIMEOUT", std::to_string(kTestTimeoutSeconds).c_str(), 1); }
    ~ShortDbBounds() { unsetenv("KT7301_DB_TIMEOUT"); }
};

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
    EXPECT_EQ(r.endedBySignal, SIGINT) << r.err;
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

// Barcodes with the line's database: the code is looked up on the whole line.
TEST_F(DbCliTest, ABarcodeReachesItsRowAndIsRefusedOnAnyStationOnceItPassed) {
    const auto answers = [&](const std::string& name, const std::string& text) {
        const auto path = scratch / name;
        std::ofstream(path) << text;
        return test::StdinFrom(path.string());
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
    const auto human = run(cmd({{"db", "report", "--db", db.conninfo(), "--board", "KT-0001"}}));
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
    std::ofstream(logFile) << line.dump() << "\n"
                           << plain.dump() << "\n"
                           << badBoard.dump() << "\n";
    const auto r = run(cmd({{"db", "sync", "--db", db.conninfo(), "--log", logFile.string()}}));
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("line 3: \"board\" is not a text"), std::string::npos) << r.err;
    EXPECT_EQ(column("SELECT coalesce(board, '-') || '|' || coalesce(job_name, '-') || '|' ||"
                     " coalesce(job_sha256, '-') || '|' || reprogram FROM boards ORDER BY id_sys"),
              (std::vector<std::string>{"SN \"42\"|line-b|" + std::string(64, 'a') + "|true",
                                        "-|-|-|false"}));
}

// Lines the program never writes: an operation it does not know, and names
// that would show as other names. Each is refused with its reason; the good
// line beside them is stored.
TEST_F(DbCliTest, SyncRefusesUnknownOperationsAndNamesWithInvisibleCharacters) {
    const json good = {{"record_id", "10000000000000000000000000000000"},
                       {"time", "2026-12-16T08:14:00.000Z"},
                       {"operation", "program"},
                       {"exit_code", 1},
                       {"station", "bench-9"}};
    struct Bad {
        const char* key;
        json value;
        std::string reason;
    };
    const std::string rlo = "\xE2\x80\xAE"; // right-to-left override
    const Bad bads[] = {
        {"operation", "erase", "\"operation\" \"erase\" is none of program, write, read"},
        {"operation", "Program", "\"operation\" \"Program\" is none of program, write, read"},
        {"station", "bench-" + rlo + "9",
         "the station name holds an invisible formatting character (U+202E)"},
        {"board", "KT-" + rlo + "1", "\"board\" holds an invisible formatting character (U+202E)"},
        {"board",
         "KT\xE2\x80\x8B"
         "1",
         "\"board\" holds an invisible formatting character (U+200B)"},
        {"job",
         {{"name", "line" + rlo + "b"}},
         "\"job name\" holds an invisible formatting character (U+202E)"},
    };
    const auto logFile = scratch / "odd.jsonl";
    {
        std::ofstream out(logFile);
        out << good.dump() << "\n";
        int n = 0;
        for (const auto& bad : bads) {
            json line = good;
            line["record_id"] = "2000000000000000000000000000000" + std::to_string(n++);
            line[bad.key] = bad.value;
            out << line.dump() << "\n";
        }
    }
    const auto r = run(cmd({{"db", "sync", "--db", db.conninfo(), "--log", logFile.string()}}));
    EXPECT_EQ(r.exitCode, 1) << r.err;
    for (std::size_t i = 0; i < std::size(bads); ++i)
        EXPECT_NE(r.err.find("line " + std::to_string(i + 2) + ": " + bads[i].reason),
                  std::string::npos)
            << bads[i].reason << "\n"
            << r.err;
    EXPECT_EQ(column("SELECT record_id FROM boards"),
              std::vector<std::string>{"10000000000000000000000000000000"});
}

// A role that may SET ROLE to one that writes can write: `db serve` refuses
// it, whether the membership is inherited or not.
TEST_F(DbCliTest, ServeRefusesAMemberOfAWritingRoleInheritedOrNot) {
    pqxx::connection admin(db.conninfo());
    const std::string writer = db.name() + "_writer", member = db.name() + "_member";
    {
        pqxx::work tx(admin);
        tx.exec("CREATE ROLE " + tx.quote_name(writer) + " NOLOGIN");
        tx.exec("GRANT INSERT ON boards TO " + tx.quote_name(writer));
        tx.exec("CREATE ROLE " + tx.quote_name(member) + " LOGIN");
        tx.exec("GRANT CONNECT ON DATABASE " + tx.quote_name(db.name()) + " TO " +
                tx.quote_name(member));
        tx.exec("GRANT SELECT ON boards, kt7301_schema TO " + tx.quote_name(member));
        tx.exec("GRANT " + tx.quote_name(writer) + " TO " + tx.quote_name(member));
        tx.commit();
    }
    for (const char* inherit : {"INHERIT", "NOINHERIT"}) {
        SCOPED_TRACE(inherit);
        {
            pqxx::work tx(admin);
            tx.exec("ALTER ROLE " + tx.quote_name(member) + " " + inherit);
            tx.commit();
        }
        const auto r = run(cmd({{"db", "serve", "--listen", "127.0.0.1:0", "--db",
                                 db.conninfo() + " user=" + member}}));
        EXPECT_EQ(r.exitCode, 3) << r.err;
        EXPECT_NE(r.err.find("(INSERT on boards)"), std::string::npos) << r.err;
    }
    pqxx::work tx(admin);
    for (const auto& role : {member, writer}) {
        tx.exec("DROP OWNED BY " + tx.quote_name(role));
        tx.exec("DROP ROLE " + tx.quote_name(role));
    }
    tx.commit();
}

std::chrono::steady_clock::duration since(std::chrono::steady_clock::time_point start) {
    return std::chrono::steady_clock::now() - start;
}

// Waits for `condition`, at most `limit`.
template <typename Condition> bool eventually(Condition condition, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The station's own backend, frozen with SIGSTOP while the station settles:
// its next call (storing the board) has no answer. The station gives up
// within its bound, keeps the board in its local log, and the sync stores it
// once the server runs again.
TEST_F(DbCliTest, AFrozenBackendEndsTheRunWithinTheBoundAndSyncStoresTheBoardOnce) {
    ShortDbBounds bounds;
    Kt7301 station(cmd({{"program", "--simulate", "--settle", "3000", "--db", db.conninfo(),
                         "--station", "frozen", "--log", log("frozen"), "--json"}}),
                   scratch.path());
    std::vector<int> backend;
    ASSERT_TRUE(eventually(
        [&] {
            // A session that is being replaced may still be listed for a moment.
            backend = column<int>("SELECT pid FROM pg_stat_activity WHERE application_name ="
                                  " 'kt7301 frozen'");
            return backend.size() == 1 &&
                   !column("SELECT id_sys FROM id_sys_numbers WHERE station = 'frozen'").empty();
        },
        30s))
        << "the station reserved its number";
    ASSERT_EQ(backend.size(), 1u);
    ASSERT_EQ(::kill(backend[0], SIGSTOP), 0);
    const auto frozenAt = std::chrono::steady_clock::now();
    const auto r = station.wait();
    const auto waited = since(frozenAt);
    ::kill(backend[0], SIGCONT);

    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_LT(waited, 3s + kBoundWithMargin) << "the rest of the settle time plus the bound";
    EXPECT_NE(r.err.find("no answer from the database"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("waiting for the server"), std::string::npos)
        << "the wait is said while it lasts: " << r.err;
    const auto lines = jsonLines(ReadFile(log("frozen")));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["ok"], false);
    EXPECT_EQ(lines[0]["exit_code"], 3);

    const auto sync = run(cmd({{"db", "sync", "--db", db.conninfo(), "--log", log("frozen")}}));
    EXPECT_EQ(sync.exitCode, 0) << sync.err;
    EXPECT_NE(sync.out.find("1 stored"), std::string::npos) << sync.out;
    const auto again = run(cmd({{"db", "sync", "--db", db.conninfo(), "--log", log("frozen")}}));
    EXPECT_NE(again.out.find("0 stored, 1 already held"), std::string::npos) << again.out;
    EXPECT_EQ(column<int>("SELECT count(*) FROM boards"), std::vector<int>{1});
    EXPECT_EQ(column<int>("SELECT exit_code FROM boards"), std::vector<int>{3});
}

// Another session holds the counter row in an open transaction: the station
// gives up on its number within the bound, before anything is sent.
TEST_F(DbCliTest, ACounterRowHeldByAnotherSessionStopsTheStationBeforeAnythingIsSent) {
    ShortDbBounds bounds;
    pqxx::connection holder(db.conninfo());
    pqxx::work held(holder);
    held.exec("SELECT next_id_sys FROM id_sys_counter FOR UPDATE");

    const auto trace = (scratch / "bus.vcd").string();
    const auto start = std::chrono::steady_clock::now();
    const auto r = run(program("waiting", 1, {"--trace", trace}));
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_LT(since(start), kBoundWithMargin);
    EXPECT_NE(r.err.find("lock"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(trace)) << "nothing was sent";
    held.abort();

    const auto after = run(program("waiting", 1));
    EXPECT_EQ(after.exitCode, 0) << "the row is free again: " << after.err;
}

// A listener that accepts connections and never says a word.
class SilentListener {
public:
    SilentListener() {
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_socket, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(m_socket, 16) != 0 ||
            ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("no listening socket");
        m_port = ntohs(address.sin_port);
    }
    ~SilentListener() { ::close(m_socket); }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    std::string conninfo() const {
        return "host=127.0.0.1 port=" + std::to_string(m_port) + " dbname=x user=x";
    }

private:
    int m_socket = -1;
    int m_port = 0;
};

TEST(DbCliSilentServer, EveryCommandGivesUpWithinTheConnectBound) {
    ShortDbBounds bounds;
    SilentListener silent;
    test::ScratchDir scratch;
    const auto trace = (scratch / "bus.vcd").string();
    const std::vector<std::vector<std::string>> commands = {
        {"program", "--simulate", "--db", silent.conninfo(), "--log",
         (scratch / "s.jsonl").string(), "--trace", trace},
        {"db", "init", "--db", silent.conninfo()},
        {"db", "report", "--db", silent.conninfo()},
        {"db", "sync", "--db", silent.conninfo(), "--log", (scratch / "s.jsonl").string()},
    };
    std::ofstream(scratch / "s.jsonl").flush();
    for (const auto& argv : commands) {
        const auto start = std::chrono::steady_clock::now();
        const auto r = RunKt7301(argv, scratch.path());
        EXPECT_EQ(r.exitCode, 3) << argv[0] << " " << argv[1] << ": " << r.err;
        EXPECT_LT(since(start), kBoundWithMargin) << argv[0] << " " << argv[1];
        EXPECT_NE(r.err.find("cannot connect to the database"), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(trace)) << "nothing was sent";
}

// A database whose default isolation is SERIALIZABLE: the stations still
// wait for each other instead of failing.
TEST_F(DbCliTest, ASerializableDefaultStillGivesEveryBoardItsOwnNumber) {
    {
        pqxx::connection c(db.conninfo());
        pqxx::nontransaction tx(c);
        tx.exec("ALTER DATABASE " + tx.quote_name(db.name()) +
                " SET default_transaction_isolation = 'serializable'");
    }
    std::vector<Kt7301> stations;
    for (const char* name : {"s1", "s2", "s3", "s4", "s5"})
        stations.emplace_back(program(name, 4), scratch.path());
    for (auto& s : stations) {
        const auto r = s.wait();
        EXPECT_EQ(r.exitCode, 0) << r.err;
    }
    EXPECT_EQ(column<int>("SELECT count(DISTINCT id_sys) FROM boards WHERE exit_code = 0"),
              std::vector<int>{20});
    EXPECT_EQ(column<int>("SELECT count(*) FROM boards"), std::vector<int>{20});
}

// A station with its own counter file programs boards 1 to 3; its log is
// synced; the database never hands 1 to 3 out again.
TEST_F(DbCliTest, NumbersOfASyncedCounterFileStationAreNeverHandedOutAgain) {
    const auto counter = (scratch / "id_sys").string();
    std::ofstream(counter) << "1\n";
    const auto alone = run(cmd({{"program"},
                                kDemo,
                                {"--id-sys-counter", counter, "--log", log("alone"), "--count", "3",
                                 "--no-wait", "--station", "alone"}}));
    ASSERT_EQ(alone.exitCode, 0) << alone.err;

    const auto sync = run(cmd({{"db", "sync", "--db", db.conninfo(), "--log", log("alone")}}));
    ASSERT_EQ(sync.exitCode, 0) << sync.err;
    EXPECT_EQ(column<int>("SELECT id_sys FROM id_sys_numbers WHERE state = 'verified'"
                          " ORDER BY id_sys"),
              (std::vector<int>{1, 2, 3}));

    const auto line = run(program("s1", 3));
    ASSERT_EQ(line.exitCode, 0) << line.err;
    std::vector<int> handedOut;
    for (const auto& l : jsonLines(line.out))
        handedOut.push_back(std::stoi(l["id_sys"].get<std::string>()));
    EXPECT_EQ(handedOut, (std::vector<int>{4, 5, 6}));
    EXPECT_EQ(column<int>("SELECT count(*) FROM boards WHERE exit_code = 0"
                          " GROUP BY id_sys HAVING count(*) > 1"),
              std::vector<int>{});
}

TEST_F(DbCliTest, StationNamesAreOnePrintableLineOfAtMostSixtyFourCharacters) {
    std::string longest;
    for (int i = 0; i < 64; ++i)
        longest += "\xE2\x82\xAC"; // 64 characters, 192 bytes: cut for application_name
    const auto ok = run(program(longest, 1));
    EXPECT_EQ(ok.exitCode, 0) << ok.err;
    EXPECT_EQ(column("SELECT station FROM boards"), std::vector<std::string>{longest});

    for (const std::string& bad : {std::string(), std::string(65, 'a'), std::string("a\nb"),
                                   std::string("\x1b[2J"), std::string("\xC3")}) {
        const auto r = run(program(bad, 1));
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_EQ(r.err.find(bad.empty() ? std::string("\x01") : bad), std::string::npos)
            << "the name is not echoed raw";
        const auto sync =
            run(cmd({{"db", "sync", "--db", db.conninfo(), "--log", log("x"), "--station", bad}}));
        EXPECT_EQ(sync.exitCode, 2) << sync.err;
    }
    EXPECT_EQ(column<int>("SELECT count(*) FROM boards"), std::vector<int>{1});
}

TEST_F(DbCliTest, ReportLimitsAndNeverPrintsAPassword) {
    ASSERT_EQ(run(program("s1", 3)).exitCode, 0);
    const auto limited =
        run(cmd({{"db", "report", "--json", "--limit", "2", "--db", db.conninfo()}}));
    ASSERT_EQ(limited.exitCode, 0) << limited.err;
    const auto rows = jsonLines(limited.out);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["id_sys"], "3") << "the newest first";
    EXPECT_EQ(rows[1]["id_sys"], "2");

    for (const char* conninfo :
         {"postgresql://line:s3cret@[::1/kt7301", "host=db password=s3cret port=x"}) {
        const auto r = run(cmd({{"db", "report", "--db", std::string(conninfo)}}));
        EXPECT_EQ(r.exitCode, 3) << r.err;
        EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << r.err;
    }

    const auto echoed =
        run(cmd({{"db", "report", "--db", db.conninfo(), "--since", std::string(10'000, 'x')}}));
    EXPECT_EQ(echoed.exitCode, 2) << echoed.err;
    EXPECT_LT(echoed.err.size(), 1000u) << "the bad value is not echoed whole";
}

// The server restarts while the operator inserts the next board: the station
// connects again and goes on.
TEST(DbCliServerRestarted, BetweenBoardsTheConnectionIsOpenedAgain) {
    ShortDbBounds bounds;
    test::PgTestServer server;
    test::TempDatabase db(server);
    test::ScratchDir scratch;
    ASSERT_EQ(RunKt7301(cmd({{"db", "init", "--db", db.conninfo()}}), scratch.path()).exitCode, 0);
    const auto answers = scratch / "answers";
    ASSERT_EQ(::mkfifo(answers.c_str(), 0600), 0);
    // Opened for reading and writing first: the station's open of its end never blocks.
    const int operatorAnswers = ::open(answers.c_str(), O_RDWR);
    ASSERT_GE(operatorAnswers, 0);
    const auto log = (scratch / "s1.jsonl").string();
    Kt7301 station(
        cmd({{"program"},
             kDemo,
             {"--db", db.conninfo(), "--station", "s1", "--log", log, "--count", "2", "--json"}}),
        scratch.path(), test::StdinFrom(answers.string()));
    ASSERT_TRUE(eventually([&] { return fs::exists(log) && !ReadFile(log).empty(); }, 30s));
    server.down();
    server.up();
    ASSERT_EQ(::write(operatorAnswers, "\n", 1), 1);
    const auto r = station.wait();
    ::close(operatorAnswers);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("connecting again"), std::string::npos) << r.err;
    const auto lines = jsonLines(ReadFile(log));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1]["exit_code"], 0);
    EXPECT_EQ(lines[1]["id_sys"], "2");
}

// The local log is the row's copy: on a full disk the row still tells the
// board, the board stays passed (exit 3, the lost copy beside it), its number
// stays spent, and the rework rule agrees: the barcode is refused as passed.
TEST_F(DbCliTest, AFullLocalLogKeepsThePassedRowAndSaysTheCopyIsLost) {
    test::SmallDisk disk(64 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    const auto fullLog = (disk / "s1.jsonl").string();
    std::ofstream(fullLog).close();
    {
        std::ofstream filler(disk / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())))
            ;
    }
    const auto barcode = scratch / "barcode";
    std::ofstream(barcode) << "KT-77\n";
    auto args = program("s1", 1, {"--scan"});
    *std::next(std::find(args.begin(), args.end(), "--log")) = fullLog;
    const auto r = RunKt7301(args, scratch.path(), test::StdinFrom(barcode.string()));

    EXPECT_EQ(r.exitCode, 3) << r.err;
    const auto printed = jsonLines(r.out);
    ASSERT_EQ(printed.size(), 1u) << r.out;
    EXPECT_EQ(printed[0]["ok"], true);
    EXPECT_NE(printed[0].value("copy_error", "").find("No space left on device"),
              std::string::npos)
        << printed[0];
    EXPECT_NE(r.err.find("1 passed, 0 failed, 0 not run; ID sys used: 1"), std::string::npos)
        << r.err;
    EXPECT_EQ(column("SELECT verify_ok || ' ' || exit_code FROM boards"),
              std::vector<std::string>{"true 0"});
    EXPECT_EQ(column("SELECT state FROM id_sys_numbers"), std::vector<std::string>{"verified"});

    const auto again = RunKt7301(program("s1", 1, {"--scan"}), scratch.path(),
                                 test::StdinFrom(barcode.string()));
    EXPECT_EQ(again.exitCode, 1) << again.err;
    EXPECT_NE(again.err.find("already passed"), std::string::npos) << again.err;
}

// A fast restart of the server while the board is in the meter's hands: the
// station's connection is gone when the row is stored. Nothing had reached the
// server, so the row is stored on a new connection, once, and the board passes.
TEST(DbCliServerRestarted, InTheMiddleOfABoardTheRowIsStoredOnANewConnection) {
    ShortDbBounds bounds;
    test::PgTestServer server;
    test::TempDatabase db(server);
    test::ScratchDir scratch;
    ASSERT_EQ(RunKt7301(cmd({{"db", "init", "--db", db.conninfo()}}), scratch.path()).exitCode, 0);
    const auto log = (scratch / "s1.jsonl").string();
    // The settle time holds the board while the server restarts.
    Kt7301 station(cmd({{"program", "--simulate", "--settle", "8000", "--db", db.conninfo(),
                         "--station", "s1", "--log", log, "--json"}}),
                   scratch.path());
    const auto reserved = [&] {
        pqxx::connection c(db.conninfo());
        pqxx::read_transaction tx(c);
        return tx.exec("SELECT count(*) FROM id_sys_numbers WHERE state = 'reserved'")[0][0]
                   .as<int>() == 1;
    };
    ASSERT_TRUE(eventually(reserved, 30s));
    server.down();
    server.up();
    const auto r = station.wait();

    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.json().at("ok"), true) << r.out;
    EXPECT_EQ(r.err.find("client encoding"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("connecting again"), std::string::npos) << r.err;
    pqxx::connection c(db.conninfo());
    pqxx::read_transaction tx(c);
    EXPECT_EQ(tx.exec("SELECT count(*) FROM boards WHERE exit_code = 0")[0][0].as<int>(), 1);
    EXPECT_EQ(tx.exec("SELECT state FROM id_sys_numbers")[0][0].as<std::string>(), "verified");
    const auto lines = jsonLines(ReadFile(log));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["exit_code"], 0);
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
} // namespace kt::cli

namespace kt::cli {
namespace {

// A board that passed with a trace error (ok, exit code 3), stored by a sync
// from a station's log, is passed on every station: scanned again, refused.
// Its number is spent by the sync, like any passed board's.
TEST_F(DbCliTest, ABoardThatPassedWithATraceErrorIsPassedForTheLineAndItsNumberSpent) {
    const auto logFile = scratch / "traced.jsonl";
    const json line = {{"record_id", "0123456789abcdef0123456789abcd03"},
                       {"time", "2026-12-16T08:14:00.000Z"},
                       {"operation", "program"},
                       {"ok", true},
                       {"id_sys", "4711"},
                       {"exit_code", 3},
                       {"trace_error", "cannot write the bus trace t.vcd: No space left on device"},
                       {"verify", {{"ok", true}, {"mismatches", json::array()}}},
                       {"station", "bench-9"},
                       {"board", "KT-TRACE"}};
    std::ofstream(logFile) << line.dump() << "\n";
    const auto sync = run(cmd({{"db", "sync", "--db", db.conninfo(), "--log", logFile.string()}}));
    ASSERT_EQ(sync.exitCode, 0) << sync.err;
    EXPECT_EQ(column("SELECT state FROM id_sys_numbers WHERE id_sys = 4711"),
              std::vector<std::string>{"verified"});

    const auto answers = scratch / "answers";
    std::ofstream(answers) << "KT-TRACE\n";
    const auto again =
        RunKt7301(program("s2", 1, {"--scan"}), scratch.path(), test::StdinFrom(answers.string()));
    EXPECT_EQ(again.exitCode, 1) << again.err;
    EXPECT_NE(again.err.find("board KT-TRACE already passed"), std::string::npos) << again.err;
    EXPECT_NE(again.err.find("station bench-9, ID sys 4711"), std::string::npos) << again.err;
}

// A long error text synced from a log reaches `db report` cut, with a marker,
// and a line too long even then is shown by its columns.
TEST_F(DbCliTest, DbReportCutsLongTextsWithAVisibleMarker) {
    const auto logFile = scratch / "long.jsonl";
    json line = {{"record_id", "0123456789abcdef0123456789abcd04"},
                 {"time", "2026-12-16T08:14:00.000Z"},
                 {"operation", "program"},
                 {"ok", false},
                 {"exit_code", 1},
                 {"error", std::string(500'000, 'e')},
                 {"station", "bench-9"}};
    json wide = line;
    wide["record_id"] = "0123456789abcdef0123456789abcd05";
    wide.erase("error");
    wide["fields"] = json::object();
    for (int i = 0; i < 100; ++i)
        wide["fields"]["f" + std::to_string(i)] = std::string(1000, 'w');
    std::ofstream(logFile) << line.dump() << "\n" << wide.dump() << "\n";
    const auto sync = run(cmd({{"db", "sync", "--db", db.conninfo(), "--log", logFile.string()}}));
    ASSERT_EQ(sync.exitCode, 0) << sync.err;

    const auto report = run(cmd({{"db", "report", "--json", "--db", db.conninfo()}}));
    ASSERT_EQ(report.exitCode, 0) << report.err;
    const auto rows = jsonLines(report.out);
    ASSERT_EQ(rows.size(), 2u);
    const auto& cutText = rows[1].at("record_id") == line["record_id"] ? rows[1] : rows[0];
    const auto& cutLine = rows[1].at("record_id") == line["record_id"] ? rows[0] : rows[1];
    EXPECT_EQ(cutText.at("error").get<std::string>(),
              std::string(2000, 'e') + "… [cut: 500000 characters in all]");
    EXPECT_EQ(cutLine.count("fields"), 0u) << "a line still too long is shown by its columns";
    EXPECT_NE(cutLine.value("cut", "").find("the report shows 32768 at most"), std::string::npos)
        << cutLine.dump().substr(0, 300);
    EXPECT_EQ(cutLine.at("station"), "bench-9");
    EXPECT_LT(report.out.size(), 20'000u);
}

// Only a server that went away is waited for; a refused login is put right first.
TEST_F(DbCliTest, DbSyncSaysWhatToDoAfterARefusal) {
    const auto logFile = scratch / "any.jsonl";
    std::ofstream(logFile) << "\n";
    const auto refused = run(cmd(
        {{"db", "sync", "--db", db.conninfo() + " user=nobody_here", "--log", logFile.string()}}));
    EXPECT_EQ(refused.exitCode, 3) << refused.err;
    EXPECT_NE(refused.err.find("the database refused the login"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.err.find("when the database is back"), std::string::npos) << refused.err;

    const auto away = run(cmd(
        {{"db", "sync", "--db", "host=/nonexistent-socket-folder", "--log", logFile.string()}}));
    EXPECT_EQ(away.exitCode, 3) << away.err;
    EXPECT_NE(away.err.find("run it again when the database is back"), std::string::npos)
        << away.err;
}

} // namespace
} // namespace kt::cli
