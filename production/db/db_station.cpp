#include "production/db/db_station.h"

#include "production/db/line_connection.h"
#include "production/db/schema.h"

#include <pqxx/pqxx>

namespace kt::production::db {
namespace {

std::unique_ptr<pqxx::connection> checkedConnection(const std::string& conninfo,
                                                    const std::string& station) {
    auto connection = connectToLine(conninfo, station);
    requireLatestSchema(*connection);
    return connection;
}

} // namespace

DbStation::DbStation(const std::string& conninfo, std::string station, std::chrono::seconds lease,
                     DbIdSysSource::Warn warn)
    : m_station(std::move(station)), m_connection(checkedConnection(conninfo, m_station)),
      m_numbers(*m_connection, m_station, lease, std::move(warn)),
      m_recorder(*m_connection, m_station), m_history(*m_connection) {}

} // namespace kt::production::db
