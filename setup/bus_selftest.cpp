#include "setup/bus_selftest.h"

#include "hardware/bus_detection.h"
#include "ports/ftdi/ftdi_port_access.h"
#include "ports/parallel/parport_list.h"
#include "ports/parallel/ppdev_port_access.h"

#include <algorithm>
#include <cmath>
#include <iostream>

namespace kt::setup {

std::optional<SelftestSubject> openSelftestSubject(const hardware::BusChoice& bus,
                                                   std::uint16_t address,
                                                   const hardware::BusEnvironment& environment,
                                                   std::string& error) {
    hardware::BusDetection found;
    if (bus.kind != hardware::BusChoice::Kind::Ppdev) {
        const auto lister = environment.makeFtdiDevice();
        const ports::MeterPortChip meter =
            environment.meterPort ? environment.meterPort() : ports::MeterPortChip{};
        found = bus.kind == hardware::BusChoice::Kind::Auto
                    ? hardware::detectBus(address, environment.procRoot, *lister, meter)
                    : hardware::detectFtdiBus(bus, *lister, meter);
        if (!found.choice) {
            error = bus.kind == hardware::BusChoice::Kind::Auto
                        ? found.report
                        : "cannot open the FTDI adapter: " + found.report;
            return std::nullopt;
        }
    }
    SelftestSubject subject;
    subject.address = address;
    if (found.ftdiChip) {
        // The report carries a failed write, and the command says it once.
        auto ftdi = std::make_unique<ports::ftdi::FtdiPortAccess>(
            *found.ftdiChip, environment.makeFtdiDevice(), std::cerr,
            ports::LostWritesReport::Caller);
        if (!ftdi->open(address)) {
            error = "cannot open the FTDI adapter: " + ftdi->lastError();
            return std::nullopt;
        }
        subject.readBack = [port = ftdi.get()] { return port->readPins(); };
        subject.name = found.name;
        subject.judgeRate = true;
        subject.port = std::move(ftdi);
    } else {
        auto ppdev = std::make_unique<ports::parallel::PpdevPortAccess>(
            environment.procRoot, environment.devDir, std::cerr, ports::LostWritesReport::Caller);
        if (!ppdev->open(address)) {
            error = "cannot open the parallel port: " + ppdev->lastError();
            return std::nullopt;
        }
        subject.readBack = [port = ppdev.get()] { return port->readData(); };
        subject.name = "ppdev at " + ports::parallel::hexAddress(address);
        subject.judgeRate = false;
        subject.port = std::move(ppdev);
    }
    return subject;
}

namespace {

bool bitSet(std::uint8_t levels, int pin) {
    return ((levels >> pin) & 1) != 0;
}

// Every read of the check: each pin driven high alone, each followed by all low.
// A pin is judged by its own bit across all of them, so a pin stuck high does
// not make the others look wrong when it is set in their reads too.
void judgePins(std::vector<PinCheck>& pins) {
    std::vector<std::uint8_t> reads;
    for (const auto& check : pins) {
        if (!check.high || !check.low)
            return; // the bus failed: every pin stays NotChecked
        reads.push_back(*check.high);
        reads.push_back(*check.low);
    }
    for (auto& check : pins) {
        const int p = check.pin;
        const bool alwaysHigh =
            std::all_of(reads.begin(), reads.end(), [p](auto r) { return bitSet(r, p); });
        const bool alwaysLow =
            std::none_of(reads.begin(), reads.end(), [p](auto r) { return bitSet(r, p); });
        check.bridgedWith.clear();
        for (const auto& other : pins)
            if (other.pin != p && bitSet(*other.high, p))
                check.bridgedWith.push_back(other.pin);
        const bool highWhenAllLow =
            std::any_of(pins.begin(), pins.end(), [p](const auto& c) { return bitSet(*c.low, p); });
        // Left over when none of these holds: high in its own read only, as it should be.
        if (alwaysHigh)
            check.fault = PinFault::StuckHigh;
        else if (alwaysLow)
            check.fault = PinFault::StuckLow;
        else if (highWhenAllLow)
            check.fault = PinFault::HighWhenLow;
        else if (!check.bridgedWith.empty())
            check.fault = PinFault::Bridged;
        else
            check.fault = PinFault::None;
        if (check.fault != PinFault::Bridged)
            check.bridgedWith.clear();
    }
}

std::string pinName(int pin) {
    return "D" + std::to_string(pin);
}

} // namespace

std::string pinFaultName(PinFault fault) {
    switch (fault) {
    case PinFault::None:
        return {};
    case PinFault::StuckHigh:
        return "stuck high";
    case PinFault::StuckLow:
        return "stuck low";
    case PinFault::Bridged:
        return "bridged";
    case PinFault::HighWhenLow:
        return "high with every pin low";
    case PinFault::NotChecked:
        return "not checked";
    }
    return {};
}

std::string PinCheck::faultText() const {
    std::string text = pinFaultName(fault);
    if (fault != PinFault::Bridged)
        return text;
    text += " with ";
    for (std::size_t i = 0; i < bridgedWith.size(); ++i) {
        if (i > 0)
            text += i + 1 == bridgedWith.size() ? " and " : ", ";
        text += pinName(bridgedWith[i]);
    }
    return text;
}

bool SelftestReport::pinsFollow() const {
    return pins.size() == static_cast<std::size_t>(selftest::Pins) &&
           std::all_of(pins.begin(), pins.end(), [](const PinCheck& p) { return p.follows(); });
}

double SelftestReport::nsPerWrite() const {
    return writes == 0 || !rateMeasured() ? 0.0 : static_cast<double>(elapsed.count()) / writes;
}

double SelftestReport::deviation() const {
    const auto intended = static_cast<double>(selftest::IntendedWriteTime.count());
    return (nsPerWrite() - intended) / intended;
}

bool SelftestReport::rateOk() const {
    return rateMeasured() && writes > 0 &&
           (!rateJudged || std::fabs(deviation()) <= selftest::RateTolerance);
}

SelftestClock steadySelftestClock() {
    return [] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
    };
}

