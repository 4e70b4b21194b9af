#pragma once

#include "sim/bus_receiver.h"

#include <cstddef>
#include <string>

namespace kt::sim {

/// Length of the meter's data string.
constexpr std::size_t MeterStringLength = 75;

/// The simulated meter's data string for a latched register image. Layout
/// (1-based positions; docs/simulated-board.md has the full table):
///
///   1      '/' start
///   2-4    ID man, word 5: three characters whose low four bits, written as
///          decimal numbers and joined, give its four digits (see IdManCharacters)
///   5      energy direction, word 8 bit 25: 'B' when set, 'A' otherwise
///   6      ' '
///   7-14   ID sys, word 6: one character per nibble, highest first
///   15-19  slope, word 8 nibbles 4..0
///   20-27, 31-38, 42-49, 53-60, 64-71
///          Tariff1..Tariff4 and Total, words 0..4: '+' for sign nibble F,
///          '-' for 0 ('?' otherwise), then nibbles 6..0
///   28-30, 39-41, 50-52, 61-63   " | "
///   72     '*'
///   73-74  XOR of the codes at positions 1-71, two upper-case hex digits
///   75     '!'
///
/// A nibble of value v is sent as the character with code 0x30 + v: '0'..'9'
/// for decimal digits, ':' ';' '<' '=' '>' '?' for 10..15. Every character is
/// printable 7-bit ASCII, so none is lost on a 7-bit line or stripped as NUL.
std::string MeterString(const BusReceiver::Image& image);

/// What the meter sends before any run was latched: the string of an all-zero image.
std::string DefaultMeterString();

/// Positions 2-4 for the ID man word: its four low nibbles d3 d2 d1 d0 shown as
/// the text "d3d2d1d0" through three characters of 0..15 each. Two neighbouring
/// nibbles 1 and 0..5 travel together as one character of 10..15 (1234 as
/// 12, 3, 4; 0012 as 0, 0, 12), the leftmost such pair first. When no pair
/// can be joined (5678, 9999, 0000) the thousands digit is dropped and the
/// three lower nibbles travel one each: 5678 reads back as 678.
std::string IdManCharacters(std::uint32_t word5);

} // namespace kt::sim
