#pragma once

#include <nlohmann/json.hpp>
#include <pqxx/transaction_base>

#include <array>
#include <string>
#include <string_view>

namespace kt::production::db {

/// A row of `boards` that passed, as an SQL condition: the stored column the
/// schema computes (programmed, verified, and its number spent: "ok" in its
/// line, so a board whose trace could not be kept, exit code 3, passed all the
/// same). The same test as IsPassedBoardLine on the log; the page uses it too.
inline constexpr const char* kPassedBoardSql = "passed";
/// What the program records a board for; a line with another operation was
/// not written by it.
inline constexpr std::array<std::string_view, 3> kBoardOperations{"program", "write", "read"};

enum class StoreOutcome { inserted, alreadyHeld };

/// Stores one board: the log line `line` whole, and its typed columns. A line
/// whose "record_id" the database already holds is left alone, so storing a
/// line twice (a retry, a sync) keeps one row. Throws std::invalid_argument
/// for a line that is not a board record (an unknown operation; a station
/// name, barcode or job name that fails the names' check), pqxx errors for the database's
/// refusals (e.g. a second passed board with the same ID sys).
StoreOutcome storeBoard(pqxx::transaction_base& tx, const nlohmann::json& line,
                        const std::string& station);

} // namespace kt::production::db
