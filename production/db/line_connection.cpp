#include "production/db/line_connection.h"

#include <pqxx/pqxx>

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <stdexcept>

namespace kt::production::db {

std::optional<std::string> lineConninfo(const std::optional<std::string>& option) {
    if (option)
        return option;
    // Set but empty counts as unset: `KT7301_DB= kt7301 ...` works without it.
    if (const char* fromEnvironment = std::getenv("KT7301_DB"); fromEnvironment && *fromEnvironment)
        return std::string(fromEnvironment);
    return std::nullopt;
}

std::unique_ptr<pqxx::connection> connectToLine(const std::string& conninfo,
                                                const std::string& station) {
    try {
        auto connection = std::make_unique<pqxx::connection>(conninfo);
        // Shown in pg_stat_activity; a value, never part of the statement.
        pqxx::nontransaction tx(*connection);
        tx.exec_params("SELECT set_config('application_name', $1, false)",
                       ("kt7301 " + station).substr(0, 63));
        return connection;
    } catch (const pqxx::failure& e) {
        std::string reason = e.what();
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' '))
            reason.pop_back();
        throw std::runtime_error("cannot connect to the database: " + reason);
    }
}

std::string hostName() {
    std::array<char, 256> name{};
    if (gethostname(name.data(), name.size() - 1) != 0 || name[0] == '\0')
        return "station";
    return name.data();
}

} // namespace kt::production::db
