#include "production/db/line_summary.h"

#include "text/utf8.h"

#include <pqxx/pqxx>

#include <charconv>

namespace kt::production::db {
namespace {

using nlohmann::json;

// One snapshot for every query of a summary, so its numbers add up; read
// only, so a page can never change the line's record.
using Snapshot =
    pqxx::transaction<pqxx::isolation_level::repeatable_read, pqxx::readwrite_policy::read_only>;

// A board counts once for first-pass yield: its first programming. Boards
// without a barcode cannot be told apart, so each of their rows is a first try.
// A refused scan is no try: nothing was sent.
constexpr const char* kFirstTry =
    "(b.board IS NULL OR NOT EXISTS (SELECT 1 FROM boards e WHERE e.board = b.board"
    " AND e.operation = 'program' AND NOT e.refused AND e.time < b.time))";

// Times as the database's session shows them, with the offset.
constexpr const char* kTimeFormat = "'YYYY-MM-DD HH24:MI:SSOF'";

json nullableText(const pqxx::field& field) {
    return field.is_null() ? json(nullptr) : json(field.c_str());
}

json nullableInt(const pqxx::field& field) {
    return field.is_null() ? json(nullptr) : json(field.as<long long>());
}

long long count(const pqxx::field& field) {
    return field.is_null() ? 0 : field.as<long long>();
}

std::string percentText(long long part, long long whole) {
    const long long tenths = whole > 0 ? (part * 1000 + whole / 2) / whole : 0;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " %";
}

// Every station seen in the window, with its state, in one pass; the line's
// totals over all of them (window sums), the rows cut to the page's limit
// with trouble first. A station whose records are all refusals, reads or
// writes has programmed no board: "never seen".
constexpr const char* kStationsSql = R"sql(
WITH RECURSIVE names(station) AS (
    (SELECT station FROM boards ORDER BY station LIMIT 1)
  UNION ALL
    SELECT (SELECT b.station FROM boards b WHERE b.station > n.station
             ORDER BY b.station LIMIT 1)
      FROM names n WHERE n.station IS NOT NULL
),
seen AS (
    SELECT n.station FROM names n
     CROSS JOIN LATERAL (SELECT b.time FROM boards b WHERE b.station = n.station
                          ORDER BY b.time DESC LIMIT 1) s
     WHERE n.station IS NOT NULL AND s.time >= now() - make_interval(hours => $2::integer)
),
per_station AS (
    SELECT s.station, last.time, last.id_sys, last.board, last.exit_code, last.passed,
           c.today, c.passed_today, c.last_hour, c.first_try, c.first_passed,
           r.boards AS recent_boards, r.first_try AS recent_first_try,
           r.first_passed AS recent_first_passed, r.failures_in_a_row, rf.refused_today
      FROM seen s
      LEFT JOIN LATERAL (
          SELECT b.time, b.id_sys, b.board, b.exit_code, b.passed FROM boards b
           WHERE b.operation = 'program' AND NOT b.refused AND b.station = s.station
           ORDER BY b.time DESC LIMIT 1) last ON true
      CROSS JOIN LATERAL (
          SELECT count(*) FILTER (WHERE t.time >= date_trunc('day', now())) AS today,
                 count(*) FILTER (WHERE t.time >= date_trunc('day', now()) AND t.passed)
                     AS passed_today,
                 count(*) FILTER (WHERE t.time >= now() - interval '1 hour') AS last_hour,
                 count(*) FILTER (WHERE t.time >= date_trunc('day', now()) AND t.first_try)
                     AS first_try,
                 count(*) FILTER (WHERE t.time >= date_trunc('day', now()) AND t.first_try
                                    AND t.passed) AS first_passed
            FROM (SELECT b.time, b.passed, @FIRST_TRY@ AS first_try
                    FROM boards b
                   WHERE b.operation = 'program' AND NOT b.refused AND b.station = s.station
                     AND b.time >= least(date_trunc('day', now()), now() - interval '1 hour')
                  OFFSET 0) t
      ) c
      CROSS JOIN LATERAL (
          -- The newest boards, numbered from 0: the first that passed is
          -- preceded by the failures in a row.
          SELECT count(*) AS boards,
                 count(*) FILTER (WHERE t.first_try) AS first_try,
                 count(*) FILTER (WHERE t.first_try AND t.passed) AS first_passed,
                 coalesce(min(t.k) FILTER (WHERE t.passed), count(*)) AS failures_in_a_row
            FROM (SELECT b.passed, @FIRST_TRY@ AS first_try,
                         row_number() OVER (ORDER BY b.time DESC) - 1 AS k
                    FROM boards b
                   WHERE b.operation = 'program' AND NOT b.refused AND b.station = s.station
                     AND b.time >= now() - make_interval(mins => $8::integer)
                   ORDER BY b.time DESC LIMIT $7::integer) t
      ) r
      CROSS JOIN LATERAL (
          SELECT count(*) AS refused_today FROM boards b
           WHERE b.refused AND b.station = s.station AND b.time >= date_trunc('day', now())
      ) rf
),
stated AS (
    SELECT p.*,
           CASE WHEN p.time IS NULL THEN 'never seen'
                WHEN p.failures_in_a_row >= $4::integer THEN 'trouble'
                WHEN p.recent_first_try >= $6::integer
                     AND p.recent_first_passed * 100 < $5::integer * p.recent_first_try
                    THEN 'trouble'
                WHEN p.time < now() - make_interval(mins => $1::integer) THEN 'quiet'
                ELSE 'running' END AS state
      FROM per_station p
)
SELECT station, to_char(time, @TIME_FORMAT@), id_sys, board, exit_code, passed,
       floor(extract(epoch FROM now() - time) / 60)::bigint AS idle_minutes,
       today, passed_today, last_hour, first_try, first_passed, refused_today,
       recent_boards, recent_first_try, recent_first_passed, failures_in_a_row, state,
       count(*) OVER (), count(*) FILTER (WHERE state = 'trouble') OVER (),
       count(*) FILTER (WHERE state = 'quiet') OVER (),
       count(*) FILTER (WHERE state = 'never seen') OVER (),
       count(*) FILTER (WHERE state = 'running') OVER (),
       sum(today) OVER (), sum(passed_today) OVER (), sum(last_hour) OVER (),
       sum(first_try) OVER (), sum(first_passed) OVER (), sum(refused_today) OVER ()
  FROM stated
 ORDER BY CASE state WHEN 'trouble' THEN 0 WHEN 'quiet' THEN 1 WHEN 'never seen' THEN 2
                     ELSE 3 END,
          station
 LIMIT $3::integer
)sql";

std::string replaced(std::string text, const std::string& placeholder, const std::string& value) {
    for (auto at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size()))
        text.replace(at, placeholder.size(), value);
    return text;
}

