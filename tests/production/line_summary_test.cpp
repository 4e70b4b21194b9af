// The line's summary straight from the library: an empty line, and the
// settings a supervisor changes.
#include "production/db/line_summary.h"
#include "production/db/role_privileges.h"
#include "production/db/schema.h"
#include "support/line_seed.h"
#include "support/pg_test_server.h"

#include <gtest/gtest.h>
#include <pqxx/pqxx>

#include <algorithm>

namespace kt::production::db {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class LineSummaryTest : public ::testing::Test {
protected:
    void SetUp() override {
        pqxx::connection c(database.conninfo());
        migrate(c);
    }
    pqxx::connection local() {
        return pqxx::connection(database.conninfo() + test::lineTimeZoneOption());
    }
    test::TempDatabase database;
};

TEST_F(LineSummaryTest, AnEmptyLineHasEmptyChartsOfTheRightLength) {
    auto c = local();
    const auto summary = lineSummary(c, {});
    EXPECT_EQ(summary["stations"], nlohmann::json::array());
    EXPECT_EQ(summary["failures"], nlohmann::json::array());
    ASSERT_EQ(summary["boards_per_hour"].size(), 24u);
    ASSERT_EQ(summary["yield_by_day"].size(), 14u);
    for (const auto& hour : summary["boards_per_hour"])
        EXPECT_EQ(hour["boards"], 0);
    EXPECT_EQ(findBoards(c, {})["boards"], nlohmann::json::array());
}

TEST_F(LineSummaryTest, QuietAndListedFollowTheSettings) {
    auto c = local();
    test::seedLine(c);
    const auto names = [](const nlohmann::json& summary) {
        std::vector<std::pair<std::string, bool>> out;
        for (const auto& s : summary["stations"])
            out.emplace_back(s["station"], s["quiet"]);
        return out;
    };
    using Row = std::pair<std::string, bool>;
    EXPECT_EQ(names(lineSummary(c, {.quietAfter = 60min})),
              (std::vector<Row>{{test::kHostileStation, false},
                                {"bench-1", false},
                                {"bench-2", false},
                                {"bench-3", false}}));
    // Quiet stations come before running ones.
    EXPECT_EQ(names(lineSummary(c, {.quietAfter = 30min})),
              (std::vector<Row>{{"bench-3", true},
                                {test::kHostileStation, false},
                                {"bench-1", false},
                                {"bench-2", false}}));
    // A station gone for longer than the window is no longer listed.
    const auto all = lineSummary(c, {.stationsSeenWithin = 24h * 60});
    EXPECT_EQ(all["stations"].size(), 5u);
    EXPECT_EQ(all["stations"][1]["station"], "old-station"); // quiet, after bench-3
    EXPECT_EQ(lineSummary(c, {.days = 3})["yield_by_day"].size(), 3u);
}

// Refused scans are no boards; a station whose boards all fail is in trouble
// and comes first; one that programmed nothing is "never seen"; the line's
// totals count every station.
TEST_F(LineSummaryTest, StatesPutTroubleFirstAndRefusalsCountAsNoBoards) {
    auto c = local();
    test::seedLine(c);
    test::seedTroubleAndRefusals(c);
    const auto summary = lineSummary(c, {});
    std::vector<std::pair<std::string, std::string>> states;
    for (const auto& s : summary["stations"])
        states.emplace_back(s["station"], s["state"]);
    EXPECT_EQ(states, (std::vector<std::pair<std::string, std::string>>{
                          {"bench-4", "trouble"},
                          {"bench-3", "quiet"},
                          {"bench-5", "never seen"},
                          {test::kHostileStation, "running"},
                          {"bench-1", "running"}, // 16/20 of the last boards: not under 80 %
                          {"bench-2", "running"}}))
        << summary["stations"].dump(1);
    const auto& troubled = summary["stations"][0];
    EXPECT_EQ(troubled["trouble"], "4 failed in a row");
    EXPECT_EQ(troubled["first_pass_today"], json({{"boards", 4}, {"passed", 0}}));
    EXPECT_EQ(troubled["recent"]["failures_in_a_row"], 4);
    EXPECT_EQ(summary["stations"][2]["last"], json(nullptr));

    // bench-1: the refusals (20 s ago) are not its last board, nor boards.
    const auto& bench1 = summary["stations"][4];
    EXPECT_EQ(bench1["last"]["id_sys"], 1000);
    EXPECT_EQ(bench1["last"]["passed"], true);
    EXPECT_EQ(bench1["today"], 120);
    EXPECT_EQ(bench1["refused_today"], 3);
    EXPECT_EQ(summary["line"], json::parse(R"({"stations": 6, "trouble": 1, "quiet": 1,
        "never_seen": 1, "running": 3, "today": 239, "passed_today": 196, "last_hour": 35,
        "first_pass_today": {"boards": 238, "passed": 195}, "refused_today": 3})"));
    EXPECT_EQ(summary["stations_not_shown"], 0);
    long long perHour = 0;
    for (const auto& h : summary["boards_per_hour"])
        perHour += h["boards"].get<long long>();
    EXPECT_EQ(perHour, 235 + 50 + 4);
    EXPECT_EQ(summary["failures"][0], json({{"cause", "no string"}, {"boards", 26}}));
    EXPECT_NE(std::find(summary["failures"].begin(), summary["failures"].end(),
                        json({{"cause", "refused: already passed"}, {"boards", 3}})),
              summary["failures"].end())
        << summary["failures"].dump();

    // The same rows in the list of boards: refused, not passed, not failed boards.
    BoardQuery byBarcode;
    byBarcode.board = "B1-0";
    const auto boards = findBoards(c, byBarcode)["boards"];
    ASSERT_EQ(boards.size(), 4u) << boards.dump(1);
    EXPECT_EQ(boards[0]["refused"], true);
    EXPECT_EQ(boards[0]["passed"], false);
    EXPECT_EQ(boards[3]["refused"], false);
    EXPECT_EQ(boards[3]["passed"], true);

    // The thresholds are options: 5 in a row needed, and a yield under 85 %.
    const auto stricter = lineSummary(c, {.troubleFailuresInARow = 5, .troubleYieldPercent = 85});
    EXPECT_EQ(stricter["stations"][0]["station"], "bench-1");
    EXPECT_EQ(stricter["stations"][0]["trouble"],
              "first-pass yield 80.0 % (16/20) of the last 20 boards");
    EXPECT_EQ(stricter["line"]["trouble"], 2) << stricter["stations"].dump(1);
}

// "Passed" is one definition: verify passed and "ok" (the number spent); a
// trace that could not be written (exit 3) does not undo it; a board whose
// number could not be marked as used ("ok": false) did not pass.
TEST_F(LineSummaryTest, PassedIsVerifiedWithItsNumberSpentWhateverTheExitCode) {
    auto c = local();
    {
        pqxx::work tx(c);
        tx.exec(R"sql(
INSERT INTO boards (record_id, time, station, operation, id_sys, verify_ok, exit_code, record)
VALUES ('a', now(), 's', 'program', 1, true, 3, '{"ok": true}'),
       ('b', now(), 's', 'program', 2, true, 3, '{"ok": false}'),
       ('c', now(), 's', 'program', 3, true, 0, '{}'),
       ('d', now(), 's', 'program', 4, true, 0, '{"ok": "yes"}'),
       ('e', now(), 's', 'write', 5, true, 0, '{"ok": true}'),
       ('f', now(), 's', 'program', 6, false, 0, '{"ok": true}')
)sql");
        tx.commit();
    }
    pqxx::read_transaction tx(c);
    EXPECT_EQ(
        tx.exec(
              "SELECT string_agg(record_id, '' ORDER BY record_id) FROM boards WHERE passed")[0][0]
            .as<std::string>(),
        "acd");
}

TEST_F(LineSummaryTest, MoreStationsThanThePageListsAreCountedAndSaid) {
    auto c = local();
    test::seedStations(c, 250);
    const auto summary = lineSummary(c, {});
    EXPECT_EQ(summary["stations"].size(), std::size_t{kMaxSummaryStations});
    EXPECT_EQ(summary["stations_not_shown"], 50);
    EXPECT_EQ(summary["line"]["stations"], 250);
    EXPECT_EQ(summary["line"]["today"], 250 * 24);
    // The one in trouble is listed, first, although its name sorts late among 250.
    EXPECT_EQ(summary["stations"][0]["station"], "station-003");
    EXPECT_EQ(summary["stations"][0]["state"], "trouble");
}

TEST_F(LineSummaryTest, WritePrivilegesNameWhatARoleCouldChange) {
    pqxx::connection admin(database.conninfo());
    EXPECT_EQ(writePrivileges(admin).size(), 16u); // a superuser: everything
    test::ReaderRole reader(database.conninfo(), database.name() + "_r");
    pqxx::connection asReader(database.conninfo() + " user=" + reader.name());
    EXPECT_TRUE(writePrivileges(asReader).empty());
    {
        pqxx::work tx(admin);
        tx.exec("GRANT UPDATE ON id_sys_numbers TO " + tx.quote_name(reader.name()));
        tx.commit();
    }
    EXPECT_EQ(writePrivileges(asReader), std::vector<std::string>{"UPDATE on id_sys_numbers"});
    // Through membership, inherited or not: NOINHERIT only means "after SET ROLE".
    for (const char* inherit : {"INHERIT", "NOINHERIT"}) {
        SCOPED_TRACE(inherit);
        const std::string writer = database.name() + "_writer";
        {
            pqxx::work tx(admin);
            tx.exec("REVOKE UPDATE ON id_sys_numbers FROM " + tx.quote_name(reader.name()));
            tx.exec("ALTER ROLE " + tx.quote_name(reader.name()) + " " + inherit);
            tx.exec("CREATE ROLE " + tx.quote_name(writer) + " NOLOGIN");
            tx.exec("GRANT INSERT ON boards TO " + tx.quote_name(writer));
            tx.exec("GRANT " + tx.quote_name(writer) + " TO " + tx.quote_name(reader.name()));
            tx.commit();
        }
        pqxx::connection member(database.conninfo() + " user=" + reader.name());
        EXPECT_EQ(writePrivileges(member), std::vector<std::string>{"INSERT on boards"});
        pqxx::work tx(admin);
        tx.exec("DROP OWNED BY " + tx.quote_name(writer));
        tx.exec("DROP ROLE " + tx.quote_name(writer));
        tx.commit();
    }
    // And the reader can read what the page reads.
    EXPECT_NO_THROW(lineSummary(asReader, {}));
    EXPECT_NO_THROW(findBoards(asReader, {}));
}

} // namespace
} // namespace kt::production::db
