#include "production/db/web/connection_pool.h"

#include <stdexcept>

namespace kt::production::db::web {

ConnectionPool::ConnectionPool(Connect connect, std::size_t size)
    : m_connect(std::move(connect)), m_size(size) {}

ConnectionPool::Lease::Lease(ConnectionPool& pool, std::unique_ptr<LineConnection> connection,
                             bool reused)
    : m_pool(&pool), m_connection(std::move(connection)), m_reused(reused) {}

ConnectionPool::Lease::~Lease() {
    if (m_pool)
        m_pool->giveBack(std::move(m_connection));
}

ConnectionPool::Lease ConnectionPool::borrow(std::chrono::milliseconds wait) {
    std::unique_lock lock(m_mutex);
    if (!m_returned.wait_for(lock, wait, [this] { return !m_idle.empty() || m_lent < m_size; }))
        throw std::runtime_error("all database connections are busy");
    ++m_lent;
    if (!m_idle.empty()) {
        auto connection = std::move(m_idle.back());
        m_idle.pop_back();
        return Lease(*this, std::move(connection), true);
    }
    lock.unlock();
    // The slot is counted before connecting, so a slow connect keeps its place.
    try {
        return Lease(*this, m_connect(), false);
    } catch (...) {
        giveBack(nullptr);
        throw;
    }
}

void ConnectionPool::dropIdle() {
    std::vector<std::unique_ptr<LineConnection>> dropped;
    {
        std::lock_guard lock(m_mutex);
        dropped.swap(m_idle);
    }
    m_returned.notify_all();
}

void ConnectionPool::giveBack(std::unique_ptr<LineConnection> connection) {
    {
        std::lock_guard lock(m_mutex);
        --m_lent;
        // A connection that broke or that a deadline cut is never lent again.
        if (connection && connection->isOpen())
            m_idle.push_back(std::move(connection));
    }
    m_returned.notify_one();
}

} // namespace kt::production::db::web
