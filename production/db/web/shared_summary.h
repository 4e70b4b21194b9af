#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kt::production::db::web {

/// The line's summary as every viewer shares it. It is read from the
/// database at most once at a time, and sent again while younger than
/// `refreshAfter`, so many viewers cost the database what one costs. Up to
/// `maxAge` a viewer gets it at once while a read brings the next one in the
/// background; beyond, viewers wait for that read. While the
/// database does not answer, viewers get the last summary at once, marked
/// with its age ("stale_seconds") and the trouble ("database_problem"),
/// while one further read tries again in the background.
class SharedSummary {
public:
    using Clock = std::chrono::steady_clock;

    struct Reply {
        int status = 200; ///< 503 when there is no summary to send
        std::string json;
    };
    using Waiter = std::function<void(const Reply&)>;

    SharedSummary(std::chrono::milliseconds refreshAfter, std::chrono::milliseconds maxAge)
        : m_refreshAfter(refreshAfter), m_maxAge(maxAge) {}

    struct Ask {
        std::optional<Reply> now; ///< the reply, when there is one at once
        bool read = false;        ///< the caller must start the one read
    };
    /// The summary at once when a recent one is at hand and the database is
    /// well (and whether the caller must start a read in the background).
    Ask recent(Clock::time_point now);
    /// A viewer's request: answered at once, or `waiter` is called when the
    /// read under way ends (and then the caller may have to start it).
    Ask ask(Clock::time_point now, Waiter waiter);

    /// The read's outcome; every waiting viewer is answered.
    void readDone(nlohmann::json summary, Clock::time_point now);
    /// `problem` is shown on the page: say what, never how.
    void readFailed(const std::string& problem, Clock::time_point now);

private:
    Reply staleReply(Clock::time_point now) const;
    void answerWaiters(const Reply& reply, std::unique_lock<std::mutex>& lock);

    std::chrono::milliseconds m_refreshAfter;
    std::chrono::milliseconds m_maxAge;
    std::mutex m_mutex;
    std::optional<nlohmann::json> m_summary;
    std::string m_text; // m_summary as sent
    Clock::time_point m_readAt;
    bool m_reading = false;
    std::optional<std::string> m_problem; // set while the last read failed
    std::vector<Waiter> m_waiters;
};

} // namespace kt::production::db::web
