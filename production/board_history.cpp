#include "production/board_history.h"

#include "production/log_lines.h"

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

bool LogBoardHistory::lastPassed(const std::string& code, std::optional<PassedBoard>& found,
                                 std::string& error) {
    found.reset();
    std::error_code why;
    const auto status = std::filesystem::status(m_path, why);
    if (status.type() == std::filesystem::file_type::not_found)
        return true; // no log yet: no board passed here
    std::ifstream log;
    if (status.type() == std::filesystem::file_type::regular)
        log.open(m_path, std::ios::binary);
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
    LogLineReader lines(log);
    std::vector<std::size_t> tooDeep;
    std::string text;
    while (lines.next(text)) {
        if (text.find(needle) == std::string::npos)
            continue;
        const auto line = ParseLogLine(text);
        if (line.is_discarded() && JsonNestingDepth(text, kMaxLogLineDepth) > kMaxLogLineDepth)
            tooDeep.push_back(lines.lineNumber());
        if (!line.is_object() || line.value("board", nlohmann::json()) != code ||
            !IsPassedBoardLine(line))
            continue;
        found = PassedBoard{textOf(line, "record_id"), textOf(line, "time"),
                            textOf(line, "station"), textOf(line, "id_sys")};
    }
    if (lines.failed()) {
        error = "cannot read the log " + m_path + " for earlier boards";
        return false;
    }
    const std::size_t passedOver = lines.skipped().size() + tooDeep.size();
    if (m_notice && passedOver > m_linesTold) {
        std::string which;
        for (const auto n : lines.skipped())
            which += (which.empty() ? "" : ", ") + std::to_string(n);
        for (const auto n : tooDeep)
            which += (which.empty() ? "" : ", ") + std::to_string(n);
        m_notice("the log " + m_path + ": " + std::to_string(passedOver) +
                 (passedOver == 1 ? " line" : " lines") + " longer than " +
                 std::to_string(kMaxLogLineBytes) + " bytes or nested deeper than " +
                 std::to_string(kMaxLogLineDepth) + " levels passed over in the look-up (line " +
                 which.substr(0, 200) + ")");
        m_linesTold = passedOver;
    }
    return true;
}

} // namespace kt::production
