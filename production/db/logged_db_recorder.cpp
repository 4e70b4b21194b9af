#include "production/db/logged_db_recorder.h"

namespace kt::production::db {

LoggedDbRecorder::LoggedDbRecorder(BoardRecorder& database, BoardRecorder& localLog)
    : m_database(database), m_localLog(localLog) {}

bool LoggedDbRecorder::record(const nlohmann::json& record, std::string& error) {
    m_lostCopy.clear();
    std::string databaseError;
    if (m_database.record(record, databaseError)) {
        // The row is the record: the board stands as the row tells it.
        if (std::string logError; !m_localLog.record(record, logError))
            m_lostCopy = "the local log: " + logError;
        return true;
    }

    nlohmann::json amended = record;
    amended["ok"] = false;
    const auto previous = record.find("error");
    amended["error"] = previous != record.end() && previous->is_string()
                           ? previous->get<std::string>() + "; " + databaseError
                           : databaseError;
    const auto exitCode = record.find("exit_code");
    if (exitCode == record.end() || *exitCode == 0)
        amended["exit_code"] = kDatabaseLost;
    std::string logError;
    if (!m_localLog.record(amended, logError)) {
        error = databaseError + "; " + logError;
        return false;
    }
    error = databaseError + " (the board is in the local log; store it later with "
                            "\"kt7301 db sync\")";
    return false;
}

} // namespace kt::production::db
