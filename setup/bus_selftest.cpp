#include "setup/bus_selftest.h"

#include "hardware/bus_detection.h"
#include "ports/ftdi/ftdi_port_access.h"
#include "ports/parallel/parport_list.h"
#include "ports/parallel/ppdev_port_access.h"

#include <algorithm>
#include <cmath>
#include <iostream>

namespace kt {

namespace {
constexpr std::uint8_t BoardPins = 0x0F;
} // namespace

std::optional<SelftestSubject> openSelftestSubject(const BusChoice& bus, std::uint16_t address,
                                                   const BusEnvironment& environment,
                                                   std::string& error) {
    BusDetection found;
    if (bus.kind != BusChoice::Kind::Ppdev) {
        const auto lister = environment.makeFtdiDevice();
        const MeterPortChip meter =
            environment.meterPort ? environment.meterPort() : MeterPortChip{};
        found = bus.kind == BusChoice::Kind::Auto
                    ? detectBus(address, environment.procRoot, *lister, meter)
                    : detectFtdiBus(bus, *lister, meter);
        if (!found.choice) {
            error = bus.kind == BusChoice::Kind::Auto
                        ? found.report
                        : "cannot open the FTDI adapter: " + found.report;
            return std::nullopt;
        }
    }
    SelftestSubject subject;
    subject.address = address;
    if (found.ftdiChip) {
        auto ftdi = std::make_unique<FtdiPortAccess>(environment.makeFtdiDevice(), *found.ftdiChip,
                                                     std::cerr);
        if (!ftdi->open(address)) {
            error = "cannot open the FTDI adapter: " + ftdi->lastError();
            return std::nullopt;
        }
        subject.readBack = [port = ftdi.get()] { return port->readPins(); };
        subject.name = found.name;
        subject.judgeRate = true;
        subject.port = std::move(ftdi);
    } else {
        auto ppdev =
            std::make_unique<PpdevPortAccess>(environment.procRoot, environment.devDir, std::cerr);
        if (!ppdev->open(address)) {
            error = "cannot open the parallel port: " + ppdev->lastError();
            return std::nullopt;
        }
        subject.readBack = [port = ppdev.get()] { return port->readData(); };
        subject.name = "ppdev at " + hexAddress(address);
        subject.judgeRate = false;
        subject.port = std::move(ppdev);
    }
    return subject;
}

bool SelftestReport::pinsFollow() const {
    return pins.size() == static_cast<std::size_t>(selftest::Pins) &&
           std::all_of(pins.begin(), pins.end(), [](const PinCheck& p) { return p.follows; });
}

double SelftestReport::nsPerWrite() const {
    return writes == 0 ? 0.0 : static_cast<double>(elapsed.count()) / writes;
}

double SelftestReport::deviation() const {
    const auto intended = static_cast<double>(selftest::IntendedWriteTime.count());
    return (nsPerWrite() - intended) / intended;
}

bool SelftestReport::rateOk() const {
    return !rateJudged || (writes > 0 && std::fabs(deviation()) <= selftest::RateTolerance);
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
    PortAccess& port = *subject.port;
    const auto readLevels = [&]() -> std::optional<std::uint8_t> {
        const auto value = subject.readBack();
        if (!value && report.error.empty())
            report.error = "reading the levels back failed: " + port.lastError();
        return value;
    };

    for (int pin = 0; pin < selftest::Pins; ++pin) {
        PinCheck check;
        check.pin = pin;
        const auto level = static_cast<std::uint8_t>(1U << pin);
        port.writeWord(subject.address, level);
        check.high = readLevels();
        port.writeWord(subject.address, 0);
        check.low = readLevels();
        // Exactly this pin: a pin bridged to its neighbour shows up too.
        check.follows = check.high && check.low && (*check.high & BoardPins) == level &&
                        (*check.low & BoardPins) == 0;
        report.pins.push_back(check);
    }

    const auto start = clock();
    port.writeRepeated(subject.address, 0, timedWrites);
    port.flushWrites();
    report.elapsed = clock() - start;
    report.writes = timedWrites;
    port.writeWord(subject.address, 0);
    port.endOfOperation();
    if (report.error.empty() && !port.lastError().empty())
        report.error = port.lastError();
    return report;
}

} // namespace kt
