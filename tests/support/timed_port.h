#pragma once

#include "ports/port_access.h"
#include "ports/tick_source.h"

#include <vector>

namespace kt::test {

/// Records each port write with the tick at which it was made.
class TimedPort final : public ports::PortAccess {
public:
    struct Write {
        std::uint32_t tick;
        std::uint16_t port;
        std::uint16_t value;
    };
    explicit TimedPort(const ports::TickSource& ticks, bool opens = true)
        : m_ticks(ticks), m_opens(opens) {}

    bool open(std::uint16_t baseAddress) override {
        openedAt = baseAddress;
        return m_opens;
    }
    std::string lastError() const override { return m_opens ? "" : "refused by the test"; }
    void writeWord(std::uint16_t port, std::uint16_t value) override {
        writes.push_back({m_ticks.now(), port, value});
    }
    void writeRepeated(std::uint16_t port, std::uint16_t value, std::uint32_t count) override {
        writes.insert(writes.end(), count, Write{m_ticks.now(), port, value});
    }
    void flushWrites() override { flushes.push_back({m_ticks.now(), writes.size()}); }
    void endOfOperation() override { ++operationsEnded; }

    std::vector<std::uint16_t> values() const {
        std::vector<std::uint16_t> out;
        for (const auto& w : writes)
            out.push_back(w.value);
        return out;
    }

    struct Flush {
        std::uint32_t tick;
        std::size_t afterWrites; ///< writes made before it
    };
    std::vector<Write> writes;
    std::vector<Flush> flushes;
    std::uint16_t openedAt = 0;
    int operationsEnded = 0;

private:
    const ports::TickSource& m_ticks;
    bool m_opens;
};

} // namespace kt::test
