/*
 * Checks how the log lines of programmed boards are stored in PostgreSQL, reported back and
 * synchronised from a log. The tests build JSON lines with test::programLine, send them through
 * DbBoardRecorder or syncLog, and read the result with SQL or reportBoards. The fixture gives each
 * test a temporary database and migrates it before any recorder uses it. Recorders, queries and
 * reports share one connection, which carries one transaction at a time, so a read transaction has
 * to end before the next step starts its own.
 */
#include "production/db/line_report.h"
#include "production/db/db_board_recorder.h"
#include "production/db/log_sync.h"
#include "production/db/schema.h"
#include "support/board_lines.h"
#include "support/pg_test_server.h"

#include <gtest/gtest.h>
#include <pqxx/pqxx>

#include <sstream>

namespace kt::production::db {
namespace {

using nlohmann::json;

class BoardRecordTest : public ::testing::Test {
protected:
    void SetUp() override { migrate(connection); }

    // `where` goes into the SQL text unchanged and must be a complete condition; the default
    // counts all rows. The transaction ends on return and leaves the connection free.
    int count(const std::string& where = "true") {
        pqxx::read_transaction tx(connection);
        return tx.exec("SELECT count(*) FROM boards WHERE " + where)[0][0].as<int>();
    }

    // Declared before the connection, which needs its conninfo and, being destroyed first, is
    // closed before the database goes away.
    test::TempDatabase db;
    LineConnection connection{db.conninfo(), "test"};
};

TEST_F(BoardRecordTest, OneRowPerBoardWithTypedColumnsAndTheWholeLine) {
    DbBoardRecorder recorder(connection, "bench-2");
    auto line = test::programLine("r1", 1234567, false);
    std::string error;
    ASSERT_TRUE(recorder.record(line, error)) << error;
    ASSERT_TRUE(recorder.record(line, error)) << "the same line again is no error: " << error;
    EXPECT_EQ(count(), 1);

    pqxx::read_transaction tx(connection);
    // PostgreSQL arrays count from 1, so image[1] is word 0 of the JSON array and image[10] the
    // last of the ten. The time is compared inside the query, so the time zone of the session does
    // not matter.
    const auto row =
        tx.exec("SELECT station, operation, id_sys, image[1], image[9], image[10], read_string,"
                " verify_ok, mismatches->0->>'field', duration_ms, exit_code, record->>'error',"
                " time = '2026-12-16 01:00:00+00' FROM boards")[0];
    EXPECT_EQ(row[0].as<std::string>(), "bench-2");
    EXPECT_EQ(row[1].as<std::string>(), "program");
    EXPECT_EQ(row[2].as<int>(), 1234567);
    EXPECT_EQ(row[3].as<long long>(), 1);
    // 0xFFFFFFFF is 4294967295, too large for a signed 32-bit column or int, hence the reads as
    // long long.
    EXPECT_EQ(row[4].as<long long>(), 0xFFFFFFFFLL) << "words are unsigned";
    EXPECT_EQ(row[5].as<long long>(), 0x80000000LL);
    EXPECT_EQ(row[6].as<std::string>(), line["read"]["string"].get<std::string>());
    EXPECT_FALSE(row[7].as<bool>());
    EXPECT_EQ(row[8].as<std::string>(), "id_sys");
    EXPECT_DOUBLE_EQ(row[9].as<double>(), 1234.5);
    EXPECT_EQ(row[10].as<int>(), 1);
    EXPECT_EQ(row[11].as<std::string>(), "verify mismatch");
    EXPECT_TRUE(row[12].as<bool>());
}

TEST_F(BoardRecordTest, TheBusColumnIsTheBusTheLineNames) {
    DbBoardRecorder recorder(connection, "bench-2");
    auto onChip = test::programLine("b1", 11, true);
    onChip["ports"] = {{"bus", "ftdi:usb:1-4.2"}, {"parallel", 888}, {"serial", "/dev/ttyUSB0"}};
    auto before = test::programLine("b2", 12, true); // a line from before the bus was recorded
    before.erase("ports");
    auto odd = test::programLine("b3", 13, true);
    // A bus that is a number does not make the line invalid: it is stored, only without a bus.
    odd["ports"] = {{"bus", 7}};
    std::string error;
    for (const auto& line : {onChip, before, odd})
        ASSERT_TRUE(recorder.record(line, error)) << error;
    pqxx::read_transaction tx(connection);
    // Reading a null field as std::string would throw, so the query turns null into a visible
    // text.
    const auto rows = tx.exec("SELECT record_id, coalesce(bus, '(none)') FROM boards ORDER BY 1");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][1].as<std::string>(), "ftdi:usb:1-4.2");
    EXPECT_EQ(rows[1][1].as<std::string>(), "(none)");
    EXPECT_EQ(rows[2][1].as<std::string>(), "(none)") << "only a text names a bus";
}

