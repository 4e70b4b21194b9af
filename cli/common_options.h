#pragma once

#include "cli/output_paths.h"
#include "hardware/hardware_setup.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace kt::cli {

/// The options every board subcommand (write, read, program) takes. Declared
/// once here: a new option for all of them goes into this struct and
/// addCommonOptions.
struct CommonOptions {
    std::string port = "888";
    std::string bus = "auto";
    std::string serial = "com1";
    std::string trace;
    bool traceVectors = false;
    bool json = false;
    bool simulate = false;
    std::string simFault = "none";
    std::string log;
};

void addCommonOptions(CLI::App& sub, CommonOptions& options);

/// The choices the options make, checked together.
struct BoardSettings {
    std::uint16_t portAddress = 888;
    std::string serialName;
    hardware::HardwareOptions hardware;
};

/// Checks the options, and that --log, --trace and the command's `otherPaths`
/// (a counter, a job) are distinct files (OutputPathClash).
/// @return the settings, or nothing with the reason in `error` (a usage error).
std::optional<BoardSettings> resolveCommonOptions(const CommonOptions& options, std::string& error,
                                                  const std::vector<NamedPath>& otherPaths = {});

} // namespace kt::cli
