#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace kt::production {

/// The record of a board that was programmed and verified, as an operator
/// needs it to find that board's line.
struct PassedBoard {
    std::string recordId;
    std::string time;
    std::string station;
    std::string idSys;

    /// "record R of T at station S, ID sys N", for messages.
    std::string describe() const;
};

/// Where a station looks up a board's barcode before it programs the board.
class BoardHistory {
public:
    virtual ~BoardHistory() = default;

    /// The latest passed `program` of the board with barcode `code`.
    /// @return false with the reason in `error` when the record could not be read.
    virtual bool lastPassed(const std::string& code, std::optional<PassedBoard>& found,
                            std::string& error) = 0;
};

/// A station's own log (JSON lines) as its history: read anew at every look-up,
/// so lines other runs appended count too. Lines that are not whole JSON (torn
/// by a crash) are passed over, and so are lines longer than kMaxLogLineBytes
/// or nested deeper than kMaxLogLineDepth: `notice` is told of those, once
/// per line. "Passed" is IsPassedBoardLine's.
class LogBoardHistory final : public BoardHistory {
public:
    using Notice = std::function<void(const std::string& message)>;

    explicit LogBoardHistory(std::string path, Notice notice = {})
        : m_path(std::move(path)), m_notice(std::move(notice)) {}

    bool lastPassed(const std::string& code, std::optional<PassedBoard>& found,
                    std::string& error) override;

private:
    std::string m_path;
    Notice m_notice;
    std::size_t m_linesTold = 0; // the look-ups before told of this many lines passed over
};

} // namespace kt::production
