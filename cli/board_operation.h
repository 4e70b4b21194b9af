#pragma once

#include "cli/board_session.h"
#include "production/board_recorder.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace kt::cli {

/// What one board goes through; the steps run in this order.
struct BoardSteps {
    std::string operation;                   ///< "write", "read" or "program"
    const programming::WriteFieldValues* write = nullptr; ///< Write these values first, if set
    std::int32_t settleMs = 0;               ///< then wait this long
    bool read = false;                       ///< then Read
    bool optical = false;                    ///< pressing nothing
    bool verify = false;                     ///< then compare with what was written
};

struct BoardOutcome {
    nlohmann::json result; ///< ok, operation, image, id_sys, read, verify, duration_ms, error
    int exitCode = 0;
};

/// Runs the steps. A stop signal ends them at the next wait: the outcome is
/// then failed, its error "interrupted by SIGINT" (or the signal it was), and
/// its exit code 128 + the signal's number.
BoardOutcome RunBoard(BoardSession& session, const BoardSteps& steps);

/// Makes the outcome a failed one for `why` (added to its error) with at
/// least exit code `code`; an interrupted board keeps its signal's code.
void FailOutcome(BoardOutcome& outcome, int code, const std::string& why);

/// Stores the board's record when there is a recorder; a record that could
/// not be stored fails the outcome (exit 3), whatever the board did. A record
/// stored whose copy was lost keeps the outcome, with "copy_error" beside it
/// and exit 3.
/// @return false when the record was not stored.
bool RecordOutcome(BoardOutcome& outcome, production::BoardRecorder* recorder,
                   const nlohmann::json& record);

} // namespace kt::cli
