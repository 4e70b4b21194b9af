#pragma once

#include "ports/port_access.h"
#include "programming/register_image.h"

#include <cstdint>

namespace kt::programming {

/// Levels of the programming bus on the data register: bit 1 enable, bit 2
/// clock, bit 3 data (the complement of the bit sent). Bit 0, the push-button
/// line, stays low during a Write.
namespace bus_level {
constexpr std::uint16_t Rest = 4;           // enable low, clock high
constexpr std::uint16_t Enabled = 6;        // enable high, clock high: also a 1 bit, clock high
constexpr std::uint16_t OneClockLow = 2;    // a 1 bit, clock low
constexpr std::uint16_t ZeroClockHigh = 14; // a 0 bit, clock high
constexpr std::uint16_t ZeroClockLow = 10;  // a 0 bit, clock low
} // namespace bus_level

/// The board has no clock of its own: each clock phase lasts this many port writes.
constexpr std::uint32_t WritesPerPhase = 101;
/// 4, 4, 6 before the bits, 320 x 3 x 101 for them, 4 after.
constexpr std::uint32_t WritesPerWrite = 3 + 320 * 3 * WritesPerPhase + 1;

/// Clocks out the 320 bits of words 0..9, most significant bit of word 0 first:
/// each bit as clock high, low, high, every phase WritesPerPhase writes long.
/// A tight run of port writes: no allocation, no clock reading, no events.
/// Ends with port.flushWrites(), so the levels are out before the caller waits.
void ClockOutImage(const RegisterImage& image, ports::PortAccess& port, std::uint16_t address);

} // namespace kt::programming
