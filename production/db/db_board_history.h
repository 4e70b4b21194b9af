#pragma once

#include "production/board_history.h"

#include "production/db/line_connection.h"

namespace kt::production::db {

/// The line's database as the history of a board's barcode: a board that
/// passed on any station of the line is found.
class DbBoardHistory final : public BoardHistory {
public:
    explicit DbBoardHistory(LineConnection& connection) : m_connection(connection) {}

    bool lastPassed(const std::string& code, std::optional<PassedBoard>& found,
                    std::string& error) override;

private:
    LineConnection& m_connection;
};

} // namespace kt::production::db
