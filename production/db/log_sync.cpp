#include "production/db/log_sync.h"

#include "production/db/board_rows.h"

#include <pqxx/pqxx>

#include <nlohmann/json.hpp>

namespace kt::production::db {
namespace {

// The server's message with its detail, on one line of the summary.
std::string oneLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    for (char& c : text)
        if (c == '\n')
            c = ' ';
    return text;
}

} // namespace

SyncResult syncLog(pqxx::connection& connection, std::istream& log, const std::string& station) {
    SyncResult result;
    pqxx::work tx(connection);
    std::string text;
    for (std::size_t lineNumber = 1; std::getline(log, text); ++lineNumber) {
        if (text.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        const auto reject = [&](const std::string& reason) {
            result.rejected.push_back("line " + std::to_string(lineNumber) + ": " + reason);
        };
        nlohmann::json line;
        try {
            line = nlohmann::json::parse(text);
        } catch (const nlohmann::json::parse_error&) {
            reject("not a whole JSON line");
            continue;
        }
        const auto own = line.is_object() ? line.find("station") : line.end();
        const std::string lineStation =
            own != line.end() && own->is_string() ? own->get<std::string>() : station;
        // A savepoint per line: a refused line leaves the others standing.
        // (Plain SQL: a pqxx subtransaction cannot be rolled back once it failed.)
        tx.exec("SAVEPOINT line");
        try {
            const auto outcome = storeBoard(tx, line, lineStation);
            tx.exec("RELEASE SAVEPOINT line");
            ++(outcome == StoreOutcome::inserted ? result.inserted : result.alreadyHeld);
        } catch (const std::invalid_argument& e) {
            tx.exec("ROLLBACK TO SAVEPOINT line");
            reject(e.what());
        } catch (const pqxx::sql_error& e) {
            tx.exec("ROLLBACK TO SAVEPOINT line");
            reject(oneLine(e.what()));
        }
    }
    tx.commit();
    return result;
}

} // namespace kt::production::db
