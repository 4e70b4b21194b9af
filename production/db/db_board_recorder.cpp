#include "production/db/db_board_recorder.h"

#include "production/db/board_rows.h"

#include <pqxx/pqxx>

namespace kt::production::db {

DbBoardRecorder::DbBoardRecorder(pqxx::connection& connection, std::string station)
    : m_connection(connection), m_station(std::move(station)) {}

bool DbBoardRecorder::record(const nlohmann::json& record, std::string& error) {
    try {
        pqxx::work tx(m_connection);
        storeBoard(tx, record, m_station);
        tx.commit();
        return true;
    } catch (const std::exception& e) {
        error = std::string("database: the board's record was not stored: ") + e.what();
        return false;
    }
}

} // namespace kt::production::db
