#include "production/board_history.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace kt::production {

namespace {

std::string textOf(const nlohmann::json& line, const char* key) {
    const auto it = line.find(key);
    if (it == line.end() || it->is_null())
        return "";
    return it->is_string() ? it->get<std::string>() : it->dump();
}

} // namespace

std::string PassedBoard::describe() const {
    return "record " + recordId + " of " + time + " at station " +
           (station.empty() ? "(none)" : station) + ", ID sys " + (idSys.empty() ? "-" : idSys);
}

bool IsPassedProgram(const std::string& operation, bool ok, long long exitCode) {
    return operation == "program" && ok && exitCode == 0;
}

bool LogBoardHistory::lastPassed(const std::string& code, std::optional<PassedBoard>& found,
                                 std::string& error) {
    found.reset();
    std::error_code why;
    const auto status = std::filesystem::status(m_path, why);
    if (status.type() == std::filesystem::file_type::not_found)
        return true; // no log yet: no board passed here
    std::ifstream log;
    if (status.type() == std::filesystem::file_type::regular)
        log.open(m_path);
    if (!log.is_open()) {
        error = "cannot read the log " + m_path + " for earlier boards: " +
                (why ? why.message()
                     : status.type() == std::filesystem::file_type::regular ? std::strerror(errno)
                                                                             : "not a file");
        return false;
    }
    // Lines are written compact, so a line about this board holds exactly
    // this text; only those are parsed.
    const std::string needle = "\"board\":" + nlohmann::json(code).dump();
    std::string text;
    while (std::getline(log, text)) {
        if (text.find(needle) == std::string::npos)
            continue;
        const auto line = nlohmann::json::parse(text, nullptr, false);
        if (!line.is_object() || line.value("board", nlohmann::json()) != code)
            continue;
        const auto exitCode = line.value("exit_code", nlohmann::json());
        if (!exitCode.is_number_integer() ||
            !IsPassedProgram(textOf(line, "operation"), line.value("ok", false),
                             exitCode.get<long long>()))
            continue;
        found = PassedBoard{textOf(line, "record_id"), textOf(line, "time"),
                            textOf(line, "station"), textOf(line, "id_sys")};
    }
    if (log.bad()) {
        error = "cannot read the log " + m_path + " for earlier boards";
        return false;
    }
    return true;
}

} // namespace kt::production
