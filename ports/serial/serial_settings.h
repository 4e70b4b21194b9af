#pragma once

#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>

/// The serial line's fixed settings: what the meter's data string needs on
/// the line, and the timing of cluster forming. Only the port name, Active,
/// DTR, RTS and ReadRequest change at run time.
namespace kt::ports::serial::serial_settings {

constexpr std::uint32_t BaudRate = 2400;
constexpr std::uint8_t DataBits = 7;
/// Parity code: 0 none, 1 odd, 2 even, 3 mark, 4 space.
constexpr std::uint8_t ParityType = 1;
/// Stop-bit code: 0 one, 1 one and a half, 2 two.
constexpr std::uint8_t StopBits = 0;
/// No hardware and no software handshake: DTR and RTS move only when set.
constexpr std::uint32_t FlowControl = 0;
/// Received NUL characters never enter a cluster and never count.
constexpr bool StripNullChars = true;
/// A character with a parity error is delivered as received.
constexpr bool ParityErrorReplacement = false;

constexpr std::uint16_t RxQueueSize = 4096;
constexpr std::uint16_t TxQueueSize = 4096;
/// Waiting characters that form a cluster at once.
constexpr std::uint16_t ClusterSize = 4096;
/// Per-character part of the cluster allowance, microseconds (4.5 ms at 2400 baud).
constexpr std::uint32_t RTOCharDelayTime = 4500;
/// Fixed part of the cluster allowance, milliseconds.
constexpr std::uint16_t RTOExtraDelayTime = 250;

/// CommPort keeps at most this many characters.
constexpr std::size_t CommPortMaxLength = 255;
/// Only this many characters of CommPort name the device that is opened.
constexpr std::size_t DeviceNameMaxLength = 79;
/// A port name that is a path (begins with "/") is kept and used whole up to
/// this many characters instead: the stable /dev/serial/by-id names are often
/// longer than 79, and a cut path names another device or none. A path this
/// long is one the system refuses, so even a cut one never opens a device.
constexpr std::size_t PathNameMaxLength = PATH_MAX;
/// The port name the line holds before the main window's start step.
constexpr const char* InitialCommPort = "COM1";

/// Longest sleep between two passes while the line is open.
constexpr std::chrono::milliseconds PassInterval{75};
/// Idle check while the line is closed.
constexpr std::chrono::milliseconds ClosedCheckInterval{200};
/// How often the receive thread tries to reopen a device that went away.
constexpr std::chrono::milliseconds ReopenInterval{1000};
/// How long a close waits for the receive thread to let go of the device.
constexpr std::chrono::milliseconds CloseWaitLimit{1500};

} // namespace kt::ports::serial::serial_settings
