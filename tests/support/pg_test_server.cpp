#include "support/pg_test_server.h"

#include <pqxx/connection>
#include <pqxx/nontransaction>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>

namespace kt::test {
namespace {

void runScript(const std::string& action, const std::string& dir, const std::string& options = {}) {
    const std::string command =
        std::string("'") + KT_PG_TEST_SERVER_SCRIPT + "' " + action + " '" + dir + "' " + options;
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("test server: \"" + command + "\" failed");
}

std::string newTempDir() {
    std::string pattern = "/tmp/kt7301-pg-XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("test server: no temporary folder");
    return pattern;
}

} // namespace

PgTestServer::PgTestServer(const std::string& serverOptions) : m_dir(newTempDir()) {
    runScript("start", m_dir, serverOptions);
}

PgTestServer::PgTestServer(Borrowed, std::string dir) : m_dir(std::move(dir)), m_owned(false) {}

PgTestServer::~PgTestServer() {
    if (!m_owned)
        return;
    try {
        runScript("stop", m_dir);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
}

PgTestServer& PgTestServer::shared() {
    if (const char* dir = std::getenv("KT7301_TEST_PGHOST"); dir && *dir) {
        static PgTestServer fixture(Borrowed{}, dir);
        return fixture;
    }
    static PgTestServer own;
    return own;
}

std::string PgTestServer::conninfo(const std::string& dbname) const {
    return "host=" + m_dir + " user=kt7301 dbname=" + dbname;
}

void PgTestServer::down() {
    runScript("down", m_dir);
}
void PgTestServer::up() {
    runScript("up", m_dir);
}

TempDatabase::TempDatabase(PgTestServer& server) : m_server(server) {
    std::random_device random;
    m_name = "t" + std::to_string(random()) + std::to_string(random());
    pqxx::connection admin(server.conninfo("postgres"));
    pqxx::nontransaction tx(admin);
    tx.exec("CREATE DATABASE " + tx.quote_name(m_name) + " TEMPLATE template0");
    m_conninfo = server.conninfo(m_name);
}

TempDatabase::~TempDatabase() {
    try {
        pqxx::connection admin(m_server.conninfo("postgres"));
        pqxx::nontransaction tx(admin);
        tx.exec("DROP DATABASE IF EXISTS " + tx.quote_name(m_name) + " WITH (FORCE)");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dropping test database %s: %s\n", m_name.c_str(), e.what());
    }
}

} // namespace kt::test
