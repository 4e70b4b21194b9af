// Writes a bus trace of Writes and button presses through the tool's own
// code (TracingPortAccess in front of the simulated board, the register image
// from BuildRegImage, the bits from ClockOutImage), for the decoder tests.
//
//   kt_trace_writer OUT.vcd wires|vectors EVENT...
//
// EVENT is "default" (a Write with the window's default fields), "random:SEED"
// (a Write with random fields) or "press" (the Read's 300 ms button press).
// For each Write it prints the fields it typed and the ten words sent:
//   input Tariff1 0012345 +
//   words F0012345 ...
// and exits 1 if the board did not latch the image.

#include "ports/tick_source.h"
#include "trace/vcd_trace.h"
#include "support/trace_fixtures.h"
#include "programming/bus_sequence.h"
#include "programming/register_image.h"
#include "sim/simulated_board.h"

#include <array>
#include <cstdio>
#include <iostream>
#include <random>
#include <string>
#include <string_view>

namespace {

// Drives a simulated board through a tracing port, so that the decoder tests get a trace whose
// inputs are known. main opens the board, puts the tracer in front of it and runs the events in
// command-line order, all into one trace. Time is a manual tick count that Write and Press advance
// themselves, so nothing really waits. Each Write also prints its fields and words to standard
// output, and main then asks the board whether it accepted the run.
constexpr std::uint16_t Address = kt::sim::SimulatedBoard::BaseAddress;

using ManualTicks = kt::test::SettableTicks;

// Names, MaxLengths and Fields::texts are read with the same index, and fieldText casts a
// WriteField to that index too. Changing the order in one place would print or fill the wrong
// field.
constexpr std::array<const char*, 8> FieldNames{"Tariff1", "Tariff2", "Tariff3", "Tariff4",
                                                "Total",   "IdMan",   "IdSys",   "Slope"};
// The maximum lengths of the window's edits.
constexpr std::array<std::size_t, 8> MaxLengths{7, 7, 7, 7, 7, 4, 7, 5};

// Stands in for the window: BuildRegImage asks it for texts, signs and direction through the
// RegisterInputs interface. The initial values are what the "default" event sends.
struct Fields final : kt::programming::RegisterInputs {
    std::array<std::string, 8> texts{"0000000", "0000000", "0000000", "0000000",
                                     "0000000", "1234",    "1234567", "11389"};
    // Signs belong to the first five texts only, Tariff1 to Total.
    std::array<bool, 5> signs{true, true, true, true, true};
    bool directionB = true;
    bool notANumber = false;

