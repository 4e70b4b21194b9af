#pragma once

#include "ports/port_access.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kt::cli {

/// One line of progress on stderr, rewritten in place; only when stderr is a
/// terminal, never on a pipe or a file.
class Progress {
public:
    /// Enabled when file descriptor 2 is a terminal.
    Progress();
    bool enabled() const { return m_enabled; }
    void show(const std::string& text);
    /// Clears the line.
    void finish();

private:
    bool m_enabled = false;
    bool m_shown = false;
};

/// Counts the bits of a Write as its port writes go by (three phases of
/// WritesPerPhase each) and shows them; every write passes straight on.
class BitProgressPort final : public ports::PortAccess {
public:
    BitProgressPort(std::unique_ptr<ports::PortAccess> inner, Progress& progress)
        : m_inner(std::move(inner)), m_progress(progress) {}

    bool open(std::uint16_t baseAddress) override { return m_inner->open(baseAddress); }
    std::string lastError() const override { return m_inner->lastError(); }
    void writeWord(std::uint16_t port, std::uint16_t value) override;
    void writeRepeated(std::uint16_t port, std::uint16_t value, std::uint32_t count) override;
    void flushWrites() override { m_inner->flushWrites(); }
    void endOfOperation() override;

private:
    std::unique_ptr<ports::PortAccess> m_inner;
    Progress& m_progress;
    std::uint64_t m_repeatedWrites = 0;
    std::uint64_t m_shownBits = 0;
};

} // namespace kt::cli
