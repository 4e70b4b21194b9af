#include "cli/board_scan.h"

#include "cli/operator_input.h"
#include "production/label_text.h"

#include <istream>
#include <limits>
#include <ostream>

namespace kt::cli {

namespace {

// A scanner's line is short; anything beyond this is not a code, and is read
// on to its end without being kept.
constexpr std::size_t kMaxLineBytes = 4 * production::kMaxLabelLength;

enum class LineRead { Line, TooLong, Ended };

LineRead readBoundedLine(std::istream& in, std::string& line) {
    line.clear();
    for (char c; in.get(c);) {
        if (c == '\n')
            return LineRead::Line;
        if (line.size() < kMaxLineBytes) {
            line += c;
            continue;
        }
        // Past any code: the rest of the line is passed over in blocks.
        in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
        return in.eof() ? LineRead::Ended : LineRead::TooLong;
    }
    // A last line without its Enter is not a scan: the scanner always ends with one.
    return LineRead::Ended;
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

} // namespace

ScannedBoard ScanBoard(unsigned k, unsigned n, production::BoardHistory& history,
                       bool reprogram, std::istream& in, std::ostream& prompt) {
    ScannedBoard scanned;
    for (;;) {
        prompt << "Insert board " << k << " of " << n << " and scan its barcode: " << PromptEnd()
               << std::flush;
        std::string line;
        const auto read = readBoundedLine(in, line);
        if (read == LineRead::Ended) {
            if (PromptEnd().empty())
                prompt << '\n';
            scanned.status = ScannedBoard::Status::InputEnded;
            return scanned;
        }
        if (!line.empty() && line.back() == '\r') // scanners set to send CR LF
            line.pop_back();
        line = trimmed(line);
        const auto problem = read == LineRead::TooLong
                                 ? std::optional<std::string>("longer than " +
                                                              std::to_string(kMaxLineBytes) +
                                                              " bytes")
                                 : production::LabelTextProblem(line);
        if (!problem) {
            scanned.code = std::move(line);
            break;
        }
        prompt << "kt7301: that is no barcode (" << *problem << "); scan it again\n";
    }
    if (!history.lastPassed(scanned.code, scanned.earlier, scanned.error)) {
        scanned.status = ScannedBoard::Status::HistoryLost;
        return scanned;
    }
    scanned.status = scanned.earlier && !reprogram ? ScannedBoard::Status::Refused
                                                   : ScannedBoard::Status::Ready;
    return scanned;
}

nlohmann::json RefusedBoardResult(const ScannedBoard& scanned) {
    const auto& earlier = *scanned.earlier;
    return {{"ok", false},
            {"operation", "program"},
            {"board", scanned.code},
            {"error", "board " + scanned.code + " already passed (" + earlier.describe() +
                          "); nothing was sent. Give --reprogram to program it again"},
            {"duplicate_of",
             {{"record_id", earlier.recordId},
              {"time", earlier.time},
              {"station", earlier.station},
              {"id_sys", earlier.idSys}}}};
}

} // namespace kt::cli