    std::string fieldText(kt::programming::WriteField field) override {
        return texts[static_cast<std::size_t>(field)];
    }
    bool signChecked(int row) override { return signs[static_cast<std::size_t>(row)]; }
    bool directionBChecked() override { return directionB; }
    void reportNotANumber() override { notANumber = true; }
};

// The draws come from one generator in a fixed order, so an added or moved draw changes all later
// fields for the same seed. The standard fixes the output of mt19937 but not that of
// uniform_int_distribution, so another standard library may give other fields; the printed input
// lines tell what was really used.
Fields RandomFields(std::uint32_t seed) {
    std::mt19937 random(seed);
    const auto pick = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    Fields fields;
    for (std::size_t f = 0; f < fields.texts.size(); ++f) {
        // Starts at 1, so a field is never empty; IdMan, for example, gets one to four digits.
        // Leading zeros can occur.
        const auto length = static_cast<std::size_t>(pick(1, static_cast<int>(MaxLengths[f])));
        std::string text;
        for (std::size_t i = 0; i < length; ++i)
            text += static_cast<char>('0' + pick(0, 9));
        fields.texts[f] = text;
    }
    for (bool& sign : fields.signs)
        sign = pick(0, 1) == 1;
    fields.directionB = pick(0, 1) == 1;
    return fields;
}

void Print(const Fields& fields, const kt::programming::RegisterImage& image) {
    for (std::size_t f = 0; f < fields.texts.size(); ++f) {
        std::cout << "input " << FieldNames[f] << ' ' << fields.texts[f];
        if (f < fields.signs.size())
            std::cout << ' ' << (fields.signs[f] ? '+' : '-');
        std::cout << '\n';
    }
    std::cout << "input Direction " << (fields.directionB ? 'B' : 'A') << '\n';
    std::cout << "words";
    for (int w = 0; w < kt::programming::RegisterWordsSent; ++w) {
        // Eight hexadecimal digits and the terminating zero.
        char hex[9];
        std::snprintf(hex, sizeof hex, "%08X", kt::programming::RegisterWord(image, w));
        std::cout << ' ' << hex;
    }
    std::cout << '\n';
}

/// The Write's writes and waits, as the window makes them.
void Write(Fields fields, kt::ports::PortAccess& port, ManualTicks& ticks) {
    // Both Rest writes fall on the same tick, as the clock is first advanced after them.
    port.writeWord(Address, kt::programming::bus_level::Rest);
    port.writeWord(Address, kt::programming::bus_level::Rest);
    ticks.ticks += 1;
    port.writeWord(Address, kt::programming::bus_level::Enabled);
    ticks.ticks += 1;
    kt::programming::RegisterImage image{};
    // The image must be filled before it is clocked out, and the same image is printed at the end,
    // so the words shown are those handed to ClockOutImage.
    kt::programming::BuildRegImage(image, fields);
    kt::programming::ClockOutImage(image, port, Address);
    ticks.ticks += 1;
    port.writeWord(Address, kt::programming::bus_level::Rest);
    port.endOfOperation();
    // Keeps the next event well apart from this one in the trace.
    ticks.ticks += 1000;
    Print(fields, image);
}

// Holds the value 1 for 300 ticks, a tick being a millisecond here, then 0 for 200 before the
// operation ends.
void Press(kt::ports::PortAccess& port, ManualTicks& ticks) {
    port.writeWord(Address, 1);
    ticks.ticks += 300;
    port.writeWord(Address, 0);
    ticks.ticks += 200;
    port.endOfOperation();
}

} // namespace

int main(int argc, char* argv[]) {
    // The program name, the output path, the form and at least one event make four.
    if (argc < 4) {
        std::cerr << "usage: kt_trace_writer OUT.vcd wires|vectors default|random:SEED|press...\n";
        return 2;
    }
    const std::string_view form = argv[2];
    // Checked before the tracer is given the output path, so a mistyped form does not get as far
    // as the trace.
    if (form != "wires" && form != "vectors") {
        std::cerr << "kt_trace_writer: the form is wires or vectors, not " << form << '\n';
        return 2;
    }
    kt::sim::SimulatedBoard board;
    if (!board.open(Address)) {
        std::cerr << "kt_trace_writer: " << board.lastError() << '\n';
        return 1;
    }
    ManualTicks ticks;
    // Declared after the board and the clock it refers to, and so destroyed before them.
    kt::trace::TracingPortAccess trace(board, ticks, argv[1],
                                       form == "vectors" ? kt::trace::TraceVectors::On
                                                         : kt::trace::TraceVectors::Off);
    // The tracer reports trouble through this text, so it is looked at before the first event
    // runs.
    if (!trace.traceError().empty()) {
        std::cerr << "kt_trace_writer: " << trace.traceError() << '\n';
        return 1;
    }
    for (int i = 3; i < argc; ++i) {
        const std::string_view event = argv[i];
        if (event == "press") {
            Press(trace, ticks);
            continue;
        }
        Fields fields;
        // The prefix is seven characters long, hence the + 7 below: "random:42" gives seed 42.
        if (event.starts_with("random:"))
            fields = RandomFields(static_cast<std::uint32_t>(std::stoul(argv[i] + 7)));
        else if (event != "default") {
            // Events are examined one at a time, so those before an unknown one have already been
            // run and printed.
            std::cerr << "kt_trace_writer: unknown event " << event << '\n';
            return 2;
        }
        // Taken anew for each Write because the count keeps growing over the run. A third Write
        // must take it from 2 to 3; a second latch within one Write would fail just like a missing
        // one.
        const unsigned acceptedBefore = board.receiver().acceptedRuns();
        Write(fields, trace, ticks);
        if (board.receiver().acceptedRuns() != acceptedBefore + 1) {
            std::cerr << "kt_trace_writer: the board did not latch the Write\n";
            return 1;
        }
    }
    // Asked again because an error can also arise while the events are being traced, after the
    // first check has passed.
    if (!trace.traceError().empty())
        return 1;
    return 0;
}
