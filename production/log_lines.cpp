#include "production/log_lines.h"

#include <cstring>

namespace kt::production {

namespace {
constexpr std::size_t BlockBytes = 64 * 1024;
} // namespace

LogLineReader::LogLineReader(std::istream& in, std::size_t maxLineBytes)
    : m_in(in), m_maxLineBytes(maxLineBytes), m_buffer(BlockBytes) {}

bool LogLineReader::fill() {
    m_pos = 0;
    m_end = 0;
    if (!m_in.good())
        return false;
    m_in.read(m_buffer.data(), static_cast<std::streamsize>(m_buffer.size()));
    m_end = static_cast<std::size_t>(m_in.gcount());
    return m_end > 0;
}

bool LogLineReader::next(std::string& line) {
    for (;;) {
        line.clear();
        bool started = false;
        bool tooLong = false;
        bool ended = false;
        while (!ended) {
            if (m_pos == m_end && !fill())
                break;
            started = true;
            const char* from = m_buffer.data() + m_pos;
            const auto* newline = static_cast<const char*>(std::memchr(from, '\n', m_end - m_pos));
            const std::size_t length =
                newline ? static_cast<std::size_t>(newline - from) : m_end - m_pos;
            if (!tooLong && line.size() + length > m_maxLineBytes) {
                tooLong = true;
                std::string().swap(line); // give the memory back at once
            }
            if (!tooLong)
                line.append(from, length);
            m_pos += length + (newline ? 1 : 0);
            ended = newline != nullptr;
        }
        if (!started)
            return false;
        ++m_lineNumber;
        if (!tooLong)
            return true;
        m_skipped.push_back(m_lineNumber);
    }
}

int JsonNestingDepth(std::string_view text, int limit) {
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
            if (deepest > limit)
                return deepest;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

nlohmann::json ParseLogLine(std::string_view text) {
    if (JsonNestingDepth(text, kMaxLogLineDepth) > kMaxLogLineDepth)
        return nlohmann::json(nlohmann::json::value_t::discarded);
    return nlohmann::json::parse(text, nullptr, false);
}

bool IsPassedBoardLine(const nlohmann::json& line) {
    if (!line.is_object())
        return false;
    const auto verify = line.find("verify");
    const auto operation = line.find("operation");
    const auto ok = line.find("ok");
    return operation != line.end() && *operation == "program" && ok != line.end() && *ok == true &&
           verify != line.end() && verify->is_object() &&
           verify->value("ok", nlohmann::json()) == true;
}

} // namespace kt::production
