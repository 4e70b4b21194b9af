#include "ports/parallel/recording_port_access.h"

namespace kt::ports::parallel {

bool RecordingPortAccess::open(std::uint16_t baseAddress) {
    m_openedAddress = baseAddress;
    return m_opens;
}

std::string RecordingPortAccess::lastError() const {
    return m_opens ? std::string{} : std::string{"port access refused by the test backend"};
}

void RecordingPortAccess::writeWord(std::uint16_t port, std::uint16_t value) {
    m_writes.push_back({port, value});
}

void RecordingPortAccess::writeRepeated(std::uint16_t port, std::uint16_t value,
                                        std::uint32_t count) {
    m_writes.insert(m_writes.end(), count, PortWrite{port, value});
}

std::vector<std::uint16_t> RecordingPortAccess::values() const {
    std::vector<std::uint16_t> out;
    out.reserve(m_writes.size());
    for (const auto& w : m_writes)
        out.push_back(w.value);
    return out;
}

} // namespace kt::ports::parallel
