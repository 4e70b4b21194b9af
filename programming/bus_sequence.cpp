#include "programming/bus_sequence.h"

namespace kt::programming {

void ClockOutImage(const RegisterImage& image, ports::PortAccess& port, std::uint16_t address) {
    for (int w = 0; w < RegisterWordsSent; ++w) {
        const auto& cells = image[static_cast<std::size_t>(w)];
        for (int c = 31; c >= 0; --c) {
            const bool one = cells[static_cast<std::size_t>(c)] == 1;
            const std::uint16_t high = one ? bus_level::Enabled : bus_level::ZeroClockHigh;
            const std::uint16_t low = one ? bus_level::OneClockLow : bus_level::ZeroClockLow;
            port.writeRepeated(address, high, WritesPerPhase);
            port.writeRepeated(address, low, WritesPerPhase);
            port.writeRepeated(address, high, WritesPerPhase);
        }
    }
    port.flushWrites();
}

} // namespace kt::programming
