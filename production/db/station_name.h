#pragma once

#include <string>
#include <string_view>

namespace kt::production::db {

/// Longest station name, in characters (code points).
inline constexpr std::size_t kStationNameMaxChars = 64;

/// A station name goes into every row, log line and report line, so it must
/// be one printable line that shows what it is: valid UTF-8, 1 to 64
/// characters, no control characters, no invisible formatting characters
/// (text::CheckName, as barcodes and job names). Empty when `name` is fine,
/// else the reason for the operator.
std::string stationNameProblem(std::string_view name);

/// The longest prefix of `text` of at most `maxBytes` bytes that ends on a
/// character boundary (never half a UTF-8 character).
std::string_view cutAtCharacter(std::string_view text, std::size_t maxBytes);

/// `text` for an error message: at most `maxChars` characters, control and
/// invisible formatting characters shown as '?', with "..." when it was shortened.
std::string shownInMessage(std::string_view text, std::size_t maxChars = 40);

/// The server's application_name of a station's sessions: "kt7301 NAME", cut
/// to the server's 63-byte limit at a character boundary.
std::string applicationName(std::string_view station);

} // namespace kt::production::db
