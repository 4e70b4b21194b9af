#include "production/db/db_id_sys_source.h"
#include "production/db/schema.h"
#include "support/pg_test_server.h"

#include <gtest/gtest.h>
#include <pqxx/pqxx>

#include <atomic>
#include <mutex>
#include <random>
#include <set>
#include <thread>

namespace kt::production::db {
namespace {

using namespace std::chrono_literals;

class DbIdSysSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        LineConnection c(db.conninfo(), "test");
        migrate(c);
    }

    // Moves a reservation's lease into the past, as if its time had run out.
    void expireLease(std::uint32_t idSys) {
        LineConnection c(db.conninfo(), "test");
        pqxx::work tx(c);
        tx.exec_params("UPDATE id_sys_numbers SET lease_until = now() - interval '1 second'"
                       " WHERE id_sys = $1",
                       idSys);
        tx.commit();
    }

    std::string stateOf(std::uint32_t idSys) {
        LineConnection c(db.conninfo(), "test");
        pqxx::read_transaction tx(c);
        const auto r = tx.exec_params("SELECT state FROM id_sys_numbers WHERE id_sys = $1", idSys);
        return r.empty() ? "none" : r[0][0].as<std::string>();
    }

    test::TempDatabase db;
};

TEST_F(DbIdSysSourceTest, HandsOutInOrderAndReusesAFailedBoardsNumber) {
    LineConnection c(db.conninfo(), "test");
    DbIdSysSource numbers(c, "s1", 60s, {});
    std::string error;
    EXPECT_EQ(numbers.reserve(error), 1u);
    EXPECT_EQ(numbers.reserve(error), 2u);
    EXPECT_EQ(numbers.reserve(error), 3u);
    ASSERT_TRUE(numbers.commit(1, error)) << error;
    numbers.release(2);
    ASSERT_TRUE(numbers.commit(3, error)) << error;
    EXPECT_EQ(stateOf(2), "free");

    EXPECT_EQ(numbers.reserve(error), 2u) << "the failed board's number comes back first";
    EXPECT_EQ(numbers.reserve(error), 4u);
    EXPECT_EQ(stateOf(1), "verified");
    EXPECT_EQ(stateOf(2), "reserved");

    EXPECT_FALSE(numbers.commit(1, error)) << "a verified number cannot be committed twice";
    EXPECT_FALSE(numbers.commit(99, error)) << "nor one never reserved";
    numbers.release(1); // not held: no effect
    EXPECT_EQ(stateOf(1), "verified");
}

TEST_F(DbIdSysSourceTest, StationsReservingAtOnceNeverShareAVerifiedNumber) {
    constexpr int kStations = 4;
    constexpr int kBoards = 30;
    std::mutex mutex;
    std::multiset<std::uint32_t> verified;
    std::atomic<int> failures{0};
    std::vector<std::thread> stations;
    for (int s = 0; s < kStations; ++s)
        stations.emplace_back([&, s] {
            try {
                LineConnection c(db.conninfo(), "test");
                DbIdSysSource numbers(c, "station" + std::to_string(s), 60s, {});
                std::minstd_rand random(static_cast<unsigned>(s + 1));
                for (int b = 0; b < kBoards; ++b) {
                    std::string error;
                    const auto id = numbers.reserve(error);
                    if (!id) {
                        ADD_FAILURE() << error;
                        ++failures;
                        return;
                    }
                    if (random() % 4 == 0) { // a board that fails
                        numbers.release(*id);
                        continue;
                    }
                    if (!numbers.commit(*id, error)) {
                        ADD_FAILURE() << error;
                        ++failures;
                        return;
                    }
                    const std::lock_guard lock(mutex);
                    verified.insert(*id);
                }
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
                ++failures;
            }
        });
    for (auto& t : stations)
        t.join();
    ASSERT_EQ(failures, 0);
    const std::set<std::uint32_t> distinct(verified.begin(), verified.end());
    EXPECT_EQ(distinct.size(), verified.size());

    LineConnection c(db.conninfo(), "test");
    pqxx::read_transaction tx(c);
    EXPECT_EQ(tx.exec("SELECT count(*) FROM id_sys_numbers WHERE state = 'verified'")[0][0]
                  .as<std::size_t>(),
              verified.size());
    EXPECT_EQ(
        tx.exec("SELECT count(*) FROM id_sys_numbers WHERE state = 'reserved'")[0][0].as<int>(), 0);
    // Failed numbers were reused: no number beyond what the boards needed.
    const auto highest = tx.exec("SELECT max(id_sys) FROM id_sys_numbers")[0][0].as<std::size_t>();
    EXPECT_LE(highest, verified.size() + kStations);
}

