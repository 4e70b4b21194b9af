#include "production/db/logged_db_recorder.h"

#include <gtest/gtest.h>

#include <vector>

namespace kt::production::db {
namespace {

using nlohmann::json;

struct FakeRecorder final : BoardRecorder {
    bool works = true;
    std::string reason;
    std::vector<json> lines;
    bool record(const json& line, std::string& error) override {
        if (!works) {
            error = reason;
            return false;
        }
        lines.push_back(line);
        return true;
    }
};

TEST(LoggedDbRecorder, BothKeepTheSameLineWhileTheDatabaseWorks) {
    FakeRecorder database, log;
    LoggedDbRecorder recorder(database, log);
    const json line = {{"record_id", "a"}, {"ok", true}, {"exit_code", 0}};
    std::string error;
    EXPECT_TRUE(recorder.record(line, error)) << error;
    EXPECT_EQ(database.lines, std::vector<json>{line});
    EXPECT_EQ(log.lines, std::vector<json>{line});

    EXPECT_EQ(recorder.lostCopy(), "");
}

// The row is the record: a log that cannot take the line after the row was
// stored loses only the copy, and says so; the next record starts clean.
TEST(LoggedDbRecorder, ALogThatFailsAfterTheRowLosesOnlyTheCopy) {
    FakeRecorder database, log;
    LoggedDbRecorder recorder(database, log);
    const json line = {{"record_id", "a"}, {"ok", true}, {"exit_code", 0}};
    log.works = false;
    log.reason = "No space left on device";
    std::string error;
    EXPECT_TRUE(recorder.record(line, error)) << "the row was stored";
    EXPECT_EQ(database.lines, std::vector<json>{line});
    EXPECT_EQ(recorder.lostCopy(), "the local log: No space left on device");

    log.works = true;
    EXPECT_TRUE(recorder.record(line, error)) << error;
    EXPECT_EQ(recorder.lostCopy(), "");
}

TEST(LoggedDbRecorder, ALostDatabaseTurnsTheLogLineIntoAFailedBoard) {
    FakeRecorder database, log;
    database.works = false;
    database.reason = "database: server closed the connection";
    LoggedDbRecorder recorder(database, log);
    std::string error;

    EXPECT_FALSE(recorder.record({{"record_id", "p"}, {"ok", true}, {"exit_code", 0}}, error));
    EXPECT_NE(error.find("db sync"), std::string::npos) << error;
    EXPECT_FALSE(recorder.record(
        {{"record_id", "f"}, {"ok", false}, {"exit_code", 1}, {"error", "verify mismatch"}},
        error));

    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0], (json{{"record_id", "p"},
                                  {"ok", false},
                                  {"exit_code", LoggedDbRecorder::kDatabaseLost},
                                  {"error", database.reason}}));
    EXPECT_EQ(log.lines[1]["exit_code"], 1) << "a board that failed keeps its own code";
    EXPECT_EQ(log.lines[1]["error"], "verify mismatch; " + database.reason);
}

} // namespace
} // namespace kt::production::db
