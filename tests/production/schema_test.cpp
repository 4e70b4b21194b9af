#include "production/db/db_id_sys_source.h"
#include "production/db/schema.h"
#include "support/board_lines.h"
#include "support/pg_test_server.h"

#include <gtest/gtest.h>
#include <pqxx/pqxx>

#include <thread>

namespace kt::production::db {
namespace {

using namespace std::chrono_literals;

// Everything that makes up the schema, as text to compare.
std::string schemaSnapshot(pqxx::connection& c) {
    pqxx::read_transaction tx(c);
    std::string out;
    for (const auto& row : tx.exec("SELECT table_name, column_name, data_type, is_nullable,"
                                   " coalesce(column_default, '')"
                                   " FROM information_schema.columns WHERE table_schema = 'public'"
                                   " ORDER BY table_name, ordinal_position"))
        out += row[0].as<std::string>() + "." + row[1].as<std::string>() + " " +
               row[2].as<std::string>() + " " + row[3].as<std::string>() + " " +
               row[4].as<std::string>() + "\n";
    for (const auto& row :
         tx.exec("SELECT indexdef FROM pg_indexes WHERE schemaname = 'public' ORDER BY indexname"))
        out += row[0].as<std::string>() + "\n";
    for (const auto& row : tx.exec("SELECT conname, pg_get_constraintdef(oid) FROM pg_constraint"
                                   " WHERE connamespace = 'public'::regnamespace ORDER BY conname"))
        out += row[0].as<std::string>() + " " + row[1].as<std::string>() + "\n";
    return out;
}

TEST(Schema, InitTwiceGivesTheSameSchemaAndKeepsTheData) {
    test::TempDatabase db;
    LineConnection c(db.conninfo(), "test");
    EXPECT_EQ(schemaVersion(c), 0);
    EXPECT_EQ(migrate(c), 0);
    const auto first = schemaSnapshot(c);
    DbIdSysSource numbers(c, "s1", 60s, {});
    std::string error;
    const auto id = numbers.reserve(error);
    ASSERT_TRUE(id) << error;
    ASSERT_TRUE(numbers.commit(*id, error)) << error;

    EXPECT_EQ(migrate(c), latestSchemaVersion());
    EXPECT_EQ(schemaSnapshot(c), first);
    EXPECT_NO_THROW(requireLatestSchema(c));
    const auto next = numbers.reserve(error);
    ASSERT_TRUE(next) << error;
    EXPECT_EQ(*next, *id + 1) << "the counter survived the second init";
}

TEST(Schema, UpgradesAnOlderVersionInPlace) {
    test::TempDatabase db;
    LineConnection c(db.conninfo(), "test");
    migrate(c, 1);
    ASSERT_EQ(schemaVersion(c), 1);
    EXPECT_THROW(requireLatestSchema(c), std::runtime_error) << "a station refuses an old schema";
    {
        // A row with the columns version 1 has, as a station of that version stored it.
        pqxx::work tx(c);
        // A passed board stored by a sync, its number never spent in the numbering.
        tx.exec_params("INSERT INTO boards (record_id, time, station, operation, id_sys,"
                       " verify_ok, exit_code, record)"
                       " VALUES ('a1', now(), 's1', 'program', 7, true, 0, $1::jsonb)",
                       test::programLine("a1", 7, true).dump());
        tx.commit();
    }
    DbIdSysSource numbers(c, "s1", 60s, {});
    std::string error;
    ASSERT_EQ(numbers.reserve(error), 1u) << error;

    EXPECT_EQ(migrate(c), 1);
    EXPECT_EQ(schemaVersion(c), latestSchemaVersion());
    EXPECT_NO_THROW(requireLatestSchema(c));
    pqxx::read_transaction tx(c);
    EXPECT_EQ(tx.exec("SELECT count(*) FROM boards WHERE record_id = 'a1'")[0][0].as<int>(), 1);
    EXPECT_EQ(tx.exec("SELECT board IS NULL AND job_name IS NULL AND NOT reprogram FROM boards"
                      " WHERE record_id = 'a1'")[0][0]
                  .as<bool>(),
              true)
        << "a board stored before barcodes has none, and was not reprogrammed";
    EXPECT_TRUE(tx.exec("SELECT bus IS NULL FROM boards WHERE record_id = 'a1'")[0][0].as<bool>())
        << "a board stored before the bus was recorded names none";
    EXPECT_EQ(tx.exec("SELECT count(*) FROM pg_indexes WHERE indexname = 'boards_by_time'")[0][0]
                  .as<int>(),
              1);
    EXPECT_EQ(tx.exec("SELECT state FROM id_sys_numbers WHERE id_sys = 1")[0][0].as<std::string>(),
              "reserved")
        << "a reservation held during the upgrade stays";
    EXPECT_EQ(tx.exec("SELECT state FROM id_sys_numbers WHERE id_sys = 7")[0][0].as<std::string>(),
              "verified")
        << "the synced board's number is spent by the upgrade";
    EXPECT_EQ(tx.exec("SELECT next_id_sys FROM id_sys_counter")[0][0].as<int>(), 8);

    // The upgrade gives the same schema as a fresh init.
    test::TempDatabase fresh;
    pqxx::connection f(fresh.conninfo());
    migrate(f);
    tx.commit();
    EXPECT_EQ(schemaSnapshot(c), schemaSnapshot(f));
}

TEST(Schema, RefusesASchemaNewerThanTheProgram) {
    test::TempDatabase db;
    pqxx::connection c(db.conninfo());
    EXPECT_THROW(requireLatestSchema(c), std::runtime_error) << "no schema at all";
    migrate(c);
    {
        pqxx::work tx(c);
        tx.exec_params("UPDATE kt7301_schema SET version = $1", latestSchemaVersion() + 1);
        tx.commit();
    }
    EXPECT_THROW(migrate(c), std::runtime_error);
    EXPECT_THROW(requireLatestSchema(c), std::runtime_error);
}

TEST(Schema, TwoInitsAtOnceBothSucceed) {
    test::TempDatabase db;
    std::vector<std::thread> inits;
    std::atomic<int> failures{0};
    for (int i = 0; i < 3; ++i)
        inits.emplace_back([&] {
            try {
                pqxx::connection c(db.conninfo());
                migrate(c);
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
                ++failures;
            }
        });
    for (auto& t : inits)
        t.join();
    EXPECT_EQ(failures, 0);
    pqxx::connection c(db.conninfo());
    EXPECT_EQ(schemaVersion(c), latestSchemaVersion());
}

} // namespace
} // namespace kt::production::db
