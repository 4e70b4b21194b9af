#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace kt::production {

/// Longest log line read back: a board's record is a few kilobytes.
inline constexpr std::size_t kMaxLogLineBytes = 1 << 20;
/// Deepest nesting of arrays and objects in a log line read back: a record nests four deep.
inline constexpr int kMaxLogLineDepth = 32;

/// A JSON-lines log read line by line in blocks, never holding a line longer
/// than its cap: such a line is read past, counted and not returned.
class LogLineReader {
public:
    explicit LogLineReader(std::istream& in, std::size_t maxLineBytes = kMaxLogLineBytes);

    /// The next line (without its end) that is within the cap.
    /// @return false at the end of the input or on a read error (see failed()).
    bool next(std::string& line);

    /// 1-based number of the line last returned by next().
    std::size_t lineNumber() const { return m_lineNumber; }
    /// Numbers of the lines read past as too long.
    const std::vector<std::size_t>& skipped() const { return m_skipped; }
    bool failed() const { return m_in.bad(); }
    std::size_t maxLineBytes() const { return m_maxLineBytes; }

private:
    bool fill();

    std::istream& m_in;
    std::size_t m_maxLineBytes;
    std::vector<char> m_buffer;
    std::size_t m_pos = 0;
    std::size_t m_end = 0;
    std::size_t m_lineNumber = 0;
    std::vector<std::size_t> m_skipped;
};

/// One log line as JSON; discarded (is_discarded()) when it is not whole
/// JSON or nests deeper than kMaxLogLineDepth (checked before parsing).
nlohmann::json ParseLogLine(std::string_view text);

/// How deep arrays and objects nest in `text` (strings skipped); stops
/// counting past `limit`.
int JsonNestingDepth(std::string_view text, int limit);

/// A line counts as passed when it programmed a board, its verify passed and
/// its number is spent ("ok": true). A board whose trace could not be kept
/// (exit code 3) has passed all the same.
bool IsPassedBoardLine(const nlohmann::json& line);

} // namespace kt::production