// Why a station is in trouble, in the words of the page.
json troubleReason(const pqxx::row& row, const SummaryOptions& options) {
    if (row[17].as<std::string>() != "trouble")
        return nullptr;
    const long long inARow = count(row[16]);
    if (inARow >= options.troubleFailuresInARow)
        return std::to_string(inARow) + (inARow >= options.recentBoards ? "+" : "") +
               " failed in a row";
    return "first-pass yield " + percentText(count(row[15]), count(row[14])) + " (" +
           std::to_string(count(row[15])) + "/" + std::to_string(count(row[14])) +
           ") of the last " + std::to_string(count(row[13])) + " boards";
}

// Fills "stations", "stations_not_shown" and "line".
void stations(pqxx::transaction_base& tx, const SummaryOptions& options, json& summary) {
    static const std::string sql =
        replaced(replaced(kStationsSql, "@FIRST_TRY@", kFirstTry), "@TIME_FORMAT@", kTimeFormat);
    json out = json::array();
    json line = {{"stations", 0},      {"trouble", 0},
                 {"quiet", 0},         {"never_seen", 0},
                 {"running", 0},       {"today", 0},
                 {"passed_today", 0},  {"last_hour", 0},
                 {"refused_today", 0}, {"first_pass_today", {{"boards", 0}, {"passed", 0}}}};
    const auto rows = tx.exec_params(
        sql, static_cast<int>(options.quietAfter.count()),
        static_cast<int>(options.stationsSeenWithin.count()), kMaxSummaryStations,
        options.troubleFailuresInARow, options.troubleYieldPercent, options.troubleMinFirstTries,
        options.recentBoards, static_cast<int>(options.recentWithin.count()));
    for (const auto& row : rows) {
        const std::string state = row[17].c_str();
        const bool seen = !row[1].is_null();
        out.push_back(
            {{"station", row[0].c_str()},
             {"state", state},
             {"trouble", troubleReason(row, options)},
             {"last", seen ? json{{"time", row[1].c_str()},
                                  {"id_sys", nullableInt(row[2])},
                                  {"board", nullableText(row[3])},
                                  {"exit_code", row[4].as<int>()},
                                  {"passed", row[5].as<bool>()}}
                           : json(nullptr)},
             {"quiet", state == "quiet"},
             {"idle_minutes", nullableInt(row[6])},
             {"today", count(row[7])},
             {"passed_today", count(row[8])},
             {"last_hour", count(row[9])},
             {"first_pass_today", {{"boards", count(row[10])}, {"passed", count(row[11])}}},
             {"refused_today", count(row[12])},
             {"recent",
              {{"boards", count(row[13])},
               {"first_pass", count(row[14])},
               {"first_pass_passed", count(row[15])},
               {"failures_in_a_row", count(row[16])}}}});
    }
    if (!rows.empty()) {
        const auto& first = rows[0];
        line = {{"stations", count(first[18])},
                {"trouble", count(first[19])},
                {"quiet", count(first[20])},
                {"never_seen", count(first[21])},
                {"running", count(first[22])},
                {"today", count(first[23])},
                {"passed_today", count(first[24])},
                {"last_hour", count(first[25])},
                {"first_pass_today", {{"boards", count(first[26])}, {"passed", count(first[27])}}},
                {"refused_today", count(first[28])}};
    }
    summary["stations_not_shown"] =
        line["stations"].get<long long>() - static_cast<long long>(out.size());
    summary["stations"] = std::move(out);
    summary["line"] = std::move(line);
}

