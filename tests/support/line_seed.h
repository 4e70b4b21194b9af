#pragma once

// A line of stations with a known record, for the tests of the line's page.
// Times are relative to the database's now(); run it in a session whose time
// zone puts now() near noon (lineTimeZone), so "today" and "the last hour" hold
// the same boards whenever the tests run.

#include <pqxx/pqxx>

#include <chrono>
#include <ctime>
#include <string>

namespace kt::test {

/// The station whose name is markup, and the barcode with quotes in it.
inline const std::string kHostileStation = "<script>alert(1)</script>";
inline const std::string kQuotedBarcode = R"("quoted" 'board' <b>&amp;)";

/// A libpq "options" value that sets a time zone where it is now between
/// 12:00 and 13:00.
inline std::string lineTimeZoneOption() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    const int offset = 12 - utc.tm_hour; // local = UTC + offset, -11..+12
    // Etc/GMT-N is N hours ahead of UTC (the sign is POSIX's).
    const std::string zone = offset == 0  ? "UTC"
                             : offset > 0 ? "Etc/GMT-" + std::to_string(offset)
                                          : "Etc/GMT+" + std::to_string(-offset);
    return " options='-c TimeZone=" + zone + "'";
}

/// What the seeded line holds; the tests' expected answers.
///   station      boards today  last hour  first pass (passed/boards)  last board
///   <script>...         5          5        5/5                       passed, 2 min ago
///   bench-1           120         12       96/120                     passed, 1 min ago
///   bench-2            80          9       66/80                      failed (total, id_man)
///   bench-3            30          5       28/29 (B3-R failed, then passed)  quiet, 45 min ago
///   bench-1 yesterday  50: 10 without a string; old-station 40 days ago: one board.
///   One "read" row of bench-1, 30 s ago, counted nowhere but listed.
inline void seedLine(pqxx::connection& connection) {
    pqxx::work tx(connection);
    tx.exec(R"sql(
CREATE TEMP TABLE seed (station text, minutes_ago double precision, id_sys integer, board text,
                        outcome text, fields text[]) ON COMMIT DROP;
-- bench-1: every 5 minutes; i % 10 = 3 no string, i % 10 = 7 ID sys differs.
INSERT INTO seed SELECT 'bench-1', 1 + 5 * i, 1000 + i, 'B1-' || i,
       CASE i % 10 WHEN 3 THEN 'no string' WHEN 7 THEN 'verify' ELSE 'passed' END,
       ARRAY['id_sys'] FROM generate_series(0, 119) i;
-- bench-2: every 7 minutes, no barcodes; i % 8 = 5 port errors, i % 20 = 0 two fields differ.
INSERT INTO seed SELECT 'bench-2', 2 + 7 * i, 2000 + i, NULL,
       CASE WHEN i % 8 = 5 THEN 'port' WHEN i % 20 = 0 THEN 'verify' ELSE 'passed' END,
       ARRAY['total', 'id_man'] FROM generate_series(0, 79) i;
-- bench-3: quiet for 45 minutes; board B3-R failed first (i = 29), then passed (i = 28).
INSERT INTO seed SELECT 'bench-3', 45 + 3 * i, 3000 + i,
       CASE WHEN i >= 28 THEN 'B3-R' ELSE 'B3-' || i END,
       CASE WHEN i = 29 THEN 'verify' ELSE 'passed' END,
       ARRAY['id_sys'] FROM generate_series(0, 29) i;
INSERT INTO seed SELECT '<script>alert(1)</script>', 2 + 2 * i, 4000 + i,
       CASE WHEN i = 1 THEN '"quoted" ''board'' <b>&amp;' ELSE 'H-' || i END, 'passed', NULL
  FROM generate_series(0, 4) i;
-- Yesterday on bench-1, from 23:00 back: i % 5 = 0 no string.
INSERT INTO seed SELECT 'bench-1',
       extract(epoch FROM now() - (date_trunc('day', now()) - interval '1 hour')) / 60 + 10 * i,
       5000 + i, 'B1y-' || i, CASE WHEN i % 5 = 0 THEN 'no string' ELSE 'passed' END,
       ARRAY['id_sys'] FROM generate_series(0, 49) i;
INSERT INTO seed VALUES ('old-station', 40 * 24 * 60, 9000, 'OLD-1', 'passed', NULL);

INSERT INTO boards (record_id, time, station, operation, id_sys, read_string, verify_ok,
                    mismatches, exit_code, record, board)
SELECT 'seed-' || id_sys, now() - make_interval(secs => minutes_ago * 60), station, 'program', id_sys,
       CASE WHEN outcome IN ('no string', 'port') THEN NULL ELSE repeat('0', 75) END,
       outcome = 'passed',
       CASE WHEN outcome = 'verify'
            THEN (SELECT jsonb_agg(jsonb_build_object('field', f, 'expected', '1', 'reported', '2'))
                    FROM unnest(fields) f)
            ELSE '[]'::jsonb END,
       CASE WHEN outcome = 'passed' THEN 0 ELSE 1 END,
       jsonb_build_object('operation', 'program', 'error',
           CASE outcome WHEN 'no string' THEN 'Error reading from device!'
                        WHEN 'port' THEN 'port writes were lost: EIO'
                        WHEN 'verify' THEN 'verify failed:' ELSE NULL END),
       board
  FROM seed;
INSERT INTO boards (record_id, time, station, operation, id_sys, exit_code, record)
VALUES ('seed-read', now() - interval '30 seconds', 'bench-1', 'read', NULL, 0, '{}');
)sql");
    tx.commit();
}

