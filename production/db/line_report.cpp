#include "production/db/line_report.h"

#include <pqxx/pqxx>

namespace kt::production::db {
namespace {

// Rows fetched per round trip: big enough to keep the line busy, small enough
// to keep memory flat.
constexpr int kBatch = 500;

// A board's line as the report shows it, cut on the server so that neither
// the program nor the terminal ever holds a huge one (a hand-made line synced
// from a log, a 30 MB error text): each top-level text longer than
// kReportTextCharacters ends in a marker that says how long it was, and a
// line still longer than kReportLineBytes is shown by its columns only.
std::string reportQuery() {
    const std::string text = std::to_string(kReportTextCharacters);
    const std::string line = std::to_string(kReportLineBytes);
    return "DECLARE report NO SCROLL CURSOR FOR"
           " SELECT CASE WHEN octet_length(s.shown::text) > " +
           line +
           " THEN jsonb_build_object('record_id', s.record_id, 'time', s.time,"
           " 'operation', s.operation, 'id_sys', s.id_sys, 'board', left(s.board, 200),"
           " 'exit_code', s.exit_code, 'ok', s.record->'ok', 'cut', '[cut: the line holds ' ||"
           " octet_length(s.record::text) || ' bytes; the report shows " +
           line +
           " at most]')"
           " ELSE s.shown END || jsonb_build_object('station', s.station)"
           " FROM (SELECT b.*, CASE WHEN jsonb_typeof(b.record) <> 'object' THEN b.record ELSE"
           " (SELECT jsonb_object_agg(key, CASE WHEN jsonb_typeof(value) = 'string'"
           " AND length(value #>> '{}') > " +
           text + " THEN to_jsonb(left(value #>> '{}', " + text +
           ") || '… [cut: ' ||"
           " length(value #>> '{}') || ' characters in all]') ELSE value END)"
           " FROM jsonb_each(b.record)) END AS shown"
           " FROM (SELECT * FROM boards"
           " WHERE ($1::integer IS NULL OR id_sys = $1::integer)"
           "   AND ($2::timestamptz IS NULL OR time >= $2::timestamptz)"
           "   AND ($3::text IS NULL OR station = $3::text)"
           "   AND ($4::text IS NULL OR board = $4::text)"
           " ORDER BY time DESC, id DESC LIMIT $5::bigint) AS b) AS s"
           " ORDER BY s.time DESC, s.id DESC";
}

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
        tx->exec_params(reportQuery(), filter.idSys ? idSys.c_str() : nullptr,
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