// The days from `firstDaysAgo` to `lastDaysAgo` (0: today), oldest first.
json yieldByDay(pqxx::transaction_base& tx, int firstDaysAgo, int lastDaysAgo) {
    // OFFSET 0 keeps the subquery whole, so each row's first try is looked up
    // once, not once for each count that uses it.
    const std::string sql = std::string(R"sql(
SELECT to_char(d.day, 'YYYY-MM-DD'), coalesce(c.boards, 0), coalesce(c.first_try, 0),
       coalesce(c.first_passed, 0)
  FROM generate_series(date_trunc('day', now()) - make_interval(days => $1::integer),
                       date_trunc('day', now()) - make_interval(days => $2::integer),
                       interval '1 day') d(day)
  LEFT JOIN (
      SELECT date_trunc('day', t.time) AS day, count(*) AS boards,
             count(*) FILTER (WHERE t.first_try) AS first_try,
             count(*) FILTER (WHERE t.first_try AND t.passed) AS first_passed
        FROM (SELECT b.time, b.passed, )sql") +
                            kFirstTry + R"sql( AS first_try
                FROM boards b
               WHERE b.operation = 'program' AND NOT b.refused
                 AND b.time >= date_trunc('day', now()) - make_interval(days => $1::integer)
                 AND b.time < date_trunc('day', now()) - make_interval(days => $2::integer - 1)
              OFFSET 0) t
       GROUP BY 1) c ON c.day = d.day
 ORDER BY d.day
)sql";
    json out = json::array();
    for (const auto& row : tx.exec_params(sql, firstDaysAgo, lastDaysAgo))
        out.push_back({{"day", row[0].c_str()},
                       {"boards", row[1].as<long long>()},
                       {"first_pass", row[2].as<long long>()},
                       {"first_pass_passed", row[3].as<long long>()}});
    return out;
}

