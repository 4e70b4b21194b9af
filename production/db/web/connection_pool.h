#pragma once

#include <pqxx/connection>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kt::production::db::web {

/// A few database connections shared by the server's threads: a request
/// borrows one for its queries and gives it back. The number of connections
/// bounds what the page can ask of the database at once, whatever the number
/// of clients.
class ConnectionPool {
public:
    using Connect = std::function<std::unique_ptr<pqxx::connection>()>;

    ConnectionPool(Connect connect, std::size_t size);

    /// A borrowed connection, returned when the lease ends.
    class Lease {
    public:
        Lease(ConnectionPool& pool, std::unique_ptr<pqxx::connection> connection);
        Lease(Lease&& other) noexcept
            : m_pool(std::exchange(other.m_pool, nullptr)),
              m_connection(std::move(other.m_connection)) {}
        Lease(const Lease&) = delete;
        Lease& operator=(Lease&&) = delete;
        ~Lease();
        pqxx::connection& operator*() { return *m_connection; }
        /// A connection that failed is not handed out again; the next borrower
        /// connects anew.
        void discard() { m_connection.reset(); }

    private:
        ConnectionPool* m_pool;
        std::unique_ptr<pqxx::connection> m_connection;
    };

    /// Waits up to `wait` for a free connection, connecting one when the pool
    /// has room. Throws std::runtime_error when none comes within `wait` or
    /// the database cannot be reached.
    Lease borrow(std::chrono::milliseconds wait);

private:
    void giveBack(std::unique_ptr<pqxx::connection> connection);

    Connect m_connect;
    std::mutex m_mutex;
    std::condition_variable m_returned;
    std::vector<std::unique_ptr<pqxx::connection>> m_idle;
    std::size_t m_lent = 0;
    std::size_t m_size;
};

} // namespace kt::production::db::web
