#pragma once

#include "ports/port_access.h"
#include "sim/bus_receiver.h"

#include <cstdint>
#include <mutex>
#include <string>

namespace kt::sim {

/// Where the board's meter hears about what happens on the port. Both calls
/// come from the thread that writes to the port and must return at once.
class MeterLink {
public:
    virtual ~MeterLink() = default;
    /// The push-button line (data bit 0) went from low to high.
    virtual void buttonPressed() = 0;
    /// A programming run was accepted; the meter reports these values from now on.
    virtual void imageLatched(const BusReceiver::Image& image) = 0;
};

/// The test board in software, as a port access backend: a data register at
/// I/O address 888 ($378) whose lines drive the programming bus receiver
/// (bits 1-3) and the meter's push-button (bit 0). Writes only; nothing is
/// read back, as on the real board.
///
/// Port writes come from one thread (the one running Write and Read); the
/// observers below may be called from any thread.
class SimulatedBoard final : public ports::PortAccess {
public:
    static constexpr std::uint16_t BaseAddress = 888;

    /// @param meter told about button presses and latched images; may be null.
    ///        Must outlive the board.
    explicit SimulatedBoard(MeterLink* meter = nullptr) : m_meter(meter) {}

    /// Succeeds for 888 only: no board answers at any other address.
    bool open(std::uint16_t baseAddress) override;
    std::string lastError() const override;
    /// The low byte reaches the data register when `port` is the base address,
    /// the high byte when `port` + 1 is; writes elsewhere reach nothing.
    void writeWord(std::uint16_t port, std::uint16_t value) override;
    void writeRepeated(std::uint16_t port, std::uint16_t value, std::uint32_t count) override;

    /// False: the programming bus is unplugged, so Writes never reach the
    /// receiver and the meter goes on with its old registers; the push-button
    /// line still works. True at power-up.
    void setBusConnected(bool connected);

    /// A copy of the bus receiver: latched image, run counts, last outcome.
    BusReceiver receiver() const;
    /// Rising edges seen on the push-button line.
    unsigned buttonPresses() const;
    /// Level on the data register now (0 at power-up).
    std::uint8_t dataRegister() const;

private:
    void feed(std::uint16_t port, std::uint16_t value, std::uint32_t count);

    MeterLink* m_meter = nullptr;
    mutable std::mutex m_mutex;
    bool m_open = false;
    bool m_reportedClosedWrite = false;
    std::string m_lastError;
    BusReceiver m_receiver;
    std::uint8_t m_level = 0;
    unsigned m_presses = 0;
    bool m_busConnected = true;
};

} // namespace kt::sim
