#pragma once

#include "production/board_recorder.h"

namespace kt::production::db {

/// A station with a database keeps every board twice: as a row of the line's
/// database, and as a line of its own log (the copy `db sync` works from when
/// the database was away).
///
/// The database comes first, so that the log line always tells the board's
/// true outcome: when the database does not take the record, the line written
/// to the log says so ("ok" false, the reason in "error", "exit_code" 3 unless
/// the board had already failed), and `record` returns false. Such a board does
/// not count as passed; it is programmed again.
///
/// The row is the record, the log line its copy: when the row is stored but
/// the log cannot be written (a full disk), `record` returns true and
/// `lostCopy` says why. The board stands as the row tells it (a passed board
/// stays passed and its number spent), so the station, the row and the
/// rework rule agree; the front end reports the lost copy (exit 3).
class LoggedDbRecorder final : public BoardRecorder {
public:
    /// Exit code of a board whose record the database did not take: as for a
    /// log that cannot be written.
    static constexpr int kDatabaseLost = 3;

    LoggedDbRecorder(BoardRecorder& database, BoardRecorder& localLog);

    bool record(const nlohmann::json& record, std::string& error) override;
    std::string lostCopy() const override { return m_lostCopy; }

private:
    BoardRecorder& m_database;
    BoardRecorder& m_localLog;
    std::string m_lostCopy;
};

} // namespace kt::production::db
