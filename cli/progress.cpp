#include "cli/progress.h"

#include "programming/bus_sequence.h"

#include <unistd.h>

#include <cstdio>

namespace kt::cli {

Progress::Progress() : m_enabled(::isatty(STDERR_FILENO) == 1) {}

void Progress::show(const std::string& text) {
    if (!m_enabled)
        return;
    std::fprintf(stderr, "\r%s\x1b[K", text.c_str());
    std::fflush(stderr);
    m_shown = true;
}

void Progress::finish() {
    if (!m_enabled || !m_shown)
        return;
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    m_shown = false;
}

void BitProgressPort::writeWord(std::uint16_t port, std::uint16_t value) {
    m_inner->writeWord(port, value);
}

void BitProgressPort::writeRepeated(std::uint16_t port, std::uint16_t value, std::uint32_t count) {
    m_inner->writeRepeated(port, value, count);
    m_repeatedWrites += count;
    constexpr std::uint64_t WritesPerBit = 3 * programming::WritesPerPhase;
    const std::uint64_t bits = m_repeatedWrites / WritesPerBit;
    // Every eighth bit: often enough to watch, rare enough not to slow the bus.
    if (bits >= m_shownBits + 8) {
        m_shownBits = bits;
        m_progress.show("Writing: " + std::to_string(bits) + " of 320 bits sent");
    }
}

void BitProgressPort::endOfOperation() {
    m_inner->endOfOperation();
    m_repeatedWrites = 0;
    m_shownBits = 0;
}

} // namespace kt::cli
