#pragma once

#include "cli/board_session.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace kt::cli {

/// What one board goes through; the steps run in this order.
struct BoardSteps {
    std::string operation;                   ///< "write", "read" or "program"
    const WriteFieldValues* write = nullptr; ///< Write these values first, if set
    std::int32_t settleMs = 0;               ///< then wait this long
    bool read = false;                       ///< then Read
    bool optical = false;                    ///< pressing nothing
    bool verify = false;                     ///< then compare with what was written
};

struct BoardOutcome {
    nlohmann::json result; ///< ok, operation, image, id_sys, read, verify, duration_ms, error
    int exitCode = 0;
};

BoardOutcome RunBoard(BoardSession& session, const BoardSteps& steps);

/// The command's `exitCode`, raised to ExitCannotOpen when the bus trace could
/// not be written whole: a cut trace must not end in success.
int WithTraceOutcome(const BoardSession& session, int exitCode);

} // namespace kt::cli