json boardsPerHour(pqxx::transaction_base& tx) {
    const std::string sql = std::string(R"sql(
SELECT to_char(h.hour, 'HH24:MI'), to_char(h.hour, )sql") +
                            kTimeFormat + R"sql(),
       coalesce(c.boards, 0), coalesce(c.passed, 0)
  FROM generate_series(date_trunc('hour', now()) - interval '23 hours', date_trunc('hour', now()),
                       interval '1 hour') h(hour)
  LEFT JOIN (
      SELECT date_trunc('hour', time) AS hour, count(*) AS boards,
             count(*) FILTER (WHERE passed) AS passed
        FROM boards
       WHERE operation = 'program' AND NOT refused
         AND time >= date_trunc('hour', now()) - interval '23 hours'
       GROUP BY 1) c ON c.hour = h.hour
 ORDER BY h.hour
)sql";
    json out = json::array();
    for (const auto& row : tx.exec(sql))
        out.push_back({{"hour", row[0].c_str()},
                       {"start", row[1].c_str()},
                       {"boards", row[2].as<long long>()},
                       {"passed", row[3].as<long long>()}});
    return out;
}

// A failed board's cause: its port writes were lost (which explains whatever
// else went wrong), no string came back, or the fields that differed (a board
// counts once for each). A refused scan is a cause of its own: nothing was
// sent, and it is no board.
json failures(pqxx::transaction_base& tx) {
    const auto rows = tx.exec(R"sql(
WITH failed AS (
    SELECT CASE WHEN refused THEN 'refused: already passed'
                WHEN record->>'error' LIKE 'port writes were lost%' THEN 'port error'
                WHEN read_string IS NULL THEN 'no string'
                WHEN jsonb_typeof(mismatches) = 'array' AND jsonb_array_length(mismatches) > 0
                    THEN NULL
                ELSE 'other' END AS cause,
           mismatches
      FROM boards
     WHERE operation = 'program' AND NOT passed AND time >= now() - interval '24 hours'
)
SELECT cause, count(*) FROM (
    SELECT cause FROM failed WHERE cause IS NOT NULL
  UNION ALL
    SELECT 'verify ' || coalesce(m->>'field', '?')
      FROM failed CROSS JOIN LATERAL jsonb_array_elements(failed.mismatches) m
     WHERE failed.cause IS NULL
) causes
GROUP BY cause
ORDER BY count(*) DESC, cause
LIMIT 50
)sql");
    json out = json::array();
    for (const auto& row : rows)
        out.push_back({{"cause", row[0].c_str()}, {"boards", row[1].as<long long>()}});
    return out;
}

bool takeOnce(const std::multimap<std::string, std::string>& params, const std::string& key,
              std::optional<std::string>& value, std::string& error) {
    const auto [first, last] = params.equal_range(key);
    if (first == last)
        return true;
    if (std::next(first) != last) {
        error = "\"" + key + "\" given more than once";
        return false;
    }
    if (first->second.size() > BoardQuery::kMaxTextBytes) {
        error = "\"" + key + "\" is longer than " + std::to_string(BoardQuery::kMaxTextBytes) +
                " bytes";
        return false;
    }
    if (!text::IsPrintableText(first->second)) {
        error = "\"" + key + "\" is not printable UTF-8 text";
        return false;
    }
    if (!first->second.empty())
        value = first->second;
    return true;
}

std::optional<long long> wholeNumber(const std::string& text) {
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

} // namespace

json lineSummary(pqxx::connection& connection, const SummaryOptions& options) {
    return LineSummarizer(options, std::chrono::seconds(0)).summary(connection);
}

LineSummarizer::LineSummarizer(SummaryOptions options, std::chrono::seconds pastDaysMaxAge)
    : m_options(options), m_pastDaysMaxAge(pastDaysMaxAge) {}

