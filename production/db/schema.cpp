#include "production/db/schema.h"

#include <array>
#include <pqxx/pqxx>
#include <stdexcept>

namespace kt::production::db {
namespace {

struct Migration {
    int version;
    const char* sql;
};

// Append only: a released migration is never edited, a change is a new one.
constexpr std::array kMigrations{
    Migration{1, R"sql(
-- The next number never handed out yet. One row.
CREATE TABLE id_sys_counter (
    only_row boolean PRIMARY KEY DEFAULT true CHECK (only_row),
    next_id_sys integer NOT NULL CHECK (next_id_sys BETWEEN 0 AND 10000000)
);
INSERT INTO id_sys_counter (next_id_sys) VALUES (1);

-- Every number ever handed out. A number is 'reserved' by one station while it
-- programs a board (until lease_until), 'verified' for good once that board
-- verified, or 'free' again after a failed board, to be handed out next.
CREATE TABLE id_sys_numbers (
    id_sys integer PRIMARY KEY CHECK (id_sys BETWEEN 0 AND 9999999),
    state text NOT NULL CHECK (state IN ('free', 'reserved', 'verified')),
    station text,
    lease_token text,
    reserved_at timestamptz,
    lease_until timestamptz,
    verified_at timestamptz,
    CHECK ((state = 'reserved') = (lease_token IS NOT NULL AND lease_until IS NOT NULL)),
    CHECK ((state = 'verified') = (verified_at IS NOT NULL))
);

-- One row per board: the log line of the station, whole, and the columns
-- quality asks about.
CREATE TABLE boards (
    id bigserial PRIMARY KEY,
    record_id text NOT NULL UNIQUE,
    time timestamptz NOT NULL,
    station text NOT NULL,
    operation text NOT NULL,
    id_sys integer,
    image bigint[] CHECK (image IS NULL OR cardinality(image) = 10),
    read_string text,
    verify_ok boolean,
    mismatches jsonb,
    duration_ms double precision,
    exit_code smallint NOT NULL,
    record jsonb NOT NULL,
    stored_at timestamptz NOT NULL DEFAULT now()
);

-- The last line of defence: whatever a station does, two boards that passed
-- never carry the same number.
CREATE UNIQUE INDEX boards_one_passed_board_per_id_sys ON boards (id_sys)
    WHERE operation = 'program' AND verify_ok AND exit_code = 0;
)sql"},
    Migration{2, R"sql(
-- Report filters and the search for a free number.
CREATE INDEX boards_by_time ON boards (time DESC, id DESC);
CREATE INDEX boards_by_id_sys ON boards (id_sys, time DESC);
CREATE INDEX boards_by_station ON boards (station, time DESC);
CREATE INDEX id_sys_numbers_not_verified ON id_sys_numbers (id_sys) WHERE state <> 'verified';
)sql"},
    Migration{3, R"sql(
-- Passed boards stored by `db sync` from stations without the database left
-- their numbers unspent: spend them, and start new numbers above them.
INSERT INTO id_sys_numbers (id_sys, state, station, verified_at)
SELECT DISTINCT ON (id_sys) id_sys, 'verified', station, now() FROM boards
 WHERE operation = 'program' AND verify_ok AND exit_code = 0 AND id_sys BETWEEN 0 AND 9999999
 ORDER BY id_sys, time
ON CONFLICT (id_sys) DO UPDATE
   SET state = 'verified', station = EXCLUDED.station, lease_token = NULL, lease_until = NULL,
       verified_at = now()
 WHERE id_sys_numbers.state <> 'verified';
UPDATE id_sys_counter
   SET next_id_sys = (SELECT max(id_sys) + 1 FROM id_sys_numbers)
 WHERE next_id_sys <= (SELECT max(id_sys) FROM id_sys_numbers);
)sql"},
    Migration{4, R"sql(
-- The board's own barcode and the job that programmed it.
ALTER TABLE boards ADD COLUMN board text;
ALTER TABLE boards ADD COLUMN job_name text;
ALTER TABLE boards ADD COLUMN job_sha256 text;
ALTER TABLE boards ADD COLUMN reprogram boolean NOT NULL DEFAULT false;
CREATE INDEX boards_by_board ON boards (board, time DESC) WHERE board IS NOT NULL;
)sql"},
    Migration{5, R"sql(
-- The line's page counts programmed boards by time and by station; with the
-- columns it counts in the index, a summary over years of boards reads only
-- the few index pages of the hours and days it shows.
CREATE INDEX boards_program_by_time ON boards (time DESC)
    INCLUDE (station, exit_code, board) WHERE operation = 'program';
CREATE INDEX boards_program_by_station ON boards (station, time DESC)
    INCLUDE (exit_code, board) WHERE operation = 'program';
)sql"},
    Migration{6, R"sql(
-- One definition of a passed board for every reader (the line's page, the
-- barcode look-up, reports): its verify passed and its number is spent. A
-- station records "ok": true only once both hold (a board whose number could
-- not be marked as used is recorded as failed, a trace that could not be
-- written does not fail a board); a line without "ok" (older versions) passed
-- when it verified with exit code 0.
ALTER TABLE boards ADD COLUMN passed boolean NOT NULL GENERATED ALWAYS AS (
    operation = 'program' AND coalesce(verify_ok, false)
    AND CASE jsonb_typeof(record -> 'ok') WHEN 'boolean' THEN (record -> 'ok')::boolean
             ELSE exit_code = 0 END) STORED;
-- A scanned barcode refused because that board had passed before: nothing
-- was sent to the board, so the row is no board at all.
ALTER TABLE boards ADD COLUMN refused boolean NOT NULL GENERATED ALWAYS AS (
    record ? 'duplicate_of') STORED;
-- The page's indexes again, with the new columns and without the refusals.
DROP INDEX boards_program_by_time;
DROP INDEX boards_program_by_station;
CREATE INDEX boards_program_by_time ON boards (time DESC)
    INCLUDE (station, exit_code, board, passed) WHERE operation = 'program' AND NOT refused;
CREATE INDEX boards_program_by_station ON boards (station, time DESC)
    INCLUDE (exit_code, board, passed) WHERE operation = 'program' AND NOT refused;
CREATE INDEX boards_refused_by_station ON boards (station, time DESC) WHERE refused;
)sql"},
    Migration{7, R"sql(
-- The last line of defence follows the one definition of passed: a board
-- whose trace could not be kept (exit code 3) passed and spent its number too.
DROP INDEX boards_one_passed_board_per_id_sys;
CREATE UNIQUE INDEX boards_one_passed_board_per_id_sys ON boards (id_sys) WHERE passed;
)sql"},
    Migration{8, R"sql(
-- The bus the station drove the board on, as its line names it ("ppdev",
-- "ftdi:FT4ABC12", "ftdi:usb:1-4.2", "simulated", "none"): taken from the line
-- itself, so no writer can disagree with it. Lines from before it was
-- recorded have none.
ALTER TABLE boards ADD COLUMN bus text GENERATED ALWAYS AS (
    CASE jsonb_typeof(record -> 'ports' -> 'bus') WHEN 'string' THEN record -> 'ports' ->> 'bus'
    END) STORED;
)sql"},
};

// Serialises concurrent `db init` runs: the second waits and then finds
// nothing to do.
constexpr long long kMigrationLock = 7301'0001;

int readVersion(pqxx::transaction_base& tx) {
    const auto exists = tx.exec("SELECT to_regclass('kt7301_schema') IS NOT NULL");
    if (!exists[0][0].as<bool>())
        return 0;
    const auto row = tx.exec("SELECT version FROM kt7301_schema");
    return row.empty() ? 0 : row[0][0].as<int>();
}

std::string newerSchemaMessage(int found) {
    return "the database has schema version " + std::to_string(found) +
           ", newer than this kt7301 knows (" + std::to_string(latestSchemaVersion()) +
           "); update kt7301";
}

} // namespace

int latestSchemaVersion() {
    return kMigrations.back().version;
}

int schemaVersion(pqxx::connection& connection) {
    pqxx::read_transaction tx(connection);
    return readVersion(tx);
}

int migrate(pqxx::connection& connection, int targetVersion) {
    pqxx::work tx(connection);
    tx.exec_params("SELECT pg_advisory_xact_lock($1)", kMigrationLock);
    tx.exec("CREATE TABLE IF NOT EXISTS kt7301_schema ("
            " only_row boolean PRIMARY KEY DEFAULT true CHECK (only_row),"
            " version integer NOT NULL)");
    const int before = readVersion(tx);
    if (before > latestSchemaVersion())
        throw std::runtime_error(newerSchemaMessage(before));
    for (const auto& m : kMigrations) {
        if (m.version > before && m.version <= targetVersion)
            tx.exec(m.sql);
    }
    const int after = std::max(before, std::min(targetVersion, latestSchemaVersion()));
    tx.exec_params("INSERT INTO kt7301_schema (version) VALUES ($1)"
                   " ON CONFLICT (only_row) DO UPDATE SET version = EXCLUDED.version",
                   after);
    tx.commit();
    return before;
}

void requireLatestSchema(pqxx::connection& connection) {
    const int found = schemaVersion(connection);
    if (found == latestSchemaVersion())
        return;
    if (found > latestSchemaVersion())
        throw std::runtime_error(newerSchemaMessage(found));
    throw std::runtime_error(found == 0
                                 ? std::string("the database has no kt7301 schema; run "
                                               "\"kt7301 db init\" once")
                                 : "the database has schema version " + std::to_string(found) +
                                       "; run \"kt7301 db init\" to upgrade it");
}

} // namespace kt::production::db
