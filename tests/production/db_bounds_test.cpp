// The station's database calls against a server that stops answering: each
// one ends within its bound, and what it leaves behind is decided, never guessed.
#include "production/db/db_board_recorder.h"
#include "production/db/db_id_sys_source.h"
#include "production/db/schema.h"
#include "support/board_lines.h"
#include "support/pg_test_server.h"

#include <gtest/gtest.h>
#include <pqxx/pqxx>

#include <signal.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kt::production::db {
namespace {

using namespace std::chrono_literals;

// Server bound 2 s: the station's own deadline per call is 3 s.
const DbTimeouts kShort{2s};

class DbBoundsTest : public ::testing::Test {
protected:
    void SetUp() override {
        pqxx::connection c(db.conninfo());
        migrate(c);
    }

    std::string query(const std::string& sql) {
        pqxx::connection c(db.conninfo());
        pqxx::read_transaction tx(c);
        const auto r = tx.exec(sql);
        return r.empty() ? "none" : r[0][0].c_str();
    }

    LineConnection::Warn collect() {
        return [this](const std::string& w) {
            std::lock_guard lock(m_mutex);
            m_warnings.push_back(w);
        };
    }
    bool warned(const std::string& text) {
        std::lock_guard lock(m_mutex);
        for (const auto& w : m_warnings)
            if (w.find(text) != std::string::npos)
                return true;
        return false;
    }

    test::TempDatabase db;
    std::mutex m_mutex;
    std::vector<std::string> m_warnings;
};

// The commit of a board's row takes 7 s on the server (a deferred trigger),
// longer than the station waits (6 s with a bound of 4 s): the reply is lost. The station looks
// the board up on a new connection once the lost transaction has ended, and
// decides by what it finds: stored (the commit went through) or not (the
// commit failed).
TEST_F(DbBoundsTest, AfterALostCommitReplyTheBoardIsLookedUpBeforeDeciding) {
    {
        pqxx::connection c(db.conninfo());
        pqxx::work tx(c);
        tx.exec(R"sql(
CREATE FUNCTION slow_commit() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    PERFORM pg_sleep(7);
    IF NEW.record ->> 'refuse_at_commit' = 'yes' THEN
        RAISE EXCEPTION 'refused at commit';
    END IF;
    RETURN NULL;
END $$;
CREATE CONSTRAINT TRIGGER slow_commit AFTER INSERT ON boards
    DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION slow_commit();
)sql");
        tx.commit();
    }
    // The user's values win: with the server's timeouts off, only the
    // station's own deadline cuts the commit.
    LineConnection station(db.conninfo() + " options='-c statement_timeout=0 -c lock_timeout=0'",
                           "s1", collect(), DbTimeouts{4s});
    DbIdSysSource numbers(station, "s1", 60s, {});
    numbers.spendWithTheBoardsRow();
    DbBoardRecorder recorder(station, "s1", &numbers);

    for (const bool commitGoesThrough : {true, false}) {
        SCOPED_TRACE(commitGoesThrough ? "the commit went through" : "the commit failed");
        std::string error;
        const auto id = numbers.reserve(error);
        ASSERT_TRUE(id) << error;
        ASSERT_TRUE(numbers.commit(*id, error)) << error;
        auto line = test::programLine(commitGoesThrough ? "landed" : "refused", *id, true);
        if (!commitGoesThrough)
            line["refuse_at_commit"] = "yes";

        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(recorder.record(line, error), commitGoesThrough) << error;
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_GE(took, 6s) << "the station's deadline cut the commit";
        EXPECT_LT(took, 20s);
        EXPECT_TRUE(warned("no answer from the database"));
        const auto state =
            query("SELECT state FROM id_sys_numbers WHERE id_sys = " + std::to_string(*id));
        const auto rows = query("SELECT count(*) FROM boards WHERE record_id = '" +
                                line["record_id"].get<std::string>() + "'");
        if (commitGoesThrough) {
            EXPECT_EQ(state, "verified");
            EXPECT_EQ(rows, "1");
        } else {
            EXPECT_NE(error.find("not stored"), std::string::npos) << error;
            EXPECT_EQ(state, "reserved") << "the number is still this station's to give back";
            EXPECT_EQ(rows, "0");
            numbers.release(*id);
            EXPECT_EQ(query("SELECT state FROM id_sys_numbers WHERE id_sys = " +
                            std::to_string(*id)),
                      "free");
        }
    }
}

// A station's backend frozen with SIGSTOP: giving a number back (a failed or
// interrupted board) ends within the bound and says the number waits for its
// lease; the next board connects again.
TEST_F(DbBoundsTest, GivingANumberBackToAFrozenBackendIsBoundedAndTheNextBoardReconnects) {
    LineConnection station(db.conninfo(), "s1", collect(), kShort);
    DbIdSysSource numbers(station, "s1", 60s, collect());
    std::string error;
    const auto id = numbers.reserve(error);
    ASSERT_TRUE(id) << error;
    const auto backend = pqxx::nontransaction(station.get())
                             .exec("SELECT pg_backend_pid()")[0][0]
                             .as<int>();
    ASSERT_EQ(::kill(backend, SIGSTOP), 0);
    const auto start = std::chrono::steady_clock::now();
    numbers.release(*id);
    const auto took = std::chrono::steady_clock::now() - start;
    ::kill(backend, SIGCONT);
    EXPECT_GE(took, 3s);
    EXPECT_LT(took, 15s);
    EXPECT_TRUE(warned("lease")) << "the number waits for its lease";
    EXPECT_TRUE(warned("still waiting for the server (giving ID sys"));

    const auto next = numbers.reserve(error);
    ASSERT_TRUE(next) << error;
    EXPECT_NE(*next, *id) << "the number given back in vain is still reserved";
    EXPECT_TRUE(warned("connecting again"));
}

// A station frozen inside its transaction, holding the counter row: the
// server ends that session after the idle bound, and the row is free again.
TEST_F(DbBoundsTest, AStationIdleInItsTransactionLetsTheCounterRowGo) {
    LineConnection frozen(db.conninfo(), "frozen", {}, kShort);
    pqxx::work held(frozen.get());
    held.exec("SELECT next_id_sys FROM id_sys_counter FOR UPDATE");

    LineConnection other(db.conninfo(), "other", collect(), kShort);
    DbIdSysSource numbers(other, "other", 60s, {});
    std::string error;
    EXPECT_FALSE(numbers.reserve(error)) << "the row is held for a while";
    EXPECT_NE(error.find("lock"), std::string::npos) << error;
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(numbers.reserve(error), 1u) << error;
    EXPECT_THROW(held.exec("SELECT 1"), pqxx::broken_connection);
}

} // namespace
} // namespace kt::production::db