json LineSummarizer::summary(pqxx::connection& connection) {
    Snapshot tx(connection);
    // JIT compiling costs more than it saves on these short queries.
    tx.exec("SET LOCAL jit = off");
    const auto now = tx.exec(std::string("SELECT to_char(now(), ") + kTimeFormat +
                             "), to_char(now(), 'YYYY-MM-DD')")[0];
    json summary = {
        {"generated_at", now[0].c_str()},
        {"quiet_after_minutes", m_options.quietAfter.count()},
        {"trouble_rules",
         {{"failures_in_a_row", m_options.troubleFailuresInARow},
          {"first_pass_yield_below", m_options.troubleYieldPercent},
          {"min_first_tries", m_options.troubleMinFirstTries},
          {"recent_boards", m_options.recentBoards},
          {"recent_minutes", m_options.recentWithin.count()}}},
    };
    stations(tx, m_options, summary);
    const std::string today = now[1].c_str();
    const auto clock = std::chrono::steady_clock::now();
    if (m_pastDaysMaxAge.count() == 0 || today != m_pastDaysToday ||
        clock - m_pastDaysTime >= m_pastDaysMaxAge) {
        m_pastDays = m_options.days > 1 ? yieldByDay(tx, m_options.days - 1, 1) : json::array();
        m_pastDaysToday = today;
        m_pastDaysTime = clock;
    }
    summary["yield_by_day"] = m_pastDays;
    for (auto& day : yieldByDay(tx, 0, 0))
        summary["yield_by_day"].push_back(std::move(day));
    summary["boards_per_hour"] = boardsPerHour(tx);
    summary["failures"] = failures(tx);
    tx.commit();
    return summary;
}

std::optional<BoardQuery> parseBoardQuery(const std::multimap<std::string, std::string>& params,
                                          std::string& error) {
    for (const auto& [key, value] : params) {
        if (key != "id_sys" && key != "board" && key != "station" && key != "limit") {
            error = "unknown parameter \"" + key.substr(0, 32) + "\"";
            return std::nullopt;
        }
    }
    BoardQuery query;
    std::optional<std::string> idSys, limit;
    if (!takeOnce(params, "id_sys", idSys, error) ||
        !takeOnce(params, "board", query.board, error) ||
        !takeOnce(params, "station", query.station, error) ||
        !takeOnce(params, "limit", limit, error))
        return std::nullopt;
    if (idSys) {
        const auto number = wholeNumber(*idSys);
        if (!number || *number < 0 || *number > 9'999'999) {
            error = "\"id_sys\" is not a number from 0 to 9999999";
            return std::nullopt;
        }
        query.idSys = static_cast<std::uint32_t>(*number);
    }
    if (limit) {
        const auto number = wholeNumber(*limit);
        if (!number || *number < 1 || *number > BoardQuery::kMaxLimit) {
            error = "\"limit\" is not a number from 1 to " + std::to_string(BoardQuery::kMaxLimit);
            return std::nullopt;
        }
        query.limit = static_cast<int>(*number);
    }
    return query;
}

json findBoards(pqxx::connection& connection, const BoardQuery& query) {
    pqxx::read_transaction tx(connection);
    const std::string idSys = query.idSys ? std::to_string(*query.idSys) : std::string();
    const auto rows = tx.exec_params(
        std::string("SELECT to_char(time, ") + kTimeFormat + R"sql(), station, operation, id_sys,
       board, exit_code, left(record->>'error', 300),
       (SELECT coalesce(jsonb_agg(m->>'field'), '[]'::jsonb)
          FROM jsonb_array_elements(CASE WHEN jsonb_typeof(mismatches) = 'array'
                                         THEN mismatches ELSE '[]'::jsonb END) m),
       job_name, reprogram, record_id, passed, refused
  FROM boards
 WHERE ($1::integer IS NULL OR id_sys = $1::integer)
   AND ($2::text IS NULL OR board = $2::text)
   AND ($3::text IS NULL OR station = $3::text)
 ORDER BY time DESC, id DESC
 LIMIT $4::integer
)sql",
        query.idSys ? idSys.c_str() : nullptr, query.board ? query.board->c_str() : nullptr,
        query.station ? query.station->c_str() : nullptr, query.limit);
    json boards = json::array();
    for (const auto& row : rows) {
        boards.push_back({{"time", row[0].c_str()},
                          {"station", row[1].c_str()},
                          {"operation", row[2].c_str()},
                          {"id_sys", nullableInt(row[3])},
                          {"board", nullableText(row[4])},
                          {"exit_code", row[5].as<int>()},
                          {"passed", row[11].as<bool>()},
                          {"refused", row[12].as<bool>()},
                          {"error", nullableText(row[6])},
                          {"mismatches", json::parse(row[7].c_str())},
                          {"job_name", nullableText(row[8])},
                          {"reprogram", row[9].as<bool>()},
                          {"record_id", row[10].c_str()}});
    }
    return {{"boards", boards}};
}

} // namespace kt::production::db
