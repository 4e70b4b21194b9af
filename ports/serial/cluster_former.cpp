#include "ports/serial/cluster_former.h"

#include <algorithm>
#include <limits>

namespace kt::ports::serial {

namespace {

// The allowance in microseconds. 64 bits hold it for any realistic count
// (2^64 / 4500 characters), so the comparison never rounds.
std::uint64_t allowanceUs(std::size_t waiting, std::uint32_t charDelayUs, std::uint32_t extraMs) {
    return static_cast<std::uint64_t>(waiting) * charDelayUs + std::uint64_t{extraMs} * 1000U;
}

} // namespace

bool clusterAllowanceExceeded(std::uint32_t elapsedMs, std::size_t waiting,
                              std::uint32_t charDelayUs, std::uint32_t extraMs) {
    return std::uint64_t{elapsedMs} * 1000U > allowanceUs(waiting, charDelayUs, extraMs);
}

ClusterFormer::ClusterFormer(const TickSource& ticks) : m_ticks(ticks), m_start(ticks.now()) {}

void ClusterFormer::receive(std::string_view bytes) {
    if constexpr (serial_settings::StripNullChars) {
        for (const char c : bytes)
            if (c != '\0')
                m_waiting.push_back(c);
    } else {
        m_waiting.append(bytes);
    }
}

bool ClusterFormer::due(std::uint32_t errors, bool readRequest) {
    const std::uint32_t now = m_ticks.now();
    if (m_waiting.empty()) {
        m_start = now;
        return false;
    }
    return readRequest || m_waiting.size() >= serial_settings::ClusterSize ||
           clusterAllowanceExceeded(ticksSince(m_start, now), m_waiting.size()) ||
           (errors & line_error::Any) != 0;
}

Cluster ClusterFormer::handOver(std::uint32_t errors) {
    Cluster cluster{std::move(m_waiting), errors};
    m_waiting.clear();
    m_start = m_ticks.now();
    return cluster;
}

std::optional<std::uint32_t> ClusterFormer::msUntilAllowanceRunsOut() const {
    if (m_waiting.empty())
        return std::nullopt;
    // First whole millisecond count that exceeds the allowance.
    const std::uint64_t firstOver = allowanceUs(m_waiting.size(), serial_settings::RTOCharDelayTime,
                                                serial_settings::RTOExtraDelayTime) /
                                        1000U +
                                    1U;
    const std::uint64_t elapsed = ticksSince(m_start, m_ticks.now());
    if (elapsed >= firstOver)
        return 0U;
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(firstOver - elapsed, std::numeric_limits<std::uint32_t>::max()));
}

std::uint32_t ClusterFormer::nextPassWithinMs() const {
    const auto interval = static_cast<std::uint32_t>(serial_settings::PassInterval.count());
    const auto untilDue = msUntilAllowanceRunsOut();
    const std::uint32_t wait = untilDue ? std::min(*untilDue, interval) : interval;
    return std::max<std::uint32_t>(wait, 1U);
}

} // namespace kt::ports::serial
