#pragma once

#include <string>

namespace kt::ports::serial {

/// What CommPort keeps of a port name: a path (beginning with "/") whole, up
/// to PathNameMaxLength characters; any other name its first 255 characters.
std::string commPortName(const std::string& name);

/// The part of a CommPort that names the device: a path whole (up to
/// PathNameMaxLength characters), any other name its first 79 characters.
std::string deviceNamePart(const std::string& commPort);

/// The device path that a serial port name stands for, from deviceNamePart().
///   "com1" .. "comN" (any letter case, N without leading zeros) -> /dev/ttyS0 .. /dev/ttyS(N-1)
///   a name beginning with "/"                                   -> that path, as given
///   any other name, e.g. "ttyUSB0" or "pts/3"                     -> /dev/<name>
/// An empty name gives an empty path, which names no device.
std::string serialDevicePath(const std::string& name);

} // namespace kt::ports::serial