SelftestReport RunBusSelftest(SelftestSubject& subject, const SelftestClock& clock,
                              std::uint32_t timedWrites) {
    SelftestReport report;
    report.bus = subject.name;
    report.rateJudged = subject.judgeRate;
    report.writes = timedWrites;
    ports::PortAccess& port = *subject.port;
    // The backend keeps its first failure in lastError(), empty after the open.
    const auto failed = [&](const std::string& where) {
        if (!report.error.empty())
            return true;
        if (port.lastError().empty())
            return false;
        report.error = where + ": " + port.lastError();
        return true;
    };
    const auto write = [&](std::uint8_t level, const std::string& where) {
        port.writeWord(subject.address, level);
        return !failed(where);
    };
    const auto read = [&](std::optional<std::uint8_t>& into) {
        into = subject.readBack();
        if (!into && report.error.empty())
            report.error = "reading the levels back failed: " + port.lastError();
        return into.has_value();
    };

    for (int pin = 0; pin < selftest::Pins; ++pin) {
        PinCheck check;
        check.pin = pin;
        report.pins.push_back(check);
    }
    for (auto& check : report.pins) {
        const auto level = static_cast<std::uint8_t>(1U << check.pin);
        const std::string name = pinName(check.pin);
        if (!write(level, "driving " + name + " high failed") || !read(check.high) ||
            !write(0, "driving " + name + " low again failed") || !read(check.low))
            break;
    }
    judgePins(report.pins);

    if (report.error.empty()) {
        const auto start = clock();
        port.writeRepeated(subject.address, 0, timedWrites);
        port.flushWrites();
        const auto elapsed = clock() - start;
        // A write that did not go through takes no time: its run has no rate.
        if (failed("the timed run was cut")) {
            report.timedRun = TimedRun::Cut;
        } else {
            report.timedRun = TimedRun::Measured;
            report.elapsed = elapsed;
        }
    }
    port.writeWord(subject.address, 0);
    port.endOfOperation();
    failed("leaving the lines low failed");
    return report;
}

} // namespace kt::setup
