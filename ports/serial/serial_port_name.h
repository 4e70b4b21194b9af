#pragma once

#include <string>

namespace kt {

/// The device path that a serial port name stands for. Only the first 79
/// characters of `name` count.
///   "com1" .. "comN" (any letter case, N without leading zeros) -> /dev/ttyS0 .. /dev/ttyS(N-1)
///   a name beginning with "/"                                   -> that path, as given
///   any other name, e.g. "ttyUSB0" or "pts/3"                     -> /dev/<name>
/// An empty name gives an empty path, which names no device.
std::string serialDevicePath(const std::string& name);

} // namespace kt