TEST_F(DbIdSysSourceTest, ADeadStationsNumberIsReusedOnlyAfterItsLease) {
    LineConnection ca(db.conninfo(), "test");
    LineConnection cb(db.conninfo(), "test");
    DbIdSysSource dead(ca, "dead", 600s, {});
    DbIdSysSource alive(cb, "alive", 600s, {});
    std::string error;
    ASSERT_EQ(dead.reserve(error), 1u);
    EXPECT_EQ(alive.reserve(error), 2u) << "a leased number is not handed out";
    ASSERT_TRUE(alive.commit(2, error)) << error;

    expireLease(1);
    EXPECT_EQ(alive.reserve(error), 1u) << "after the lease the number is free again";
    ASSERT_TRUE(alive.commit(1, error)) << error;

    // The station was only slow, not dead: its late verify must not count.
    EXPECT_FALSE(dead.commit(1, error));
    EXPECT_NE(error.find("alive"), std::string::npos) << error;
    EXPECT_EQ(stateOf(1), "verified");
}

TEST_F(DbIdSysSourceTest, ALateStationWhoseNumberNobodyTookStillCommits) {
    LineConnection c(db.conninfo(), "test");
    DbIdSysSource slow(c, "slow", 1s, {});
    std::string error;
    ASSERT_EQ(slow.reserve(error), 1u);
    expireLease(1);
    EXPECT_TRUE(slow.commit(1, error)) << error;
    EXPECT_EQ(stateOf(1), "verified");
}

TEST_F(DbIdSysSourceTest, NextNumberMovesOnlyForwardAndStopsAtSevenDigits) {
    LineConnection c(db.conninfo(), "test");
    DbIdSysSource numbers(c, "s1", 60s, {});
    std::string error;
    ASSERT_EQ(numbers.reserve(error), 1u);
    EXPECT_THROW(setNextIdSys(c, 1), std::runtime_error);
    EXPECT_THROW(setNextIdSys(c, 10'000'000), std::runtime_error);
    setNextIdSys(c, 9'999'999);
    EXPECT_EQ(numbers.reserve(error), 9'999'999u);
    EXPECT_FALSE(numbers.reserve(error));
    EXPECT_NE(error.find("9999999"), std::string::npos) << error;
    numbers.release(9'999'999);
    EXPECT_EQ(numbers.reserve(error), 9'999'999u) << "a freed number is still there";
}

// A server of its own, so that stopping it leaves the other tests alone.
TEST(DbIdSysSourceServerDown, EveryStepReportsTheLossAndTheReservationSurvivesIt) {
    test::PgTestServer server;
    test::TempDatabase db(server);
    LineConnection c(db.conninfo(), "test");
    migrate(c);
    std::vector<std::string> warnings;
    DbIdSysSource numbers(c, "s1", 60s, [&](const std::string& w) { warnings.push_back(w); });
    std::string error;
    ASSERT_EQ(numbers.reserve(error), 1u) << error;
    ASSERT_EQ(numbers.reserve(error), 2u) << error;

    server.down();
    EXPECT_FALSE(numbers.reserve(error));
    EXPECT_NE(error.find("database"), std::string::npos) << error;
    EXPECT_FALSE(numbers.commit(1, error));
    EXPECT_NE(error.find("database"), std::string::npos) << error;
    numbers.release(2);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("lease"), std::string::npos) << warnings[0];

    server.up();
    EXPECT_TRUE(numbers.commit(1, error)) << "the reservation outlived the outage: " << error;
    numbers.release(2);
    EXPECT_EQ(numbers.reserve(error), 2u) << error;
}

} // namespace
} // namespace kt::production::db
