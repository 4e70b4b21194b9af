#pragma once

namespace kt::process {

/// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed. Called
/// first in main() by both programs: otherwise the next file opened (the
/// production log) would get descriptor 1 or 2, and lines meant for the
/// screen would land in it.
void ReopenClosedStandardDescriptors() noexcept;

/// Makes a write to a pipe whose reader has gone fail with EPIPE instead of
/// killing the process with SIGPIPE: a trace into a FIFO, or stdout into
/// `head`, is then an output error the program reports, with the board's
/// outcome decided and logged and the bus left at its rest level.
void IgnoreBrokenPipes() noexcept;

} // namespace kt::process
