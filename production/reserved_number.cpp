#include "production/reserved_number.h"

#include <utility>

namespace kt::production {

std::optional<ReservedNumber> ReservedNumber::reserve(IdSysSource& source, std::string& error) {
    const auto number = source.reserve(error);
    if (!number)
        return std::nullopt;
    return ReservedNumber(source, *number);
}

ReservedNumber::ReservedNumber(ReservedNumber&& other) noexcept
    : m_source(std::exchange(other.m_source, nullptr)), m_number(other.m_number) {}

ReservedNumber& ReservedNumber::operator=(ReservedNumber&& other) noexcept {
    if (this != &other) {
        giveBack();
        m_source = std::exchange(other.m_source, nullptr);
        m_number = other.m_number;
    }
    return *this;
}

bool ReservedNumber::markVerified(std::string& error) {
    return !m_source || m_source->commit(m_number, error);
}

void ReservedNumber::giveBack() noexcept {
    if (auto* source = std::exchange(m_source, nullptr))
        source->release(m_number);
}

} // namespace kt::production