TEST_F(BoardRecordTest, OperatorTextWithQuotesAndSqlIsStoredAsText) {
    DbBoardRecorder recorder(connection, "it's \"bench\"; DROP TABLE boards; --");
    auto line = test::programLine("r'1", 7, true);
    const std::string nasty = "1'); DROP TABLE boards; -- \"x\" \\ $1 %s";
    line["fields"] = {{"slope", nasty}, {"id_man", "O'Brien"}};
    line["error"] = "'; DELETE FROM id_sys_numbers; --";
    std::string error;
    ASSERT_TRUE(recorder.record(line, error)) << error;

    pqxx::read_transaction tx(connection);
    const auto row = tx.exec("SELECT record, station, record_id FROM boards")[0];
    // Compares the whole line after its way through the database, so any change to a quote,
    // backslash or placeholder would show.
    EXPECT_EQ(json::parse(row[0].c_str()), line);
    EXPECT_EQ(row[1].as<std::string>(), "it's \"bench\"; DROP TABLE boards; --");
    EXPECT_EQ(row[2].as<std::string>(), "r'1");
    // Ends this transaction, because reportBoards() runs on the same connection.
    tx.commit();
    const auto report = reportBoards(connection, {});
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(report[0]["fields"]["slope"], nasty);
}

TEST_F(BoardRecordTest, RefusesLinesThatAreNoBoardAndASecondPassedBoardWithOneNumber) {
    DbBoardRecorder recorder(connection, "s1");
    std::string error;
    ASSERT_TRUE(recorder.record(test::programLine("a", 5, true), error)) << error;
    ASSERT_TRUE(recorder.record(test::programLine("b", 5, false), error))
        << "failed attempts may share a number: " << error;

    // Board "a" has already passed with number 5. The failed "b" could share the number, but a
    // second passed board cannot, and the error names the constraint that refused it.
    EXPECT_FALSE(recorder.record(test::programLine("c", 5, true), error));
    EXPECT_NE(error.find("boards_one_passed_board_per_id_sys"), std::string::npos) << error;

    struct Bad {
        const char* what;
        std::function<void(json&)> spoil;
    };
    // Each entry spoils one thing in an otherwise valid line. The lines use the free number 6 and
    // count as failed, so the rule of one passed board per number cannot be what refuses them.
    const std::vector<Bad> bad = {
        {"no record_id", [](json& l) { l.erase("record_id"); }},
        {"no time", [](json& l) { l.erase("time"); }},
        {"a time that is none", [](json& l) { l["time"] = "yesterday-ish"; }},
        {"nine words", [](json& l) { l["image"].erase(0); }},
        {"a word that is not hex", [](json& l) { l["image"][0] = "0000000G"; }},
        {"a word too wide", [](json& l) { l["image"][0] = "100000000"; }},
        {"id_sys neither number nor text", [](json& l) { l["id_sys"] = json::array(); }},
        {"no exit code", [](json& l) { l.erase("exit_code"); }},
    };
    for (const auto& b : bad) {
        auto line = test::programLine(std::string("bad ") + b.what, 6, false);
        b.spoil(line);
        EXPECT_FALSE(recorder.record(line, error)) << b.what;
    }
    // Only "a" and "b" are stored. The query also shows that the connection still works after all
    // the refusals.
    EXPECT_EQ(count(), 2);
}

