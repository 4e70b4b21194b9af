#pragma once

#include "production/board_recorder.h"
#include "production/db/db_id_sys_source.h"
#include "production/db/line_connection.h"

#include <string>

namespace kt::production::db {

/// Keeps each board's log line as one row of the line's database, tagged with
/// the station. Storing the same line again (same "record_id") keeps one row,
/// so a store the server's closed connection cut off before its commit is
/// tried once more on a new connection.
///
/// With `numbers`, a passed board whose number awaits its row
/// (DbIdSysSource::spendWithTheBoardsRow) spends the number in the same
/// transaction as the row: both or neither. When the reply to that commit is
/// lost, the board is looked up by its "record_id" on a new connection before
/// deciding, after waiting (bounded) for the lost transaction to release the
/// number's row: found, it is stored; not found, it is not. Only a server
/// frozen for longer than the bound leaves it open (a commit still queued
/// there may yet land the board; `db sync` then finds it held).
class DbBoardRecorder final : public BoardRecorder {
public:
    DbBoardRecorder(LineConnection& connection, std::string station,
                    DbIdSysSource* numbers = nullptr);

    bool record(const nlohmann::json& record, std::string& error) override;

private:
    /// One try; `retry` says whether the server closed the connection before
    /// the commit was sent, so that nothing reached it.
    bool storeOnce(const nlohmann::json& record, bool& retry, std::string& error);
    bool lookUpAfterLostReply(const std::string& recordId, bool spend, std::uint32_t idSys,
                              const std::string& why, std::string& error);

    LineConnection& m_line;
    std::string m_station;
    DbIdSysSource* m_numbers;
};

} // namespace kt::production::db
