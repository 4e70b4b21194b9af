// kt7301 decode-trace: every Write found in a bus trace, as the board's bus
// receiver sees it: the ten words and the fields they hold, or why a run was
// rejected. The trace is read as a stream and each run is printed when it is
// found, so memory stays flat however long the trace is.

#include "cli/board_result.h"
#include "cli/exit_codes.h"
#include "cli/subcommand.h"
#include "sim/bus_receiver.h"
#include "trace/vcd_reader.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace kt::cli {

namespace {

struct DecodeOptions {
    std::string path;
    bool json = false;
};

constexpr std::uint8_t EnableBit = 2;

/// The low `count` nibbles of `word`, highest first, as hex digits: BCD shows as decimal.
std::string nibbles(std::uint32_t word, int count) {
    char text[9];
    std::snprintf(text, sizeof text, "%0*X", count,
                  count >= 8 ? word : word & ((1u << (4 * count)) - 1u));
    return text;
}

std::string registerText(std::uint32_t word) {
    const unsigned sign = word >> 28;
    return (sign == 0xF ? "+" : sign == 0 ? "-" : "?") + nibbles(word, 7);
}

nlohmann::json wordFields(const sim::BusReceiver::Image& w) {
    return {{"tariff1", registerText(w[0])},
            {"tariff2", registerText(w[1])},
            {"tariff3", registerText(w[2])},
            {"tariff4", registerText(w[3])},
            {"total", registerText(w[4])},
            {"id_man", nibbles(w[5], 4)},
            {"id_sys", nibbles(w[6], 7)},
            {"slope", nibbles(w[8], 5)},
            {"direction", (w[8] >> 25) & 1u ? "B" : "A"}};
}

std::string reason(sim::BusReceiver::Outcome outcome, int bits) {
    if (outcome == sim::BusReceiver::Outcome::DataMovedWhileClockLow)
        return "the data line moved while the clock was low";
    return "wrong bit count: " + std::to_string(bits) + " bits instead of " +
           std::to_string(sim::BusReceiver::BitsPerRun);
}

/// File names and messages may hold bytes that are no UTF-8: they are
/// replaced, never a reason to fail.
std::string jsonText(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

/// Whole microseconds as an integer, others as the nearest double.
nlohmann::json microsecondsJson(const std::string& text) {
    std::uint64_t whole = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), whole);
    if (r.ec == std::errc{} && r.ptr == text.data() + text.size())
        return whole;
    return std::strtod(text.c_str(), nullptr);
}

/// The report, printed as the runs are found: with --json one object whose
/// "runs" array is written run by run and whose "ok", "writes" (and "error")
/// follow it; otherwise a paragraph per run and a summary line.
class StreamedReport {
public:
    explicit StreamedReport(const DecodeOptions& options) : m_options(options) {}

    void run(const trace::Timescale& timescale, std::uint64_t time, nlohmann::json run) {
        begin(timescale);
        const std::string at = timescale.microseconds(time);
        ++m_runs;
        if (m_options.json) {
            run["time_us"] = microsecondsJson(at);
            std::cout << (m_runs > 1 ? "," : "") << jsonText(run);
            return;
        }
        std::cout << "run " << m_runs << " at " << at << " us: ";
        if (!run["accepted"].get<bool>()) {
            std::cout << "rejected, " << run["reason"].get<std::string>() << '\n';
            return;
        }
        std::cout << "accepted\n  image: ";
        for (const auto& word : run["image"])
            std::cout << ' ' << word.get<std::string>();
        std::cout << '\n';
        for (const auto& [name, text] : run["fields"].items())
            std::cout << "  " << name << ": " << text.get<std::string>() << '\n';
    }

    /// `error` empty: the trace was read to its end.
    void finish(const trace::Timescale& timescale, std::uint64_t writes, const std::string& error) {
        begin(timescale);
        if (m_options.json) {
            std::cout << "],\"writes\":" << writes << ",\"ok\":" << (error.empty() ? "true" : "false");
            if (!error.empty())
                std::cout << ",\"error\":" << jsonText(error);
            std::cout << "}\n";
        } else {
            std::cout << "decode-trace: " << writes << " port writes, " << m_runs << " bus runs"
                      << (error.empty() ? "" : " before the trace became unreadable") << '\n';
        }
        std::cout.flush();
    }

private:
    void begin(const trace::Timescale& timescale) {
        if (m_begun)
            return;
        m_begun = true;
        if (m_options.json)
            std::cout << "{\"operation\":\"decode-trace\",\"trace\":" << jsonText(m_options.path)
                      << ",\"timescale\":" << jsonText(timescale.text()) << ",\"runs\":[";
    }

    const DecodeOptions& m_options;
    bool m_begun = false;
    std::size_t m_runs = 0;
};

int runDecode(const DecodeOptions& options) {
    StreamedReport report(options);
    sim::BusReceiver receiver;
    std::uint64_t writes = 0;
    trace::TracedWrite last{0, std::nullopt, 0};
    const trace::Timescale* timescale = nullptr;

    trace::VcdTraceReader reader([&](const trace::TracedWrite& write) {
        const unsigned accepted = receiver.acceptedRuns();
        const unsigned rejected = receiver.rejectedRuns();
        receiver.onLevel(static_cast<std::uint8_t>(write.value & 0xFFu));
        ++writes;
        last = write;
        if (receiver.acceptedRuns() != accepted) {
            const auto& words = *receiver.latchedImage();
            auto image = nlohmann::json::array();
            for (const std::uint32_t word : words)
                image.push_back(nibbles(word, 8));
            report.run(*timescale, write.time,
                       {{"accepted", true}, {"image", image}, {"fields", wordFields(words)}});
        } else if (receiver.rejectedRuns() != rejected) {
            report.run(*timescale, write.time,
                       {{"accepted", false},
                        {"reason", reason(*receiver.lastOutcome(), receiver.bitsSampled())}});
        }
    });
    timescale = &reader.timescale();

    std::string error;
    switch (trace::ReadVcdTraceFile(options.path, reader, error)) {
    case trace::TraceFileResult::CannotRead:
        return Fail(ExitCannotOpen, options.path + ": " + error);
    case trace::TraceFileResult::NotATrace:
        if (!reader.headerRead()) // nothing printed yet: a file that is no trace at all
            return Fail(ExitNotATrace, options.path + ": " + error);
        // The runs before the damage stand; the report says where it stopped.
        report.finish(*timescale, writes, error);
        return Fail(ExitNotATrace, options.path + ": " + error);
    case trace::TraceFileResult::Read:
        break;
    }
    // Enable still high: the trace ends inside a run (a recording stopped mid-Write).
    if (last.value & EnableBit)
        report.run(*timescale, last.time,
                   {{"accepted", false},
                    {"cut", true},
                    {"reason", "cut at the end of the trace after " +
                                   std::to_string(receiver.bitsSampled()) + " bits"}});
    report.finish(*timescale, writes, {});
    return ExitSuccess;
}

} // namespace

Run declareDecodeTrace(CLI::App& sub) {
    auto options = std::make_shared<DecodeOptions>();
    sub.add_option("FILE.vcd", options->path, "A trace written by --trace")->required();
    sub.add_flag("--json", options->json, "The report as one JSON object");
    sub.footer("Times are in microseconds, from the trace's $timescale (1 us without one).\n"
               "Exit codes: 0 the trace was read to its end, 3 it could not be opened or read,\n"
               "4 it is no bus trace or a damaged one (the runs before the damage are\n"
               "reported, and the reason).");
    return [options]() -> int { return runDecode(*options); };
}

} // namespace kt::cli