TEST_F(BoardRecordTest, ReportFiltersNewestFirst) {
    DbBoardRecorder s1(connection, "s1");
    DbBoardRecorder s2(connection, "s2");
    std::string error;
    ASSERT_TRUE(s1.record(test::programLine("old", 1, true, "2026-12-15T10:00:00Z"), error));
    ASSERT_TRUE(s2.record(test::programLine("mid", 2, true, "2026-12-16T09:00:00Z"), error));
    // Shares number 2 with "mid", which is allowed because this attempt failed.
    ASSERT_TRUE(s1.record(test::programLine("new", 2, false, "2026-12-16T10:00:00Z"), error));

    const auto ids = [&](const ReportFilter& filter) {
        std::vector<std::string> out;
        for (const auto& board : reportBoards(connection, filter))
            out.push_back(board["record_id"].get<std::string>() + "@" +
                          board["station"].get<std::string>());
        return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(ids({}), (V{"new@s1", "mid@s2", "old@s1"}));
    EXPECT_EQ(ids({.idSys = 2}), (V{"new@s1", "mid@s2"}));
    EXPECT_EQ(ids({.station = "s1"}), (V{"new@s1", "old@s1"}));
    // 10:00+01 is 09:00 UTC, exactly the time of "mid", so the limit itself is included.
    EXPECT_EQ(ids({.since = "2026-12-16 10:00+01"}), (V{"new@s1", "mid@s2"}));
    // Filters combine: number 2 leaves "new" and "mid", and the later limit then drops "mid".
    EXPECT_EQ(ids({.idSys = 2, .since = "2026-12-16T09:30:00Z", .station = "s1"}), (V{"new@s1"}));
    EXPECT_EQ(ids({.station = "nobody"}), V{});
    // A time that cannot be read is an error and not an empty report.
    EXPECT_THROW(reportBoards(connection, {.since = "not a time"}), pqxx::data_exception);

    // The report's line is the log line plus the station.
    auto expected = test::programLine("old", 1, true, "2026-12-15T10:00:00Z");
    expected["station"] = "s1";
    EXPECT_EQ(reportBoards(connection, {.idSys = 1})[0], expected);
}

TEST_F(BoardRecordTest, SyncStoresEachMissingLineOnceAndNamesTheBadOnes) {
    DbBoardRecorder live(connection, "s1");
    std::string error;
    ASSERT_TRUE(live.record(test::programLine("l1", 1, true), error)) << error;

    // Names its own station, which must win over the "s1" given to syncLog().
    auto own = test::programLine("l4", 4, true);
    own["station"] = "elsewhere";
    std::ostringstream log;
    log << test::programLine("l1", 1, true).dump() << "\n"
        << test::programLine("l2", 2, true).dump() << "\n"
        << "\n"
        << test::programLine("l3", 3, false).dump() << "\n"
        << "{\"record_id\": \"torn\", \"time\n"
        << own.dump() << "\n"
        << test::programLine("dup", 1, true).dump() << "\n";

    std::istringstream first(log.str());
    const auto r1 = syncLog(connection, first, "s1");
    EXPECT_EQ(r1.inserted, 3u);
    EXPECT_EQ(r1.alreadyHeld, 1u);
    ASSERT_EQ(r1.rejected.size(), 2u);
    EXPECT_EQ(r1.rejected[0].rfind("line 5:", 0), 0u) << r1.rejected[0];
    EXPECT_EQ(r1.rejected[1].rfind("line 7:", 0), 0u) << r1.rejected[1];

    // The first stream has been read to its end, so the same text needs a new one.
    std::istringstream second(log.str());
    const auto r2 = syncLog(connection, second, "s1");
    EXPECT_EQ(r2.inserted, 0u);
    // l1 to l4 are all held now, so running the same log again adds nothing.
    EXPECT_EQ(r2.alreadyHeld, 4u);
    EXPECT_EQ(count(), 4);
    EXPECT_EQ(count("record_id = 'l4' AND station = 'elsewhere'"), 1);
    EXPECT_EQ(count("record_id = 'l2' AND station = 's1'"), 1);
}

} // namespace
} // namespace kt::production::db
