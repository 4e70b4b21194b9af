#pragma once

#include "production/board_recorder.h"

#include <pqxx/connection>

#include <string>

namespace kt::production::db {

/// Keeps each board's log line as one row of the line's database, tagged with
/// the station. Storing the same line again (same "record_id") keeps one row.
class DbBoardRecorder final : public BoardRecorder {
public:
    DbBoardRecorder(pqxx::connection& connection, std::string station);

    bool record(const nlohmann::json& record, std::string& error) override;

private:
    pqxx::connection& m_connection;
    std::string m_station;
};

} // namespace kt::production::db
