#include "sim/simulated_board.h"

#include <cstdio>
#include <optional>

namespace kt::sim {

namespace {
constexpr std::uint8_t ButtonLine = 1;
}

bool SimulatedBoard::open(std::uint16_t baseAddress) {
    std::lock_guard lock(m_mutex);
    if (baseAddress != BaseAddress) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "no simulated board at I/O address %u ($%X): it sits at %u ($%X)",
                      unsigned{baseAddress}, unsigned{baseAddress}, unsigned{BaseAddress},
                      unsigned{BaseAddress});
        m_lastError = text;
        return false;
    }
    m_open = true;
    m_lastError.clear();
    return true;
}

void SimulatedBoard::setBusConnected(bool connected) {
    std::lock_guard lock(m_mutex);
    m_busConnected = connected;
}

std::string SimulatedBoard::lastError() const {
    std::lock_guard lock(m_mutex);
    return m_lastError;
}

void SimulatedBoard::writeWord(std::uint16_t port, std::uint16_t value) {
    feed(port, value, 1);
}

void SimulatedBoard::writeRepeated(std::uint16_t port, std::uint16_t value, std::uint32_t count) {
    feed(port, value, count);
}

void SimulatedBoard::feed(std::uint16_t port, std::uint16_t value, std::uint32_t count) {
    if (count == 0)
        return;
    bool pressed = false;
    std::optional<BusReceiver::Image> latched;
    {
        std::lock_guard lock(m_mutex);
        if (!m_open) {
            m_lastError = "port write before the simulated board was opened";
            if (!m_reportedClosedWrite) {
                std::fprintf(stderr, "%s\n", m_lastError.c_str());
                m_reportedClosedWrite = true;
            }
            return;
        }
        std::uint8_t level = 0;
        if (port == BaseAddress)
            level = static_cast<std::uint8_t>(value & 0xFFu);
        else if (port + 1 == BaseAddress)
            level = static_cast<std::uint8_t>(value >> 8);
        else
            return;

        // Writing the same level again moves no line, so one step of the
        // receiver stands for the whole run.
        if (m_busConnected) {
            const unsigned acceptedBefore = m_receiver.acceptedRuns();
            m_receiver.onLevel(level);
            if (m_receiver.acceptedRuns() != acceptedBefore)
                latched = m_receiver.latchedImage();
        }
        pressed = (level & ButtonLine) && !(m_level & ButtonLine);
        if (pressed)
            ++m_presses;
        m_level = level;
    }
    // Outside the lock: the meter takes its own.
    if (m_meter) {
        if (latched)
            m_meter->imageLatched(*latched);
        if (pressed)
            m_meter->buttonPressed();
    }
}

BusReceiver SimulatedBoard::receiver() const {
    std::lock_guard lock(m_mutex);
    return m_receiver;
}

unsigned SimulatedBoard::buttonPresses() const {
    std::lock_guard lock(m_mutex);
    return m_presses;
}

std::uint8_t SimulatedBoard::dataRegister() const {
    std::lock_guard lock(m_mutex);
    return m_level;
}

} // namespace kt::sim
