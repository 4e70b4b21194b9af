#pragma once

#include <nlohmann/json.hpp>
#include <pqxx/transaction_base>

#include <string>

namespace kt::production::db {

/// A row of `boards` that passed, as an SQL condition: programmed, verified,
/// and its number spent ("ok" in its line). A board whose trace could not be
/// kept (exit code 3) passed all the same; the same test as
/// IsPassedBoardLine on the log. "ok" is compared as JSON, never cast, so a
/// stored line with an odd "ok" cannot break a query.
inline constexpr const char* kPassedBoardSql =
    "(operation = 'program' AND verify_ok AND record->'ok' = 'true'::jsonb)";

enum class StoreOutcome { inserted, alreadyHeld };

/// Stores one board: the log line `line` whole, and its typed columns. A line
/// whose "record_id" the database already holds is left alone, so storing a
/// line twice (a retry, a sync) keeps one row. Throws std::invalid_argument
/// for a line that is not a board record, pqxx errors for the database's
/// refusals (e.g. a second passed board with the same ID sys).
StoreOutcome storeBoard(pqxx::transaction_base& tx, const nlohmann::json& line,
                        const std::string& station);

} // namespace kt::production::db
