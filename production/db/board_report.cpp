#include "production/db/board_report.h"

#include <pqxx/pqxx>

namespace kt::production::db {

std::vector<nlohmann::json> reportBoards(pqxx::connection& connection, const ReportFilter& filter) {
    pqxx::read_transaction tx(connection);
    const std::string idSys = filter.idSys ? std::to_string(*filter.idSys) : std::string();
    const auto rows = tx.exec_params(
        "SELECT record || jsonb_build_object('station', station) FROM boards"
        " WHERE ($1::integer IS NULL OR id_sys = $1::integer)"
        "   AND ($2::timestamptz IS NULL OR time >= $2::timestamptz)"
        "   AND ($3::text IS NULL OR station = $3::text)"
        "   AND ($4::text IS NULL OR board = $4::text)"
        " ORDER BY time DESC, id DESC",
        filter.idSys ? idSys.c_str() : nullptr, filter.since ? filter.since->c_str() : nullptr,
        filter.station ? filter.station->c_str() : nullptr,
        filter.board ? filter.board->c_str() : nullptr);
    std::vector<nlohmann::json> boards;
    boards.reserve(rows.size());
    for (const auto& row : rows)
        boards.push_back(nlohmann::json::parse(row[0].c_str()));
    return boards;
}

} // namespace kt::production::db
