#pragma once

#include "production/db/line_connection.h"

#include <cstddef>
#include <istream>
#include <string>
#include <vector>

namespace kt::production::db {

struct SyncResult {
    std::size_t inserted = 0;
    std::size_t alreadyHeld = 0;
    /// "line N: reason" for every line that was not stored.
    std::vector<std::string> rejected;
};

/// Stores every line of a station's log that the database does not hold yet,
/// exactly once: lines are matched by their "record_id", so running it again,
/// or on a log the station already stored live, adds nothing. A line without
/// its own "station" is taken as written by `station`. One transaction: a
/// connection lost half way stores nothing, and the sync can simply be run again.
///
/// The number of every passed board stored is spent (verified) in the line's
/// numbering, and the next new number moves past the highest: a log written
/// by a station with its own counter file never lets the database hand one
/// of its numbers out again. (A station's live reservation of such a number
/// is taken away; its board then does not count as verified.)
/// Each line is one bounded call. A line longer than kMaxLogLineBytes (read
/// past in blocks, never held) or nested deeper than kMaxLogLineDepth is refused.
SyncResult syncLog(LineConnection& connection, std::istream& log, const std::string& station);

} // namespace kt::production::db
