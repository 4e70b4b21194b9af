// The line's summary straight from the library: an empty line, and the
// settings a supervisor changes.
#include "production/db/line_summary.h"
#include "production/db/role_privileges.h"
#include "production/db/schema.h"
#include "support/line_seed.h"
#include "support/pg_test_server.h"

#include <gtest/gtest.h>
#include <pqxx/pqxx>

namespace kt::production::db {
namespace {

using namespace std::chrono_literals;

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
              (std::vector<Row>{{test::kHostileStation, false}, {"bench-1", false},
                                {"bench-2", false}, {"bench-3", false}}));
    EXPECT_EQ(names(lineSummary(c, {.quietAfter = 30min})),
              (std::vector<Row>{{test::kHostileStation, false}, {"bench-1", false},
                                {"bench-2", false}, {"bench-3", true}}));
    // A station gone for longer than the window is no longer listed.
    const auto all = lineSummary(c, {.stationsSeenWithin = 24h * 60});
    EXPECT_EQ(all["stations"].size(), 5u);
    EXPECT_EQ(all["stations"][4]["station"], "old-station");
    EXPECT_EQ(lineSummary(c, {.days = 3})["yield_by_day"].size(), 3u);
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
    // And the reader can read what the page reads.
    EXPECT_NO_THROW(lineSummary(asReader, {}));
    EXPECT_NO_THROW(findBoards(asReader, {}));
}

} // namespace
} // namespace kt::production::db
