#include "production/db/connection_settings.h"

#include "text/decimal.h"

#include "production/db/station_name.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <regex>
#include <stdexcept>
#include <vector>

namespace kt::production::db {
namespace {

std::string quoted(const std::string& value) {
    std::string out = "'";
    for (const char c : value) {
        if (c == '\'' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "'";
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace

DbTimeouts DbTimeouts::fromEnvironment() {
    DbTimeouts timeouts;
    const std::string text = environment("KT7301_DB_TIMEOUT");
    if (text.empty())
        return timeouts;
    const auto seconds = text::ParseDecimal(text, 3600);
    if (!seconds || *seconds < 1)
        throw std::runtime_error("KT7301_DB_TIMEOUT=" + shownInMessage(text, 20) +
                                 ": not a number of seconds from 1 to 3600");
    timeouts.server = std::chrono::seconds(*seconds);
    return timeouts;
}

std::string maskPasswords(std::string message, const std::string& /*conninfo*/) {
    // Only where a connection string in the message spells a password: the
    // same letters elsewhere ("inva***d sslmode" for the password "li") stay.
    static const std::vector<std::regex> spellings = {
        std::regex(R"((password\s*=\s*)('(?:[^'\\]|\\.)*'?|[^\s"]+))", std::regex::icase),
        std::regex(R"(([A-Za-z][A-Za-z0-9+.-]*://[^:@/?#\s"]*:)([^@/?#\s"]*)(?=@))"),
        std::regex(R"(([?&]password=)([^&#\s"]*))", std::regex::icase),
    };
    for (const auto& spelling : spellings)
        message = std::regex_replace(message, spelling, "$1***");
    return message;
}

std::string boundedConninfo(const std::string& conninfo, const std::string& station,
                            const DbTimeouts& timeouts) {
    char* parseError = nullptr;
    std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> parsed(
        PQconninfoParse(conninfo.c_str(), &parseError), &PQconninfoFree);
    if (!parsed) {
        std::string reason = parseError ? trimmed(parseError) : "out of memory";
        PQfreemem(parseError);
        throw std::runtime_error("the connection string is malformed: " +
                                 maskPasswords(reason, conninfo));
    }
    std::map<std::string, std::string> given;
    for (const PQconninfoOption* o = parsed.get(); o->keyword; ++o)
        if (o->val)
            given[o->keyword] = o->val;

    const auto seconds = timeouts.server.count();
    std::map<std::string, std::string> bounds = {
        {"connect_timeout", std::to_string(seconds)},
        {"keepalives", "1"},
        {"keepalives_idle", std::to_string(std::max<long long>(1, seconds / 3))},
        {"keepalives_interval", std::to_string(std::max<long long>(1, seconds / 6))},
        {"keepalives_count", "3"},
        {"tcp_user_timeout", std::to_string(seconds * 1000)},
        {"application_name", applicationName(station)},
    };
    // libpq's own environment default counts as the user's value.
    if (!environment("PGCONNECT_TIMEOUT").empty())
        bounds.erase("connect_timeout");
    if (!environment("PGAPPNAME").empty())
        bounds.erase("application_name");
    for (const auto& [key, value] : bounds)
        given.try_emplace(key, value);

    // Server settings go in the startup packet: they hold from the first
    // statement on and outrank the database's and the role's defaults.
    std::string options = given.count("options") ? given["options"] : environment("PGOPTIONS");
    const auto setDefault = [&](const std::string& name, const std::string& value) {
        if (options.find(name) == std::string::npos)
            options += " -c " + name + "=" + value;
    };
    setDefault("statement_timeout", std::to_string(seconds) + "s");
    setDefault("lock_timeout", std::to_string(std::max<long long>(1, seconds * 500)) + "ms");
    setDefault("idle_in_transaction_session_timeout", std::to_string(seconds) + "s");
    // Last, so it wins: the numbering relies on READ COMMITTED (a SERIALIZABLE
    // default would make concurrent reservations fail instead of wait).
    options += " -c default_transaction_isolation=read\\ committed";
    given["options"] = options;

    std::string out;
    for (const auto& [key, value] : given)
        out += (out.empty() ? "" : " ") + key + "=" + quoted(value);
    return out;
}

} // namespace kt::production::db
