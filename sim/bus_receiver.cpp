#include "sim/bus_receiver.h"

namespace kt::sim {

namespace {
constexpr std::uint8_t Enable = 2;
constexpr std::uint8_t Clock = 4;
constexpr std::uint8_t Data = 8;
} // namespace

void BusReceiver::onLevel(std::uint8_t level) {
    const bool enabled = level & Enable;
    const bool wasEnabled = m_previous & Enable;

    if (enabled && !wasEnabled) {
        m_inRun = true;
        m_dataMovedWhileClockLow = false;
        m_bits = 0;
        m_shift = {};
    } else if (!enabled && wasEnabled) {
        finishRun();
    }

    if (m_inRun && enabled) {
        const bool clockHigh = level & Clock;
        const bool clockWasHigh = m_previous & Clock;
        if (!clockHigh && !clockWasHigh && ((level ^ m_previous) & Data))
            m_dataMovedWhileClockLow = true;
        if (clockHigh && !clockWasHigh) {
            if (m_bits < BitsPerRun) {
                const bool one = !(level & Data);
                auto& word = m_shift[static_cast<std::size_t>(m_bits / 32)];
                if (one)
                    word |= 1u << (31 - m_bits % 32);
            }
            ++m_bits;
        }
    }
    m_previous = level;
}

void BusReceiver::finishRun() {
    m_inRun = false;
    if (m_dataMovedWhileClockLow) {
        m_lastOutcome = Outcome::DataMovedWhileClockLow;
    } else if (m_bits != BitsPerRun) {
        m_lastOutcome = Outcome::WrongBitCount;
    } else {
        m_lastOutcome = Outcome::Accepted;
        m_latched = m_shift;
        ++m_accepted;
        return;
    }
    ++m_rejected;
}

} // namespace kt::sim
