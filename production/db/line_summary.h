#pragma once

#include <nlohmann/json.hpp>
#include <pqxx/connection>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace kt::production::db {

/// What the line's page shows, from the boards table. Days and hours are the
/// database session's time zone; "today" starts at its midnight.
struct SummaryOptions {
    /// A station with no programmed board for this long is marked quiet.
    std::chrono::minutes quietAfter{15};
    /// Stations whose last record is older than this are no longer listed.
    std::chrono::hours stationsSeenWithin{24 * 30};
    /// Days of the first-pass yield chart, today included.
    int days = 14;
    /// A station is in trouble when its recent boards (the last
    /// `recentBoards`, of the last `recentWithin`) end in this many failures
    /// in a row...
    int troubleFailuresInARow = 3;
    /// ...or their first-pass yield is under this percentage, over at least
    /// `troubleMinFirstTries` first tries.
    int troubleYieldPercent = 80;
    int troubleMinFirstTries = 5;
    int recentBoards = 20;
    std::chrono::minutes recentWithin{120};
};

/// Stations beyond this many are left out of a summary (the line's totals
/// still count them): a page, not an inventory. Those in trouble come first.
inline constexpr int kMaxSummaryStations = 200;

/// The line at one moment, as one JSON object (documented in docs/database.md):
/// "generated_at", "quiet_after_minutes", "trouble_rules", "line" (the totals
/// of every station and how many are in each state), "stations" (per station:
/// its state and why, the last board, boards today and in the last hour,
/// first-pass yield today and of its recent boards; trouble first, then
/// quiet, never seen, running, each by name), "stations_not_shown",
/// "yield_by_day", "boards_per_hour" (the last 24 hours, oldest first),
/// "failures" (by cause, the last 24 hours). All read in one snapshot. A board
/// is a `program` row that was not refused; it passed as the `passed` column
/// says (one definition, in the schema).
nlohmann::json lineSummary(pqxx::connection& connection, const SummaryOptions& options);

/// The same summary, computed again and again (a served page): the yields of
/// the days before today are read at most every `pastDaysMaxAge` (and when the
/// day changes), since only a late `db sync` changes them, and they cost the
/// most to read (every board of those days is checked for an earlier try).
class LineSummarizer {
public:
    LineSummarizer(SummaryOptions options, std::chrono::seconds pastDaysMaxAge);
    nlohmann::json summary(pqxx::connection& connection);

private:
    SummaryOptions m_options;
    std::chrono::seconds m_pastDaysMaxAge;
    nlohmann::json m_pastDays;
    std::string m_pastDaysToday;
    std::chrono::steady_clock::time_point m_pastDaysTime;
};

/// A search of the boards, newest first.
struct BoardQuery {
    std::optional<std::uint32_t> idSys;
    std::optional<std::string> board;   ///< the barcode, exactly
    std::optional<std::string> station; ///< exactly
    int limit = 50;

    static constexpr int kMaxLimit = 500;
    static constexpr std::size_t kMaxTextBytes = 128;
};

/// Builds a query from request parameters ("id_sys", "board", "station",
/// "limit"; each at most once, nothing else). Empty values mean "any".
/// @return the query, or nothing with the reason in `error`.
std::optional<BoardQuery> parseBoardQuery(const std::multimap<std::string, std::string>& params,
                                          std::string& error);

/// {"boards": [...]}: time, station, operation, id_sys, board, passed,
/// exit_code, error, mismatched fields, job_name, reprogram, record_id.
nlohmann::json findBoards(pqxx::connection& connection, const BoardQuery& query);

} // namespace kt::production::db
