#pragma once

#include <termios.h>

namespace kt::ports::serial {

/// The terminal settings of the serial line, built from the device's current
/// ones: 2400 baud, 7 data bits, odd parity, one stop bit; raw input and
/// output with no echo, no signals, no CR/LF mapping; no RTS/CTS and no
/// XON/XOFF handshake; DTR and RTS left alone on close (HUPCL off); reads that
/// return at once with what waits (VMIN 0, VTIME 0).
///
/// Input parity checking (INPCK) stays off: with it on, the terminal layer
/// would turn a damaged character into NUL, which the NUL stripping then
/// drops unseen. Line errors are taken from the driver's error counters.
termios serialLineTermios(const termios& current);

} // namespace kt::ports::serial
