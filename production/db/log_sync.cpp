#include "production/db/log_sync.h"

#include "production/db/board_rows.h"
#include "production/db/station_name.h"
#include "production/log_lines.h"
#include "text/quoted_input.h"

#include <pqxx/pqxx>

#include <nlohmann/json.hpp>

namespace kt::production::db {
namespace {

// The numbers of passed boards are spent, whoever handed them out.
constexpr const char* kSpendNumber = R"sql(
INSERT INTO id_sys_numbers (id_sys, state, station, verified_at)
SELECT id_sys, 'verified', station, now() FROM boards
 WHERE record_id = $1 AND passed
   AND id_sys BETWEEN 0 AND 9999999
ON CONFLICT (id_sys) DO UPDATE
   SET state = 'verified', station = EXCLUDED.station, lease_token = NULL, lease_until = NULL,
       verified_at = coalesce(id_sys_numbers.verified_at, now())
 WHERE id_sys_numbers.state <> 'verified'
)sql";

// New numbers start above every number spent. Last, so that the counter row,
// which every station needs for a new number, is locked only at the end.
constexpr const char* kMoveCounterPast = R"sql(
UPDATE id_sys_counter
   SET next_id_sys = greatest(next_id_sys,
                              (SELECT max(id_sys) + 1 FROM id_sys_numbers WHERE state = 'verified'))
 WHERE next_id_sys < (SELECT max(id_sys) + 1 FROM id_sys_numbers WHERE state = 'verified')
)sql";

} // namespace

SyncResult syncLog(LineConnection& connection, std::istream& log, const std::string& station) {
    SyncResult result;
    std::string why;
    if (!connection.reopenIfBroken(why))
        throw std::runtime_error(why);
    std::optional<pqxx::work> work;
    {
        auto bounded = connection.bound("starting the sync");
        work.emplace(connection.get());
    }
    auto& tx = *work;
    std::string text;
    LogLineReader lines(log);
    while (lines.next(text)) {
        const std::size_t lineNumber = lines.lineNumber();
        if (text.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        const auto reject = [&](const std::string& reason) {
            result.rejected.push_back("line " + std::to_string(lineNumber) + ": " + reason);
        };
        if (JsonNestingDepth(text, kMaxLogLineDepth) > kMaxLogLineDepth) {
            reject("nested deeper than " + std::to_string(kMaxLogLineDepth) +
                   " levels: no board record");
            continue;
        }
        nlohmann::json line;
        try {
            line = nlohmann::json::parse(text);
        } catch (const nlohmann::json::parse_error&) {
            reject("not a whole JSON line");
            continue;
        }
        const auto own = line.is_object() ? line.find("station") : line.end();
        const std::string lineStation =
            own != line.end() && own->is_string() ? own->get<std::string>() : station;
        // A savepoint per line: a refused line leaves the others standing.
        // (Plain SQL: a pqxx subtransaction cannot be rolled back once it failed.)
        auto bounded =
            connection.bound("storing line " + std::to_string(lineNumber) + " of the log");
        tx.exec("SAVEPOINT line");
        try {
            const auto outcome = storeBoard(tx, line, lineStation);
            tx.exec_params(kSpendNumber, line["record_id"].get<std::string>());
            tx.exec("RELEASE SAVEPOINT line");
            ++(outcome == StoreOutcome::inserted ? result.inserted : result.alreadyHeld);
        } catch (const std::invalid_argument& e) {
            tx.exec("ROLLBACK TO SAVEPOINT line");
            reject(shownInMessage(e.what(), 300));
        } catch (const pqxx::sql_error& e) {
            tx.exec("ROLLBACK TO SAVEPOINT line");
            reject(shownInMessage(text::OneLine(e.what()), 300));
        }
    }
    if (lines.failed())
        throw std::runtime_error("the log could not be read to its end");
    // Read past, never held: no board record is that long.
    for (const auto n : lines.skipped())
        result.rejected.push_back("line " + std::to_string(n) + ": longer than " +
                                  std::to_string(lines.maxLineBytes()) + " bytes: not read");
    auto bounded = connection.bound("committing the sync");
    tx.exec(kMoveCounterPast);
    tx.commit();
    return result;
}

} // namespace kt::production::db
