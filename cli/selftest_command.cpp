// kt7301 selftest: the adapter or parallel port checked before a board is attached.

#include "cli/selftest_command.h"

#include "cli/exit_codes.h"
#include "cli/subcommand.h"
#include "programming/text_to_int.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>

namespace kt::cli {

namespace {

std::string hexByte(std::uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", unsigned{value});
    return text;
}

std::string fixed(double value, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string levelText(const std::optional<std::uint8_t>& level) {
    return level ? hexByte(*level) : std::string("nothing (read failed)");
}

double intendedUs() {
    return std::chrono::duration<double, std::micro>(setup::selftest::IntendedWriteTime).count();
}

nlohmann::json pinJson(const setup::PinCheck& pin) {
    nlohmann::json out{{"pin", "D" + std::to_string(pin.pin)},
                       {"follows", pin.follows()},
                       {"fault", pin.follows() ? nlohmann::json()
                                               : nlohmann::json(setup::pinFaultName(pin.fault))},
                       {"high", pin.high ? nlohmann::json(*pin.high) : nlohmann::json()},
                       {"low", pin.low ? nlohmann::json(*pin.low) : nlohmann::json()}};
    if (pin.fault == setup::PinFault::Bridged) {
        auto with = nlohmann::json::array();
        for (const int other : pin.bridgedWith)
            with.push_back("D" + std::to_string(other));
        out["bridged_with"] = with;
    }
    return out;
}

// A run cut by a failed write has no rate: its dropped writes took no time.
nlohmann::json rateJson(const setup::SelftestReport& report) {
    nlohmann::json rate{{"measured", report.rateMeasured()},
                        {"intended_us_per_write", intendedUs()},
                        {"tolerance_percent", setup::selftest::RateTolerance * 100.0},
                        {"judged", report.rateJudged},
                        {"ok", report.rateOk()}};
    if (report.rateMeasured()) {
        rate["writes"] = report.writes;
        rate["seconds"] = std::chrono::duration<double>(report.elapsed).count();
        rate["us_per_write"] = report.nsPerWrite() / 1000.0;
        rate["deviation_percent"] = report.deviation() * 100.0;
    } else {
        rate["planned_writes"] = report.writes;
        rate["run"] = report.timedRun == setup::TimedRun::Cut ? "cut" : "not started";
    }
    return rate;
}

nlohmann::json reportJson(const setup::SelftestReport& report) {
    nlohmann::json pins = nlohmann::json::array();
    for (const auto& pin : report.pins)
        pins.push_back(pinJson(pin));
    nlohmann::json out{
        {"bus", report.bus}, {"pins", pins}, {"rate", rateJson(report)}, {"ok", report.ok()}};
    if (!report.error.empty())
        out["error"] = report.error;
    return out;
}

std::string rateLine(const setup::SelftestReport& report) {
    // The error names the cut run itself.
    if (report.timedRun == setup::TimedRun::Cut)
        return "write rate: not measured: " + report.error;
    if (report.timedRun == setup::TimedRun::NotStarted)
        return "write rate: not measured: the timed run was not started (" + report.error + ")";
    const double deviation = report.deviation() * 100.0;
    std::ostringstream line;
    line << "write rate: " << fixed(report.nsPerWrite() / 1000.0, 3) << " us per write over "
         << report.writes << " writes (intended " << intendedUs() << " us, "
         << (deviation >= 0 ? "+" : "") << fixed(deviation, 1) << " %";
    if (report.rateJudged)
        line << ", allowed " << fixed(setup::selftest::RateTolerance * 100.0, 0)
             << " % either way)";
    else
        line << "; a parallel port's rate is its own: not judged)";
    return line.str();
}

void printReport(const setup::SelftestReport& report, std::ostream& out) {
    out << "bus: " << report.bus << '\n';
    for (const auto& pin : report.pins) {
        out << "D" << pin.pin << ' ' << (pin.follows() ? "follows" : pin.faultText())
            << ": driven high reads " << levelText(pin.high) << ", driven low reads "
            << levelText(pin.low) << '\n';
    }
    out << rateLine(report) << '\n';
    out << (report.ok() ? "selftest passed" : "selftest failed") << '\n';
}

// One line saying everything that failed, for stderr. A failed bus is said
// once: its pins were not judged and its run has no rate because of it.
std::string failureSummary(const setup::SelftestReport& report) {
    std::string text;
    const auto add = [&](const std::string& part) { text += (text.empty() ? "" : "; ") + part; };
    if (!report.error.empty())
        add(report.error);
    for (const auto& pin : report.pins)
        if (!pin.follows() && pin.fault != setup::PinFault::NotChecked)
            add("D" + std::to_string(pin.pin) + " " + pin.faultText());
    if (report.rateMeasured() && !report.rateOk())
        add("the write rate is " + fixed(report.nsPerWrite() / 1000.0, 3) + " us per write, " +
            fixed(report.deviation() * 100.0, 1) + " % off the intended 2 us");
    return text;
}

} // namespace

int runSelftest(const SelftestRequest& request, const hardware::BusEnvironment& environment,
                const setup::SelftestClock& clock, std::ostream& out, std::ostream& err) {
    std::string error;
    const auto bus = hardware::parseBusChoice(request.bus, error);
    if (!bus) {
        err << "kt7301: --bus: " << error << '\n';
        return ExitUsage;
    }
    const auto address = programming::TextToInt(request.port);
    if (!address) {
        err << "kt7301: --port " << request.port << ": Invalid Parallel port!\n";
        return ExitUsage;
    }
    auto subject = setup::openSelftestSubject(
        *bus, static_cast<std::uint16_t>(static_cast<std::uint32_t>(*address) & 0xFFFFu),
        environment, error);
    if (!subject) {
        err << "kt7301: " << error << '\n';
        return ExitCannotOpen;
    }
    const auto report = setup::RunBusSelftest(*subject, clock);
    if (request.json)
        out << reportJson(report).dump() << '\n';
    else
        printReport(report, out);
    if (!report.ok()) {
        err << "kt7301: selftest failed: " << failureSummary(report) << '\n';
        return ExitDeviceFailed;
    }
    return ExitSuccess;
}

Run declareSelftest(CLI::App& sub) {
    auto request = std::make_shared<SelftestRequest>();
    sub.add_option("--bus", request->bus,
                   std::string("The bus to test: ") + hardware::kBusForms +
                       " (auto: as the other subcommands choose it)")
        ->option_text("BUS")
        ->capture_default_str();
    sub.add_option("--port", request->port,
                   "Parallel port I/O address (with ppdev): decimal, or hexadecimal as $378, "
                   "0x378 or x378")
        ->option_text("ADDR")
        ->capture_default_str();
    sub.add_flag("--json", request->json, "The report as one JSON object on stdout");
    return [request]() -> int {
        return runSelftest(*request, hardware::systemBusEnvironment(), setup::steadySelftestClock(),
                           std::cout, std::cerr);
    };
}

} // namespace kt::cli
