#pragma once

#include "ports/port_access.h"

#include <vector>

namespace kt::ports::parallel {

struct PortWrite {
    std::uint16_t port;
    std::uint16_t value;
    friend bool operator==(const PortWrite&, const PortWrite&) = default;
};

/// Keeps every write in memory, in order: the port backend of tests and benchmarks.
class RecordingPortAccess final : public PortAccess {
public:
    explicit RecordingPortAccess(bool opens = true) : m_opens(opens) {}

    bool open(std::uint16_t baseAddress) override;
    std::string lastError() const override;
    void writeWord(std::uint16_t port, std::uint16_t value) override;
    void writeRepeated(std::uint16_t port, std::uint16_t value, std::uint32_t count) override;

    const std::vector<PortWrite>& writes() const { return m_writes; }
    std::vector<std::uint16_t> values() const;
    void clear() { m_writes.clear(); }
    void reserve(std::size_t n) { m_writes.reserve(n); }
    std::uint16_t openedAddress() const { return m_openedAddress; }

private:
    bool m_opens;
    std::uint16_t m_openedAddress = 0;
    std::vector<PortWrite> m_writes;
};

} // namespace kt::ports::parallel
