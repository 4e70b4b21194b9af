#pragma once

#include "production/board_history.h"

#include <nlohmann/json.hpp>

#include <iosfwd>
#include <optional>
#include <string>

namespace kt::cli {

/// One board's barcode, as the station takes it before the Write.
struct ScannedBoard {
    enum class Status {
        Ready,        ///< a good code that may be programmed
        Refused,      ///< the code already passed and --reprogram was not given
        InputEnded,   ///< standard input ended (Ctrl-D): the run stops here
        HistoryLost,  ///< the log or database could not be asked
    };
    Status status = Status::InputEnded;
    std::string code;
    std::optional<production::PassedBoard> earlier; ///< the passed record found, if any
    std::string error;                              ///< HistoryLost: why
};

/// Asks "Insert board K of N and scan its barcode" on `prompt` and reads one
/// line from `in` (a USB scanner types the code and Enter). A line that is no
/// good code (empty, too long, not UTF-8, a control character) is named and
/// asked again. The code is then looked up in `history`.
ScannedBoard ScanBoard(unsigned k, unsigned n, production::BoardHistory& history,
                       bool reprogram, std::istream& in, std::ostream& prompt);

/// The result of a board refused before its Write because its code passed before.
nlohmann::json RefusedBoardResult(const ScannedBoard& scanned);

} // namespace kt::cli
