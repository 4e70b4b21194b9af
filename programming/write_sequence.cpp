#include "programming/write_sequence.h"

#include "programming/bus_sequence.h"

namespace kt::programming {

void RunWriteSequence(ports::PortAccess& port, std::uint16_t address, WriteHost& host) {
    port.writeWord(address, bus_level::Rest);
    port.writeWord(address, bus_level::Rest);
    host.Delay(1);
    port.writeWord(address, bus_level::Enabled);
    host.Delay(1);
    const RegisterImage& image = host.buildImage();
    ClockOutImage(image, port, address);
    host.Delay(1);
    port.writeWord(address, bus_level::Rest);
}

} // namespace kt::programming
