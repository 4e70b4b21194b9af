#pragma once

namespace kt::cli {

/// What `kt7301` returns; scripts rely on these.
enum ExitCode : int {
    ExitSuccess = 0,
    ExitDeviceFailed = 1, ///< no valid string from the meter, verify mismatch
    ExitUsage = 2,        ///< bad option or field; nothing was sent
    ExitCannotOpen = 3,   ///< port, counter file or log could not be opened; nothing was sent
    ExitNotATrace = 4,    ///< decode-trace: the file is no bus trace, or a damaged one
};

} // namespace kt::cli
