#include "hardware/auto_port_access.h"

#include "hardware/bus_detection.h"
#include "ports/ftdi/ftdi_port_access.h"
#include "ports/ftdi/libftdi_device.h"
#include "ports/parallel/ppdev_port_access.h"

#include <iostream>

namespace kt::hardware {

BusEnvironment systemBusEnvironment() {
    BusEnvironment environment;
    environment.procRoot = ports::parallel::PpdevPortAccess::kProcRoot;
    environment.devDir = ports::parallel::PpdevPortAccess::kDevDir;
    environment.makeFtdiDevice = [] { return std::make_unique<ports::ftdi::LibftdiDevice>(); };
    return environment;
}

AutoPortAccess::AutoPortAccess(BusEnvironment environment, std::ostream& diagnostics,
                               BusChoice request, ports::LostWritesReport lostWrites)
    : m_environment(std::move(environment)), m_request(std::move(request)), m_diag(&diagnostics),
      m_lostWrites(lostWrites) {}

AutoPortAccess::AutoPortAccess(BusEnvironment environment, BusChoice request)
    : AutoPortAccess(std::move(environment), std::cerr, std::move(request)) {}

AutoPortAccess::~AutoPortAccess() = default;

bool AutoPortAccess::open(std::uint16_t baseAddress) {
    // Once a bus is taken for an address it stays (a chip for any address): a
    // retried open must not hop to another bus halfway through a run.
    if (m_port && (m_request.kind == BusChoice::Kind::Ftdi || m_choiceAddress == baseAddress))
        return m_port->open(baseAddress);

    m_triedToChoose = true;
    m_port.reset();
    m_choice.reset();
    m_choiceAddress.reset();
    m_choiceName.clear();
    const ports::MeterPortChip meter =
        m_environment.meterPort ? m_environment.meterPort() : ports::MeterPortChip{};
    BusDetection detection;
    {
        const auto lister = m_environment.makeFtdiDevice();
        detection = m_request.kind == BusChoice::Kind::Ftdi
                        ? detectFtdiBus(m_request, *lister, meter)
                        : detectBus(baseAddress, m_environment.procRoot, *lister, meter);
    }
    if (!detection.choice) {
        m_error = detection.report;
        return false;
    }
    m_choice = detection.choice;
    m_choiceName = detection.name;
    m_choiceAddress = baseAddress;
    m_error.clear();
    if (m_choice->kind == BusChoice::Kind::Ftdi && detection.ftdiChip) {
        // Not the obvious bus for an address: say which adapter was taken, once.
        *m_diag << "kt: " << detection.report << '\n';
        m_port = std::make_unique<ports::ftdi::FtdiPortAccess>(
            *detection.ftdiChip, m_environment.makeFtdiDevice(), *m_diag, m_lostWrites);
    } else {
        m_port = std::make_unique<ports::parallel::PpdevPortAccess>(
            m_environment.procRoot, m_environment.devDir, *m_diag, m_lostWrites);
    }
    return m_port->open(baseAddress);
}

std::string AutoPortAccess::lastError() const {
    return m_port ? m_port->lastError() : m_error;
}

void AutoPortAccess::writeWord(std::uint16_t port, std::uint16_t value) {
    if (m_port)
        m_port->writeWord(port, value);
}

void AutoPortAccess::writeRepeated(std::uint16_t port, std::uint16_t value, std::uint32_t count) {
    if (m_port)
        m_port->writeRepeated(port, value, count);
}

void AutoPortAccess::flushWrites() {
    if (m_port)
        m_port->flushWrites();
}

void AutoPortAccess::endOfOperation() {
    if (m_port)
        m_port->endOfOperation();
}

} // namespace kt::hardware
