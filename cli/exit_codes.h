#pragma once

namespace kt::cli {

/// What `kt7301` returns; scripts rely on these.
enum ExitCode : int {
    ExitSuccess = 0,
    ExitDeviceFailed = 1, ///< no valid string from the meter, verify mismatch
    ExitUsage = 2,        ///< bad option or field; nothing was sent
    ExitCannotOpen = 3,   ///< port, counter file, log or database could not be used
    ExitNotATrace = 4,    ///< decode-trace: the file is no bus trace, or a damaged one
    // Stopped by a signal: 128 + its number, as a shell reports it (StopSignals::exitCode).
    ExitStoppedBySighup = 129,
    ExitStoppedBySigint = 130,
    ExitStoppedBySigterm = 143,
};

} // namespace kt::cli
