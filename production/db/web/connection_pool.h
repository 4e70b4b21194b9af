#pragma once

#include "production/db/line_connection.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace kt::production::db::web {

/// A few database connections shared by the server's workers: a request
/// borrows one for its queries, each bounded by the connection's own deadline
/// (LineConnection), and gives it back. The number of connections bounds what
/// the page can ask of the database at once, whatever the number of clients.
class ConnectionPool {
public:
    using Connect = std::function<std::unique_ptr<LineConnection>()>;

    ConnectionPool(Connect connect, std::size_t size);

    /// A borrowed connection, returned when the lease ends; one found closed
    /// is dropped then, and the next borrower connects anew.
    class Lease {
    public:
        Lease(ConnectionPool& pool, std::unique_ptr<LineConnection> connection, bool reused);
        Lease(Lease&& other) noexcept
            : m_pool(std::exchange(other.m_pool, nullptr)),
              m_connection(std::move(other.m_connection)), m_reused(other.m_reused) {}
        Lease(const Lease&) = delete;
        Lease& operator=(Lease&&) = delete;
        ~Lease();
        LineConnection& operator*() { return *m_connection; }
        LineConnection* operator->() { return m_connection.get(); }
        /// Whether the connection waited in the pool (and may have been closed
        /// by the server meanwhile) rather than being opened for this lease.
        bool reused() const { return m_reused; }

    private:
        ConnectionPool* m_pool;
        std::unique_ptr<LineConnection> m_connection;
        bool m_reused;
    };

    /// Waits up to `wait` for a free connection, connecting one when the pool
    /// has room. Throws std::runtime_error when none comes within `wait` or
    /// the database cannot be reached.
    Lease borrow(std::chrono::milliseconds wait);

    /// Runs `call(LineConnection&)` on a borrowed connection. A pooled
    /// connection the server closed while it waited (a restart) costs no
    /// failure: the idle ones, closed alike, are dropped, and the call runs
    /// once more on a fresh connection. Any other failure is thrown on.
    template <typename Call> auto run(std::chrono::milliseconds wait, Call&& call) {
        for (int attempt = 0;; ++attempt) {
            auto lease = borrow(wait);
            try {
                return call(*lease);
            } catch (const std::exception&) {
                if (attempt > 0 || !lease.reused() || !lease->droppedByTheServer())
                    throw;
                dropIdle();
            }
        }
    }

    /// Closes the connections that wait in the pool.
    void dropIdle();

private:
    void giveBack(std::unique_ptr<LineConnection> connection);

    Connect m_connect;
    std::mutex m_mutex;
    std::condition_variable m_returned;
    std::vector<std::unique_ptr<LineConnection>> m_idle;
    std::size_t m_lent = 0;
    std::size_t m_size;
};

} // namespace kt::production::db::web
