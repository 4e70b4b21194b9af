#pragma once

#include <cstdint>
#include <deque>
#include <string>

namespace kt::ports {

/// Line-error flags carried in a cluster's error code.
namespace line_error {
constexpr std::uint32_t QueueOverflow = 1;
constexpr std::uint32_t Overrun = 2;
constexpr std::uint32_t Parity = 4;
constexpr std::uint32_t Framing = 8;
constexpr std::uint32_t Break = 16;
constexpr std::uint32_t Any = QueueOverflow | Overrun | Parity | Framing | Break;
} // namespace line_error

/// A block of received characters handed over as one unit (NULs never included).
struct Cluster {
    std::string text;
    std::uint32_t error = 0;
    friend bool operator==(const Cluster&, const Cluster&) = default;
};

/// The serial line's queue of clusters, oldest first. Used by the
/// user-interface thread only, so it needs no lock.
class ClusterQueue {
public:
    void append(Cluster c) { m_clusters.push_back(std::move(c)); }

    /// Size of the oldest cluster; -1 when the queue is empty.
    std::int32_t pendingSize() const {
        return m_clusters.empty() ? -1 : static_cast<std::int32_t>(m_clusters.front().text.size());
    }
    /// Error code of the oldest cluster; -1 when the queue is empty.
    std::int32_t pendingError() const {
        return m_clusters.empty() ? -1 : static_cast<std::int32_t>(m_clusters.front().error);
    }
    /// Removes the oldest cluster and returns its text; "" on an empty queue.
    std::string take() {
        if (m_clusters.empty())
            return {};
        std::string text = std::move(m_clusters.front().text);
        m_clusters.pop_front();
        return text;
    }
    std::size_t count() const { return m_clusters.size(); }

private:
    std::deque<Cluster> m_clusters;
};

} // namespace kt::ports
