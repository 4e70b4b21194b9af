#include "cli/common_options.h"

#include "cli/input_rules.h"
#include "ports/serial/serial_port_name.h"
#include "programming/text_to_int.h"
#include "setup/serial_port_list.h"
#include "text/quoted_input.h"

#include <CLI/CLI.hpp>

#include <array>
#include <string_view>

namespace kt::cli {

namespace {

struct SimFault {
    std::string_view name;
    sim::MeterFault meterFault;
    bool busUnplugged;
};

constexpr std::array SimFaults{
    SimFault{"none", sim::MeterFault::None, false},
    SimFault{"split", sim::MeterFault::SplitByPause, false},
    SimFault{"short", sim::MeterFault::ShortString, false},
    SimFault{"noise", sim::MeterFault::NoiseFirst, false},
    SimFault{"no-answer", sim::MeterFault::NoAnswer, false},
    SimFault{"no-latch", sim::MeterFault::None, true},
};

std::vector<std::string> simFaultNames() {
    std::vector<std::string> names;
    for (const auto& f : SimFaults)
        names.emplace_back(f.name);
    return names;
}

} // namespace

void addCommonOptions(CLI::App& sub, CommonOptions& options) {
    sub.add_option("--port", options.port,
                   "Parallel port I/O address: decimal, or hexadecimal as $378, 0x378 or x378")
        ->option_text("ADDR")
        ->capture_default_str();
    sub.add_option("--bus", options.bus,
                   std::string("Where the board's lines are: ") + hardware::kBusForms +
                       " (auto: the parallel port at --port if the kernel lists one, else the "
                       "FTDI USB adapter if exactly one is plugged in besides the meter's "
                       "--serial cable; ftdi: an FTDI adapter in bit-bang mode, the only one, "
                       "the one with that USB serial number, or the one at that USB location "
                       "as `kt7301 ports` shows it; --port is not used then)")
        ->option_text("BUS")
        ->capture_default_str();
    sub.add_option("--serial", options.serial,
                   "Serial port: com1..comN (/dev/ttyS0..), a path, or a name under /dev")
        ->option_text("NAME")
        ->check(NonEmptyPath())
        ->capture_default_str();
    sub.add_option("--trace", options.trace,
                   "Record every parallel-port write as a Value Change Dump in FILE.vcd")
        ->option_text("FILE.vcd")
        ->check(NonEmptyPath());
    sub.add_flag("--trace-vectors", options.traceVectors,
                 "With --trace: also record the level, port and a write counter as vectors "
                 "(for GTKWave; sigrok's VCD reader stops at them)");
    sub.add_flag("--json", options.json, "One JSON object per board on stdout");
    sub.add_flag("--simulate", options.simulate,
                 "Use the simulated board (at 888) and meter (serial \"com1\" or \"meter\")");
    sub.add_option("--sim-fault", options.simFault,
                   "How the simulated board misbehaves; no-latch: the board ignores Writes")
        ->check(CLI::IsMember(simFaultNames()))
        ->capture_default_str();
    sub.add_option("--log", options.log, "Append one JSON line per board to FILE (never truncated)")
        ->option_text("FILE")
        ->check(NonEmptyPath());
}

std::optional<BoardSettings> resolveCommonOptions(const CommonOptions& options, std::string& error,
                                                  const std::vector<NamedPath>& otherPaths) {
    BoardSettings settings;
    // Before anything is opened: one file named twice is lost to one of them.
    std::vector<NamedPath> paths = {{"--log", options.log}, {"--trace", options.trace}};
    paths.insert(paths.end(), otherPaths.begin(), otherPaths.end());
    if (auto clash = OutputPathClash(paths)) {
        error = std::move(*clash);
        return std::nullopt;
    }
    // Any text TextToInt takes, as in the setup dialog; but where the dialog
    // keeps the low 16 bits, a script's 70000 is refused rather than sent to 4464.
    const auto address = programming::TextToInt(options.port);
    if (!address) {
        error = "--port " + text::QuotedInput(options.port) + ": Invalid Parallel port!";
        return std::nullopt;
    }
    if (*address < 0 || *address > 0xFFFF) {
        error = "--port " + text::QuotedInput(options.port) +
                ": outside the I/O addresses 0 to 65535 ($0 to $FFFF)";
        return std::nullopt;
    }
    settings.portAddress =
        static_cast<std::uint16_t>(static_cast<std::uint32_t>(*address) & 0xFFFFu);
    settings.serialName = ports::serial::commPortName(options.serial);
    settings.hardware.simulate = options.simulate;
    const auto bus = hardware::parseBusChoice(options.bus, error);
    if (!bus) {
        error = "--bus: " + error;
        return std::nullopt;
    }
    settings.hardware.bus = *bus;
    // The meter's cable is looked up when the bus is chosen, not before: a
    // simulated board or a parallel port never asks.
    settings.hardware.busEnvironment.meterPort = [path = settings.serialName,
                                                  shown = "--serial " + options.serial] {
        return setup::meterPortChip(path, shown);
    };
    if (!options.trace.empty())
        settings.hardware.tracePath = options.trace;
    if (options.traceVectors && options.trace.empty()) {
        error = "--trace-vectors needs --trace FILE.vcd";
        return std::nullopt;
    }
    settings.hardware.traceVectors = options.traceVectors;
    for (const auto& fault : SimFaults) {
        if (fault.name == options.simFault) {
            settings.hardware.meterFault = fault.meterFault;
            settings.hardware.busUnplugged = fault.busUnplugged;
        }
    }
    if (options.simFault != "none" && !options.simulate) {
        error = "--sim-fault needs --simulate";
        return std::nullopt;
    }
    return settings;
}

} // namespace kt::cli
