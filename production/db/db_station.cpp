#include "production/db/db_station.h"

#include "production/db/line_connection.h"
#include "production/db/schema.h"

#include <pqxx/pqxx>

namespace kt::production::db {
namespace {

std::unique_ptr<LineConnection> checkedConnection(const std::string& conninfo,
                                                  const std::string& station,
                                                  const LineConnection::Warn& warn) {
    auto connection = std::make_unique<LineConnection>(conninfo, station, warn);
    try {
        auto bounded = connection->bound("checking the schema");
        requireLatestSchema(connection->get());
    } catch (const pqxx::failure& e) {
        throw std::runtime_error("database: " + connection->reason(e));
    }
    return connection;
}

} // namespace

DbStation::DbStation(const std::string& conninfo, std::string station, std::chrono::seconds lease,
                     DbIdSysSource::Warn warn)
    : m_station(std::move(station)), m_connection(checkedConnection(conninfo, m_station, warn)),
      m_numbers(*m_connection, m_station, lease, std::move(warn)),
      m_recorder(*m_connection, m_station, &m_numbers), m_history(*m_connection) {
    m_numbers.spendWithTheBoardsRow();
}

} // namespace kt::production::db
