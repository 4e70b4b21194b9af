// kt7301 decode-trace: every Write found in a bus trace, as the board's bus
// receiver sees it: the ten words and the fields they hold, or why a run was rejected.

#include "cli/board_report.h"
#include "cli/exit_codes.h"
#include "cli/subcommand.h"
#include "sim/bus_receiver.h"
#include "trace/vcd_reader.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>

namespace kt::cli {

namespace {

struct DecodeOptions {
    std::string path;
    bool json = false;
};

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

void printHuman(const nlohmann::json& report) {
    std::cout << "decode-trace: " << report["writes"].get<std::size_t>() << " port writes, "
              << report["runs"].size() << " bus runs\n";
    int n = 0;
    for (const auto& run : report["runs"]) {
        std::cout << "run " << ++n << " at " << run["time_us"].get<std::uint64_t>() << " us: ";
        if (!run["accepted"].get<bool>()) {
            std::cout << "rejected, " << run["reason"].get<std::string>() << '\n';
            continue;
        }
        std::cout << "accepted\n  image: ";
        for (const auto& word : run["image"])
            std::cout << ' ' << word.get<std::string>();
        std::cout << '\n';
        for (const auto& [name, text] : run["fields"].items())
            std::cout << "  " << name << ": " << text.get<std::string>() << '\n';
    }
}

int runDecode(const DecodeOptions& options) {
    std::vector<TracedWrite> writes;
    std::string error;
    if (!ReadVcdTrace(options.path, writes, error))
        return Fail(ExitCannotOpen, options.path + ": " + error);

    sim::BusReceiver receiver;
    auto runs = nlohmann::json::array();
    for (const auto& write : writes) {
        const unsigned accepted = receiver.acceptedRuns();
        const unsigned rejected = receiver.rejectedRuns();
        receiver.onLevel(static_cast<std::uint8_t>(write.value & 0xFFu));
        if (receiver.acceptedRuns() != accepted) {
            const auto& words = *receiver.latchedImage();
            auto image = nlohmann::json::array();
            for (const std::uint32_t word : words)
                image.push_back(nibbles(word, 8));
            runs.push_back({{"accepted", true},
                            {"time_us", write.time},
                            {"image", image},
                            {"fields", wordFields(words)}});
        } else if (receiver.rejectedRuns() != rejected) {
            runs.push_back({{"accepted", false},
                            {"time_us", write.time},
                            {"reason", reason(*receiver.lastOutcome(), receiver.bitsSampled())}});
        }
    }
    const nlohmann::json report = {{"operation", "decode-trace"},
                                   {"ok", true},
                                   {"trace", options.path},
                                   {"writes", writes.size()},
                                   {"runs", runs}};
    if (options.json)
        std::cout << report.dump() << std::endl;
    else
        printHuman(report);
    return ExitSuccess;
}

} // namespace

Run declareDecodeTrace(CLI::App& sub) {
    auto options = std::make_shared<DecodeOptions>();
    sub.add_option("FILE.vcd", options->path, "A trace written by --trace")->required();
    sub.add_flag("--json", options->json, "The report as one JSON object");
    return [options]() -> int { return runDecode(*options); };
}

} // namespace kt::cli
