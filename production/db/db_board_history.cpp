#include "production/db/db_board_history.h"

#include "production/db/board_rows.h"

#include <pqxx/pqxx>

namespace kt::production::db {

bool DbBoardHistory::lastPassed(const std::string& code, std::optional<PassedBoard>& found,
                                std::string& error) {
    found.reset();
    try {
        std::string why;
        if (!m_connection.reopenIfBroken(why)) {
            error = "database: could not look up earlier boards: " + why;
            return false;
        }
        auto bounded = m_connection.bound("looking up the board's earlier records");
        pqxx::read_transaction tx(m_connection.get());
        // The same test of "passed" as the look-up in a station's log.
        const auto rows = tx.exec_params(
            std::string("SELECT record_id, coalesce(record->>'time', time::text), station,"
                        " coalesce(id_sys::text, '')"
                        " FROM boards WHERE board = $1 AND ") +
                kPassedBoardSql + " ORDER BY time DESC, id DESC LIMIT 1",
            code);
        if (!rows.empty())
            found = PassedBoard{rows[0][0].as<std::string>(), rows[0][1].as<std::string>(),
                                rows[0][2].as<std::string>(), rows[0][3].as<std::string>()};
        return true;
    } catch (const std::exception& e) {
        error = "database: could not look up earlier boards: " + m_connection.reason(e);
        return false;
    }
}

} // namespace kt::production::db
