#pragma once

#include "production/db/db_board_history.h"
#include "production/db/db_board_recorder.h"
#include "production/db/db_id_sys_source.h"

#include "production/db/line_connection.h"

#include <chrono>
#include <memory>
#include <string>

namespace kt::production::db {

/// What one station's `program` uses of the line's database: one connection,
/// checked at start, the ID sys numbers and the record of the boards.
class DbStation {
public:
    /// Connects and checks the schema before anything is sent to a board.
    /// Throws std::runtime_error with the reason for the operator. A verified
    /// board's number is spent with the board's row, in one transaction.
    DbStation(const std::string& conninfo, std::string station, std::chrono::seconds lease,
              DbIdSysSource::Warn warn);

    IdSysSource& numbers() { return m_numbers; }
    BoardRecorder& recorder() { return m_recorder; }
    BoardHistory& history() { return m_history; }
    const std::string& station() const { return m_station; }

private:
    std::string m_station;
    std::unique_ptr<LineConnection> m_connection;
    DbIdSysSource m_numbers;
    DbBoardRecorder m_recorder;
    DbBoardHistory m_history;
};

} // namespace kt::production::db
