/*
 * Keeps the last summary and decides, under one mutex, who is answered now, who waits and who
 * starts a read. A caller given read = true must see that readDone or readFailed follows: until
 * then m_reading stays set and no other read is asked for.
 */
#include "production/db/web/shared_summary.h"

namespace kt::production::db::web {
namespace {

std::string dumpForApi(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

SharedSummary::Ask SharedSummary::recent(Clock::time_point now) {
    std::lock_guard lock(m_mutex);
    Ask ask;
    if (!m_summary || m_problem || now - m_readAt >= m_maxAge)
        return ask;
    ask.now = Reply{200, m_text};
    // With m_refreshAfter at 1000 ms and m_maxAge at 5000 ms, an age of 3000 ms sends the text and
    // also claims a read, unless one is under way.
    if (now - m_readAt >= m_refreshAfter && !m_reading)
        ask.read = m_reading = true;
    return ask;
}

SharedSummary::Ask SharedSummary::ask(Clock::time_point now, Waiter waiter) {
    std::lock_guard lock(m_mutex);
    Ask ask;
    if (m_summary && !m_problem && now - m_readAt < m_refreshAfter) {
        ask.now = Reply{200, m_text};
        return ask;
    }
    // Taken before the flag is set, so only the caller that finds no read under way starts one.
    ask.read = !m_reading;
    m_reading = true;
    // In trouble, the viewer gets the last summary now, not after another
    // read has waited out its deadline.
    if (m_problem && m_summary)
        ask.now = staleReply(now);
    else
        m_waiters.push_back(std::move(waiter));
    return ask;
}

void SharedSummary::readDone(nlohmann::json summary, Clock::time_point now) {
    std::unique_lock lock(m_mutex);
    m_text = dumpForApi(summary);
    m_summary = std::move(summary);
    m_readAt = now;
    m_problem.reset();
    answerWaiters(Reply{200, m_text}, lock);
}

void SharedSummary::readFailed(const std::string& problem, Clock::time_point now) {
    std::unique_lock lock(m_mutex);
    // m_summary and m_readAt stay as they were, so the age counts from the last good read.
    m_problem = problem;
    const Reply reply = m_summary
                            ? staleReply(now)
                            : Reply{503, dumpForApi({{"error", problem + "; try again later"}})};
    answerWaiters(reply, lock);
}

// Needs m_mutex held and m_summary set. The marks go into a copy, so m_text stays without them.
SharedSummary::Reply SharedSummary::staleReply(Clock::time_point now) const {
    nlohmann::json stale = *m_summary;
    stale["stale_seconds"] =
        std::chrono::duration_cast<std::chrono::seconds>(now - m_readAt).count();
    stale["database_problem"] = m_problem.value_or("");
    return Reply{200, dumpForApi(stale)};
}

// The reply must not refer to a member: it is used after the unlock, when another read may replace
// m_text.
void SharedSummary::answerWaiters(const Reply& reply, std::unique_lock<std::mutex>& lock) {
    m_reading = false;
    auto waiters = std::move(m_waiters);
    m_waiters.clear();
    // Outside the lock: an answer resumes a connection, and new viewers may ask meanwhile.
    lock.unlock();
    for (auto& waiter : waiters)
        waiter(reply);
}

} // namespace kt::production::db::web
