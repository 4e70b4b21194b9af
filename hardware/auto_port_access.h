#pragma once

#include "hardware/bus_choice.h"
#include "ports/ftdi/ftdi_device.h"
#include "ports/port_access.h"
#include "ports/usb_chip_identity.h"

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

namespace kt::hardware {

/// Where `--bus auto` looks, and how it makes libftdi devices: the real
/// system by default, stand-ins in tests.
struct BusEnvironment {
    std::filesystem::path procRoot = "/proc/sys/dev/parport";
    std::filesystem::path devDir = "/dev";
    /// A new, unopened FTDI device: one lists the adapters, another drives the chosen one.
    std::function<std::unique_ptr<ports::ftdi::FtdiDevice>()> makeFtdiDevice;
    /// The meter's serial port and its USB chip, asked when the bus is chosen:
    /// that chip is never taken as the board's bus. Unset: no meter port to spare.
    std::function<ports::MeterPortChip()> meterPort;
};

/// The real system: /proc, /dev and libftdi.
BusEnvironment systemBusEnvironment();

/// `--bus auto` and `--bus ftdi[:...]`: the bus is chosen when the port is
/// opened, because only then is the address known (detectBus) and the list of
/// chips fresh (detectFtdiBus); the meter's serial cable is never taken. The
/// chosen backend (ppdev or FTDI) then does everything; its failures are its
/// own. When nothing may be taken, open() fails with what was looked for and
/// found as lastError(), and nothing is opened.
class AutoPortAccess final : public ports::PortAccess {
public:
    /// @param diagnostics where the choice of an FTDI adapter is reported
    ///        (once), and the chosen backend's own reports go.
    /// @param request Kind::Auto, or Kind::Ftdi (with or without a name).
    /// @param lostWrites is given to the chosen backend.
    AutoPortAccess(BusEnvironment environment, std::ostream& diagnostics, BusChoice request = {},
                   ports::LostWritesReport lostWrites = ports::LostWritesReport::Diagnostics);
    explicit AutoPortAccess(BusEnvironment environment, BusChoice request = {});
    ~AutoPortAccess() override;

    bool open(std::uint16_t baseAddress) override;
    std::string lastError() const override;
    void writeWord(std::uint16_t port, std::uint16_t value) override;
    void writeRepeated(std::uint16_t port, std::uint16_t value, std::uint32_t count) override;
    void flushWrites() override;
    void endOfOperation() override;

    /// The bus taken by the last open(); nothing before it or when none was found.
    std::optional<BusChoice> chosen() const { return m_choice; }
    /// True when the last open() found no bus to take (not: found one that failed to open).
    bool foundNoBus() const { return m_triedToChoose && !m_choice; }
    /// The bus taken as --bus names it ("ppdev", "ftdi:FT4ABC12", "ftdi:usb:1-4.2"); empty before.
    const std::string& chosenName() const { return m_choiceName; }
    /// What was asked for: Kind::Auto or Kind::Ftdi.
    const BusChoice& request() const { return m_request; }
    /// Replaces the environment's meter port (the window's changes with Setup).
    void setMeterPort(std::function<ports::MeterPortChip()> meterPort) {
        m_environment.meterPort = std::move(meterPort);
    }
    /// The backend driving the chosen bus (PpdevPortAccess or FtdiPortAccess), or null.
    ports::PortAccess* chosenPort() { return m_port.get(); }

private:
    BusEnvironment m_environment;
    BusChoice m_request;
    std::ostream* m_diag = nullptr;
    ports::LostWritesReport m_lostWrites = ports::LostWritesReport::Diagnostics;
    std::string m_choiceName;
    std::unique_ptr<ports::PortAccess> m_port;
    std::optional<BusChoice> m_choice;
    std::optional<std::uint16_t> m_choiceAddress;
    bool m_triedToChoose = false;
    std::string m_error;
};

} // namespace kt::hardware
