#pragma once

#include <string>

namespace kt::test {

/// A throwaway PostgreSQL server (scripts/pg-test-server.sh): a fresh cluster
/// in a temporary folder, reachable only through the Unix socket there.
class PgTestServer {
public:
    /// Creates and starts a server of its own; stops it and removes the folder
    /// at the end. The tests turn fsync off: they never crash the machine, and
    /// commits stay cheap on a shared build host.
    explicit PgTestServer(const std::string& serverOptions = "-c fsync=off");
    ~PgTestServer();
    PgTestServer(const PgTestServer&) = delete;
    PgTestServer& operator=(const PgTestServer&) = delete;

    /// The server every test of the process shares: the one the ctest fixture
    /// started (its socket folder in KT7301_TEST_PGHOST), else one started on
    /// first use for this process.
    static PgTestServer& shared();

    /// Connection string for database `dbname` on this server.
    std::string conninfo(const std::string& dbname) const;
    const std::string& socketDir() const { return m_dir; }

    /// Stops the server, keeping its data, and starts it again.
    void down();
    void up();

private:
    struct Borrowed {};
    PgTestServer(Borrowed, std::string dir);

    std::string m_dir;
    bool m_owned = true;
};

/// A fresh, empty database on a test server, dropped at the end.
class TempDatabase {
public:
    explicit TempDatabase(PgTestServer& server = PgTestServer::shared());
    ~TempDatabase();
    TempDatabase(const TempDatabase&) = delete;
    TempDatabase& operator=(const TempDatabase&) = delete;

    const std::string& conninfo() const { return m_conninfo; }
    const std::string& name() const { return m_name; }

private:
    PgTestServer& m_server;
    std::string m_name;
    std::string m_conninfo;
};

} // namespace kt::test
