#pragma once

#include "hardware/bus_choice.h"
#include "ports/ftdi/ftdi_device.h"
#include "ports/port_access.h"

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

namespace kt {

/// Where `--bus auto` looks, and how it makes libftdi devices: the real
/// system by default, stand-ins in tests.
struct BusEnvironment {
    std::filesystem::path procRoot = "/proc/sys/dev/parport";
    std::filesystem::path devDir = "/dev";
    /// A new, unopened FTDI device: one lists the adapters, another drives the chosen one.
    std::function<std::unique_ptr<FtdiDevice>()> makeFtdiDevice;
};

/// The real system: /proc, /dev and libftdi.
BusEnvironment systemBusEnvironment();

/// `--bus auto`: the bus is chosen when the port is opened, because only then
/// is the address known (detectBus). The chosen backend (ppdev or FTDI) then
/// does everything; its failures are its own. When nothing is found, open()
/// fails with what was looked for and found as lastError().
class AutoPortAccess final : public PortAccess {
public:
    /// @param diagnostics where the choice of an FTDI adapter is reported, and
    ///        the chosen backend's own reports go; @param lostWrites is given to it.
    AutoPortAccess(BusEnvironment environment, std::ostream& diagnostics,
                   LostWritesReport lostWrites = LostWritesReport::Diagnostics);
    explicit AutoPortAccess(BusEnvironment environment);
    ~AutoPortAccess() override;

    bool open(std::uint16_t baseAddress) override;
    std::string lastError() const override;
    void writeWord(std::uint16_t port, std::uint16_t value) override;
    void writeRepeated(std::uint16_t port, std::uint16_t value, std::uint32_t count) override;
    void flushWrites() override;
    void endOfOperation() override;

    /// The bus taken by the last open(); nothing before it or when none was found.
    std::optional<BusChoice> chosen() const { return m_choice; }
    /// True when the last open() found no bus at all (not: found one that failed to open).
    bool foundNoBus() const { return m_triedToChoose && !m_choice; }
    /// The backend driving the chosen bus (PpdevPortAccess or FtdiPortAccess), or null.
    PortAccess* chosenPort() { return m_port.get(); }

private:
    BusEnvironment m_environment;
    std::ostream* m_diag = nullptr;
    LostWritesReport m_lostWrites = LostWritesReport::Diagnostics;
    std::unique_ptr<PortAccess> m_port;
    std::optional<BusChoice> m_choice;
    std::optional<std::uint16_t> m_choiceAddress;
    bool m_triedToChoose = false;
    std::string m_error;
};

} // namespace kt
