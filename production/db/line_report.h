#pragma once

#include <nlohmann/json.hpp>
#include "production/db/line_connection.h"

#include <cstddef>
#include <cstdint>
#include <functional>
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
    /// At most this many boards (the newest).
    std::optional<std::uint64_t> limit = std::nullopt;
};

/// A text of a board's line longer than this many characters is cut in the
/// report, ending in "… [cut: N characters in all]".
inline constexpr std::size_t kReportTextCharacters = 2000;
/// A line still longer than this many bytes is shown by its columns and a
/// "cut" text that says so.
inline constexpr std::size_t kReportLineBytes = 32 * 1024;

/// Hands each board that matches to `each`, newest first: its log line plus
/// "station". The rows come through a cursor a batch at a time, so memory
/// stays flat whatever the number of boards; each batch is one bounded call.
/// Long texts and lines are cut on the server (kReportTextCharacters,
/// kReportLineBytes), so a batch never holds a huge line.
/// @return the number of boards.
std::size_t reportBoards(LineConnection& connection, const ReportFilter& filter,
                         const std::function<void(const nlohmann::json&)>& each);

/// The same, collected (for a few boards).
std::vector<nlohmann::json> reportBoards(LineConnection& connection, const ReportFilter& filter);

} // namespace kt::production::db