/// Adds to seedLine what the page must not miscount and must point out:
///   bench-4   4 boards today, all failed (the last 10 to 40 min ago): trouble,
///             "4 failed in a row", first pass 0/4.
///   bench-1   3 scans refused as already passed (20 s ago, nothing sent): no
///             boards, not its last board; "refused: already passed" x 3.
///   bench-5   only a read, 5 min ago: never programmed a board ("never seen").
inline void seedTroubleAndRefusals(pqxx::connection& connection) {
    pqxx::work tx(connection);
    tx.exec(R"sql(
INSERT INTO boards (record_id, time, station, operation, id_sys, read_string, verify_ok,
                    mismatches, exit_code, record, board)
SELECT 'trouble-' || i, now() - make_interval(mins => 10 + 10 * i), 'bench-4', 'program',
       6000 + i, NULL, false, '[]'::jsonb, 1,
       jsonb_build_object('operation', 'program', 'ok', false, 'error', 'Error reading from device!'),
       'B4-' || i
  FROM generate_series(0, 3) i;
INSERT INTO boards (record_id, time, station, operation, exit_code, record, board)
SELECT 'refused-' || i, now() - make_interval(secs => 20 + i), 'bench-1', 'program', 1,
       jsonb_build_object('operation', 'program', 'ok', false, 'board', 'B1-0',
           'error', 'board B1-0 already passed; nothing was sent',
           'duplicate_of', jsonb_build_object('record_id', 'seed-1000')),
       'B1-0'
  FROM generate_series(0, 2) i;
INSERT INTO boards (record_id, time, station, operation, exit_code, record)
VALUES ('bench-5-read', now() - interval '5 minutes', 'bench-5', 'read', 0, '{"ok": true}');
)sql");
    tx.commit();
}

/// A line of `stations` stations of 24 boards each today, one every 5 minutes,
/// for the page's looks: station 3 (when there are more than 3) fails its last
/// 5 boards, station 1's name is 64 characters long, every 9th station is
/// quiet, every 4th fails one board in 6.
inline void seedStations(pqxx::connection& connection, int stations) {
    pqxx::work tx(connection);
    tx.exec_params(R"sql(
INSERT INTO boards (record_id, time, station, operation, id_sys, read_string, verify_ok,
                    mismatches, exit_code, record, board)
SELECT 'st-' || s || '-' || i,
       now() - make_interval(mins => 1 + s % 4 + 5 * i + CASE WHEN s % 9 = 8 THEN 40 ELSE 0 END),
       CASE WHEN s = 1 THEN 'Prüfplatz 1 Halle Nord, Linie B, zweites Band links neben Tür 31'
            ELSE 'station-' || lpad(s::text, 3, '0') END,
       'program', 100000 + s * 100 + i, NULL, NOT f, '[]'::jsonb, CASE WHEN f THEN 1 ELSE 0 END,
       jsonb_build_object('operation', 'program', 'ok', NOT f,
                          'error', CASE WHEN f THEN 'Error reading from device!' END),
       'S' || s || '-' || i
  FROM generate_series(0, $1::integer - 1) s
 CROSS JOIN generate_series(0, 23) i
 CROSS JOIN LATERAL (SELECT (s = 3 AND i < 5) OR (s % 4 = 2 AND i % 6 = 1) AS f) x
)sql",
                   stations);
    // As a line's database has them: without statistics the planner guesses
    // a station has no rows and reads them all for each.
    tx.exec("ANALYZE boards");
    tx.commit();
}

/// A role that may only read the line's record, as docs/database.md grants it;
/// dropped at the end.
class ReaderRole {
public:
    ReaderRole(const std::string& adminConninfo, const std::string& name)
        : m_admin(adminConninfo), m_name(name) {
        pqxx::work tx(m_admin);
        const std::string role = tx.quote_name(m_name);
        tx.exec("CREATE ROLE " + role + " LOGIN");
        tx.exec("GRANT CONNECT ON DATABASE " + tx.quote_name(m_admin.dbname()) + " TO " + role);
        tx.exec("GRANT USAGE ON SCHEMA public TO " + role);
        tx.exec("GRANT SELECT ON boards, kt7301_schema TO " + role);
        tx.commit();
    }
    ~ReaderRole() {
        try {
            pqxx::work tx(m_admin);
            tx.exec("DROP OWNED BY " + tx.quote_name(m_name));
            tx.exec("DROP ROLE " + tx.quote_name(m_name));
            tx.commit();
        } catch (...) {
            // The test database and its grants go with the test server.
        }
    }
    ReaderRole(const ReaderRole&) = delete;
    ReaderRole& operator=(const ReaderRole&) = delete;

    const std::string& name() const { return m_name; }

private:
    pqxx::connection m_admin;
    std::string m_name;
};

} // namespace kt::test
