#include "production/db/line_report.h"

#include <pqxx/pqxx>

namespace kt::production::db {
namespace {

// Rows fetched per round trip: big enough to keep the line busy, small enough
// to keep memory flat.
constexpr int kBatch = 500;

} // namespace

std::size_t reportBoards(LineConnection& connection, const ReportFilter& filter,
                         const std::function<void(const nlohmann::json&)>& each) {
    std::string why;
    if (!connection.reopenIfBroken(why))
        throw std::runtime_error(why);
    std::optional<pqxx::read_transaction> tx;
    {
        auto bounded = connection.bound("starting the report");
        tx.emplace(connection.get());
        // The reader may page the output slowly: this read-only session holds
        // no lock a station waits for, so it may stay idle between batches.
        tx->exec("SET LOCAL idle_in_transaction_session_timeout = 0");
        const std::string idSys = filter.idSys ? std::to_string(*filter.idSys) : std::string();
        const std::string limit = filter.limit ? std::to_string(*filter.limit) : std::string();
        tx->exec_params(
            "DECLARE report NO SCROLL CURSOR FOR"
            " SELECT record || jsonb_build_object('station', station) FROM boards"
            " WHERE ($1::integer IS NULL OR id_sys = $1::integer)"
            "   AND ($2::timestamptz IS NULL OR time >= $2::timestamptz)"
            "   AND ($3::text IS NULL OR station = $3::text)"
            "   AND ($4::text IS NULL OR board = $4::text)"
            " ORDER BY time DESC, id DESC LIMIT $5::bigint",
            filter.idSys ? idSys.c_str() : nullptr,
            filter.since ? filter.since->c_str() : nullptr,
            filter.station ? filter.station->c_str() : nullptr,
            filter.board ? filter.board->c_str() : nullptr,
            filter.limit ? limit.c_str() : nullptr);
    }
    std::size_t count = 0;
    for (;;) {
        pqxx::result rows;
        {
            auto bounded = connection.bound("reading the report's rows");
            rows = tx->exec("FETCH " + std::to_string(kBatch) + " FROM report");
        }
        for (const auto& row : rows)
            each(nlohmann::json::parse(row[0].c_str()));
        count += rows.size();
        if (rows.size() < static_cast<std::size_t>(kBatch))
            return count;
    }
}

std::vector<nlohmann::json> reportBoards(LineConnection& connection, const ReportFilter& filter) {
    std::vector<nlohmann::json> boards;
    reportBoards(connection, filter, [&](const nlohmann::json& board) { boards.push_back(board); });
    return boards;
}

} // namespace kt::production::db
