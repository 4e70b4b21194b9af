#pragma once

#include <nlohmann/json.hpp>
#include <pqxx/connection>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kt::production::db {

struct ReportFilter {
    std::optional<std::uint32_t> idSys = std::nullopt;
    /// Any time text the server reads as a timestamp, e.g. "2026-12-16 08:00+01".
    std::optional<std::string> since = std::nullopt;
    std::optional<std::string> station = std::nullopt;
    std::optional<std::string> board = std::nullopt; ///< the board's barcode
};

/// The boards that match, newest first: each one its log line plus "station".
std::vector<nlohmann::json> reportBoards(pqxx::connection& connection, const ReportFilter& filter);

} // namespace kt::production::db
