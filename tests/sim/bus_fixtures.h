#pragma once

#include "ports/parallel/recording_port_access.h"
#include "programming/bus_sequence.h"
#include "programming/register_image.h"
#include "sim/bus_receiver.h"

#include <array>
#include <cstdint>

namespace kt::sim::test {

using Words = BusReceiver::Image;

inline programming::RegisterImage ImageOf(const Words& words) {
    return programming::RegisterImageOf(words);
}

/// The port writes of a whole Write, without its waits: 4, 4, 6, the bits, 4.
inline void PlayWrite(const Words& words, ports::PortAccess& port, std::uint16_t address = 888) {
    port.writeWord(address, programming::bus_level::Rest);
    port.writeWord(address, programming::bus_level::Rest);
    port.writeWord(address, programming::bus_level::Enabled);
    programming::ClockOutImage(ImageOf(words), port, address);
    port.writeWord(address, programming::bus_level::Rest);
}

/// The image a Write sends with the window's default fields.
constexpr Words DefaultWords{0xF0000000, 0xF0000000, 0xF0000000, 0xF0000000, 0xF0000000,
                             0x00001234, 0x01234567, 0x00000000, 0x82011389, 0};

/// Signs and digits that differ in every word, so a swapped word or nibble shows.
constexpr Words MixedWords{0xF0012345, 0x00000678, 0xF9876543, 0x00000009, 0xF0054321,
                           0x00000012, 0x07654321, 0x00000000, 0x80016383, 0};

} // namespace kt::sim::test
