#include "production/db/db_board_recorder.h"
#include "production/log_lines.h"

#include "production/db/board_rows.h"
#include "programming/text_to_int.h"

#include <pqxx/pqxx>

namespace kt::production::db {
namespace {

constexpr const char* kNotStored = "database: the board's record was not stored: ";

// The number a passed program board spends, if it carries one.
std::optional<std::uint32_t> passedNumber(const nlohmann::json& record) {
    const auto idSys = record.find("id_sys");
    // The one definition of passed, as the look-up and the page use it: a board
    // that passed with a trace error (exit 3) spends its number too.
    if (!IsPassedBoardLine(record) || idSys == record.end() || !idSys->is_string())
        return std::nullopt;
    const auto number = programming::TextToInt(idSys->get_ref<const std::string&>());
    if (!number || *number < 0)
        return std::nullopt;
    return static_cast<std::uint32_t>(*number);
}

} // namespace

DbBoardRecorder::DbBoardRecorder(LineConnection& connection, std::string station,
                                 DbIdSysSource* numbers)
    : m_line(connection), m_station(std::move(station)), m_numbers(numbers) {}

bool DbBoardRecorder::record(const nlohmann::json& record, std::string& error) {
    // A connection the server closed before the commit was sent (a fast
    // restart while the board was in the meter's hands) stored nothing: one
    // more try on a new connection, with the same record_id, stores it once.
    for (int attempt = 1;; ++attempt) {
        bool retry = false;
        if (storeOnce(record, retry, error))
            return true;
        if (!retry || attempt == 2)
            return false;
    }
}

bool DbBoardRecorder::storeOnce(const nlohmann::json& record, bool& retry, std::string& error) {
    std::string why;
    if (!m_line.reopenIfBroken(why)) {
        error = kNotStored + why;
        return false;
    }
    // A plain flag and number: GCC 12 sees an optional here as maybe uninitialised.
    const auto passed = passedNumber(record);
    const std::uint32_t number = passed.value_or(0);
    const bool spend = passed && m_numbers && m_numbers->awaitsItsRow(number);
    bool committing = false;
    try {
        auto bounded = m_line.bound("storing the board's record");
        pqxx::work tx(m_line.get());
        if (spend)
            m_numbers->spendIn(tx, number);
        storeBoard(tx, record, m_station);
        committing = true;
        tx.commit();
        if (spend)
            m_numbers->spent(number);
        return true;
    } catch (const std::exception& e) {
        if (committing && !m_line.isOpen()) {
            const bool stored = lookUpAfterLostReply(record.value("record_id", ""), spend, number,
                                                     m_line.reason(e), error);
            if (stored && spend)
                m_numbers->spent(number);
            return stored;
        }
        retry = m_line.droppedByTheServer();
        error = kNotStored + m_line.reason(e);
        return false;
    }
}

bool DbBoardRecorder::lookUpAfterLostReply(const std::string& recordId, const bool spend,
                                           const std::uint32_t idSys, const std::string& why,
                                           std::string& error) {
    const std::string lost = "database: the reply to storing the board was lost (" + why + ")";
    std::string reopenError;
    if (!m_line.reopen(reopenError)) {
        error = lost + " and the database could not be asked again (" + reopenError +
                "): the board does not count as stored";
        return false;
    }
    try {
        // Half the server bound, as long as the lock wait in it: with the cut
        // call (1.5 T) and a new connection (T), a lost reply costs at most 3 T.
        auto bounded = m_line.bound("looking the board up after a lost reply",
                                    std::chrono::milliseconds(m_line.timeouts().server) / 2);
        pqxx::work tx(m_line.get());
        // The lost transaction holds the number's row until it ends: waiting
        // for that row (bounded by lock_timeout) makes sure it has committed
        // or rolled back before we look. READ COMMITTED: the look-up that
        // follows sees what it committed.
        if (spend)
            tx.exec_params("SELECT 1 FROM id_sys_numbers WHERE id_sys = $1 FOR UPDATE", idSys);
        const bool stored =
            !tx.exec_params("SELECT 1 FROM boards WHERE record_id = $1", recordId).empty();
        tx.commit();
        if (stored) {
            if (m_line.warn())
                m_line.warn()(lost + "; the board is stored, as a new look-up shows");
            return true;
        }
        error = lost + " and the board is not in the database: it was not stored";
        return false;
    } catch (const std::exception& e) {
        error = lost + " and the look-up failed too (" + m_line.reason(e) +
                "): the board does not count as stored; \"kt7301 db sync\" later tells";
        return false;
    }
}

} // namespace kt::production::db
