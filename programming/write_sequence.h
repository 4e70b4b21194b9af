#pragma once

#include "ports/port_access.h"
#include "programming/register_image.h"

#include <cstdint>

namespace kt::programming {

/// What a Write needs from its front end besides the port.
class WriteHost {
public:
    virtual ~WriteHost() = default;
    /// The responsive delay: waits at least `ms` while events are handled.
    virtual void Delay(std::int32_t ms) = 0;
    /// Builds the image to send. Called once the bus is enabled, so a field
    /// that is not a number is reported while the port holds level 6.
    virtual const RegisterImage& buildImage() = 0;
};

/// The waits one Write asks for: three of 1 ms.
constexpr std::int32_t WriteWaitsMs = 3;

/// One Write on the port: levels 4, 4, a 1 ms wait, 6 (bus enabled), a 1 ms
/// wait, the image built, its 320 bits clocked out, a 1 ms wait, level 4.
/// The busy state around it and the pause after it are the front end's.
void RunWriteSequence(ports::PortAccess& port, std::uint16_t address, WriteHost& host);

} // namespace kt::programming
