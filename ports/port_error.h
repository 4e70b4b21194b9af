#pragma once

namespace kt::ports {

/// Why port access failed, for callers that react to the kind rather than the text.
enum class PortError {
    None,
    DriverNotLoaded,  ///< no parport list in /proc: the parport modules are not loaded
    NoSuchPort,       ///< no port or device answers where it was looked for
    NoDeviceNode,     ///< the port exists but /dev/parportN does not (ppdev not loaded)
    PermissionDenied, ///< the device exists but the user may not open it
    NotAParport,      ///< the device node does not answer parallel-port requests
    Busy,             ///< another driver or program holds the port
    DeviceGone,       ///< the device went away while in use (a USB adapter unplugged)
    SystemError,      ///< any other failed system or library call
};

} // namespace kt::ports
