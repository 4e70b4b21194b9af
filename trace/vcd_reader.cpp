#include "trace/vcd_reader.h"

#include "ports/unique_fd.h"
#include "text/quoted_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <type_traits>

namespace kt::trace {

namespace {

enum class Signal : std::int8_t { Button, Enable, Clock, Data, Level, Port, Writes, Strobe, Other };

Signal signalNamed(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, Signal>, 8> Names{{
        {"button", Signal::Button},
        {"enable", Signal::Enable},
        {"clock", Signal::Clock},
        {"data", Signal::Data},
        {"level", Signal::Level},
        {"port", Signal::Port},
        {"writes", Signal::Writes},
        {"strobe", Signal::Strobe},
    }};
    for (const auto& [n, s] : Names)
        if (n == name)
            return s;
    return Signal::Other;
}

bool isBlank(char c) {
    return c == ' ' || c == '\r' || c == '\t';
}

bool parseBinary(std::string_view bits, std::uint64_t& value) {
    if (bits.empty() || bits.size() > 64)
        return false;
    value = 0;
    for (const char c : bits) {
        if (c != '0' && c != '1')
            return false;
        value = (value << 1) | static_cast<unsigned>(c - '0');
    }
    return true;
}

/// "1us", "100 ns" (the two tokens joined): the multiplier and the power of ten.
bool parseTimescale(std::string_view text, Timescale& scale) {
    static constexpr std::array<std::pair<std::string_view, int>, 6> Units{{
        {"s", 0},
        {"ms", -3},
        {"us", -6},
        {"ns", -9},
        {"ps", -12},
        {"fs", -15},
    }};
    std::uint32_t multiplier = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), multiplier);
    if (r.ec != std::errc{} || (multiplier != 1 && multiplier != 10 && multiplier != 100))
        return false;
    const std::string_view unit(r.ptr, static_cast<std::size_t>(text.data() + text.size() - r.ptr));
    for (const auto& [name, exponent] : Units) {
        if (unit == name) {
            scale = {multiplier, exponent};
            return true;
        }
    }
    return false;
}

struct LineState {
    std::array<int, 4> wires{}; // button, enable, clock, data
    std::uint64_t level = 0;
    std::uint64_t port = 0;
    std::uint64_t writes = 0;
    std::uint64_t strobe = 0;
};

} // namespace

// --- Timescale -------------------------------------------------------------------

std::string Timescale::text() const {
    static constexpr std::array<std::pair<int, const char*>, 6> Units{
        {{0, "s"}, {-3, "ms"}, {-6, "us"}, {-9, "ns"}, {-12, "ps"}, {-15, "fs"}}};
    for (const auto& [e, name] : Units)
        if (e == exponent)
            return std::to_string(multiplier) + " " + name;
    return std::to_string(multiplier) + "e" + std::to_string(exponent) + " s";
}

std::string Timescale::microseconds(std::uint64_t time) const {
    // Exactly, in decimal: time * multiplier * 10^(exponent + 6) us is the
    // digits of `time` with the point moved by a power of ten.
    char text[24];
    const auto r = std::to_chars(text, text + sizeof text, time);
    std::string digits(text, r.ptr);
    const int shift = (multiplier == 100 ? 2 : multiplier == 10 ? 1 : 0) + exponent + 6;
    if (time == 0)
        return digits;
    if (shift >= 0)
        return digits + std::string(static_cast<std::size_t>(shift), '0');
    const auto decimals = static_cast<std::size_t>(-shift);
    if (digits.size() <= decimals)
        digits.insert(0, decimals - digits.size() + 1, '0');
    std::string whole = digits.substr(0, digits.size() - decimals);
    std::string fraction = digits.substr(digits.size() - decimals);
    while (!fraction.empty() && fraction.back() == '0')
        fraction.pop_back();
    return fraction.empty() ? whole : whole + "." + fraction;
}

// --- The reader --------------------------------------------------------------------

struct VcdTraceReader::Impl {
    /// What the next token is.
    enum class Expect {
        Keyword,        // header: a section, or text between them
        SectionText,    // header: inside a section nobody reads, up to its $end
        VarType,        // header: $var type width id name ... $end
        VarWidth,
        VarId,
        VarName,
        VarTail,
        TimescaleText,  // header: $timescale 1 us $end
        DefinitionsEnd, // the $end of $enddefinitions
        Value,          // body: a time step, a value change or a section
        BodySection,    // body: inside a section such as $comment, up to its $end
        VectorId,       // body: the signal of a vector value
        OtherValueId,   // body: the signal of a real or string value
    };

    explicit Impl(WriteHandler handler) : onWrite(std::move(handler)) { singleCharIds.fill(-1); }

    WriteHandler onWrite;
    std::string error;
    bool failed = false;

    // Lines.
    std::string partial;       // the line begun in an earlier piece
    std::uint64_t lineStart = 0; // offset of the line being read
    std::uint64_t lineNumber = 1;

    // Header.
    Expect expect = Expect::Keyword;
    std::string section;       // the section being skipped, quoted, for its error
    std::string varId;         // of the $var being read
    std::string timescaleText; // of $timescale, up to its $end
    std::map<std::string, Signal, std::less<>> ids;
    std::array<std::int8_t, 256> singleCharIds{}; // the same for ids of one character
    bool headerRead = false;
    bool withVectors = false;
    Timescale timescale;

    // Body.
    LineState state;
    std::uint64_t time = 0;
    bool timeSeen = false;
    bool inDumpvars = false;
    bool changedNow = false;        // some bus signal changed in this time step
    bool strobeToggled = false;     // the strobe did
    bool counterStepped = false;    // the writes counter did
    std::uint64_t writesBefore = 0; // counter at the start of this time step
    // A vector value waiting for its signal's id.
    bool pendingReadable = false;
    std::uint64_t pendingValue = 0;
    std::string pendingText; // quoted, for the error when it is not readable

    bool fail(std::string why) {
        failed = true;
        error = "line " + std::to_string(lineNumber) + ": " + std::move(why);
        return false;
    }

    bool line(std::string_view text);
    bool token(std::string_view t);
    bool headerToken(std::string_view t);
    bool bodyToken(std::string_view t);
    bool endOfDefinitions();
    bool endStep();
    bool apply(Signal signal, std::uint64_t value);
    std::optional<Signal> lookUp(std::string_view id) const;
    bool finish();
    bool finishDump(); // after the last line
};

std::optional<Signal> VcdTraceReader::Impl::lookUp(std::string_view id) const {
    if (id.size() == 1) {
        const auto s = singleCharIds[static_cast<std::uint8_t>(id.front())];
        if (s < 0)
            return std::nullopt;
        return static_cast<Signal>(s);
    }
    const auto it = ids.find(id);
    if (it == ids.end())
        return std::nullopt;
    return it->second;
}

bool VcdTraceReader::Impl::line(std::string_view text) {
    // The checks that tell a file which is no trace, in the order the bytes come.
    const std::string_view head = text.substr(0, VcdLimits::LineBytes + 1);
    if (const void* nul = std::memchr(head.data(), '\0', head.size()))
        return fail("a NUL byte (column " +
                    std::to_string(static_cast<const char*>(nul) - head.data() + 1) +
                    "): not a text file, so not a bus trace");
    if (text.size() > VcdLimits::LineBytes)
        return fail("longer than " + std::to_string(VcdLimits::LineBytes) +
                    " bytes: not a bus trace");
    if (!headerRead && lineStart >= VcdLimits::HeaderBytes)
        return fail("no $enddefinitions within the first " +
                    std::to_string(VcdLimits::HeaderBytes) + " bytes: not a bus trace");
    std::size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && isBlank(text[pos]))
            ++pos;
        const std::size_t start = pos;
        while (pos < text.size() && !isBlank(text[pos]))
            ++pos;
        if (pos > start && !token(text.substr(start, pos - start)))
            return false;
    }
    return true;
}

bool VcdTraceReader::Impl::token(std::string_view t) {
    if (expect == Expect::Value)
        return bodyToken(t);
    if (expect == Expect::BodySection) {
        if (t == "$end")
            expect = Expect::Value;
        return true;
    }
    if (expect == Expect::VectorId || expect == Expect::OtherValueId) {
        const bool vector = expect == Expect::VectorId;
        expect = Expect::Value;
        const auto signal = lookUp(t);
        if (!signal)
            return fail("change of an undeclared signal " + kt::text::QuotedInput(t));
        if (*signal == Signal::Other)
            return true;
        if (!vector)
            return fail("a real or string value for the bus signal " + kt::text::QuotedInput(t));
        if (!pendingReadable)
            return fail("unreadable vector value " + pendingText);
        return apply(*signal, pendingValue);
    }
    return headerToken(t);
}

bool VcdTraceReader::Impl::headerToken(std::string_view t) {
    switch (expect) {
    case Expect::Keyword:
        if (t == "$enddefinitions")
            return endOfDefinitions();
        if (t == "$var") {
            expect = Expect::VarType;
        } else if (t == "$timescale") {
            timescaleText.clear();
            expect = Expect::TimescaleText;
        } else if (t.front() == '$' && t != "$end" && t != "$upscope") {
            // $comment, $version, $date, $scope ...: their text is skipped.
            section = kt::text::QuotedInput(t);
            expect = Expect::SectionText;
        }
        return true;
    case Expect::SectionText:
        if (t == "$end")
            expect = Expect::Keyword;
        return true;
    case Expect::VarType:
    case Expect::VarWidth:
    case Expect::VarId:
    case Expect::VarName:
        if (t == "$end")
            return fail("a $var without its id and name");
        if (expect == Expect::VarId) {
            varId = t;
        } else if (expect == Expect::VarName) {
            const Signal signal = signalNamed(t);
            if (varId.size() == 1) {
                auto& slot = singleCharIds[static_cast<std::uint8_t>(varId.front())];
                if (slot < 0)
                    slot = static_cast<std::int8_t>(signal);
            } else {
                ids.emplace(varId, signal);
            }
        }
        expect = static_cast<Expect>(static_cast<int>(expect) + 1);
        return true;
    case Expect::VarTail:
        if (t == "$end")
            expect = Expect::Keyword;
        return true;
    case Expect::TimescaleText:
        if (t != "$end") {
            // "1us", or "1 us" in two tokens; anything longer is no time scale.
            if (timescaleText.size() + t.size() > 8)
                return fail("unreadable $timescale " + kt::text::QuotedInput(timescaleText + std::string(t)));
            timescaleText += t;
            return true;
        }
        if (!parseTimescale(timescaleText, timescale))
            return fail("unreadable $timescale " + kt::text::QuotedInput(timescaleText) +
                        " (1, 10 or 100 of s, ms, us, ns, ps, fs)");
        expect = Expect::Keyword;
        return true;
    case Expect::DefinitionsEnd:
        if (t == "$end")
            expect = Expect::Value;
        return true;
    default:
        return true;
    }
}

bool VcdTraceReader::Impl::endOfDefinitions() {
    const auto declared = [&](Signal wanted) {
        for (const auto s : singleCharIds)
            if (s == static_cast<std::int8_t>(wanted))
                return true;
        for (const auto& [id, sig] : ids)
            if (sig == wanted)
                return true;
        return false;
    };
    for (const Signal s :
         {Signal::Button, Signal::Enable, Signal::Clock, Signal::Data, Signal::Strobe}) {
        if (!declared(s))
            return fail("a bus trace signal is missing from the header: not a bus trace");
    }
    const int vectorCount =
        int{declared(Signal::Level)} + int{declared(Signal::Port)} + int{declared(Signal::Writes)};
    if (vectorCount != 0 && vectorCount != 3)
        return fail(
            "a bus trace vector is missing from the header (level, port and writes go together)");
    withVectors = vectorCount == 3;
    headerRead = true;
    expect = Expect::DefinitionsEnd;
    return true;
}

bool VcdTraceReader::Impl::bodyToken(std::string_view t) {
    if (t.front() == '#') {
        if (inDumpvars) // initial values must not turn into a write at a time the dump never named
            return fail("$dumpvars without its $end before " + kt::text::QuotedInput(t));
        if (!endStep())
            return false;
        std::uint64_t next = 0;
        const auto r = std::from_chars(t.data() + 1, t.data() + t.size(), next);
        if (r.ec != std::errc{} || r.ptr != t.data() + t.size() || next < time)
            return fail("bad time step " + kt::text::QuotedInput(t));
        time = next;
        timeSeen = true;
        return true;
    }
    if (t == "$dumpvars") {
        inDumpvars = true;
        return true;
    }
    if (t == "$end") {
        if (inDumpvars) {
            // The initial values are no write.
            inDumpvars = false;
            changedNow = strobeToggled = counterStepped = false;
            writesBefore = state.writes;
        }
        return true;
    }
    if (t.front() == '$') {
        section = kt::text::QuotedInput(t);
        expect = Expect::BodySection;
        return true;
    }
    if (!timeSeen && !inDumpvars) // a write must stand at a time the dump names
        return fail("value change " + kt::text::QuotedInput(t) + " before the first time step");
    switch (t.front()) {
    case 'b':
    case 'B':
        pendingReadable = parseBinary(t.substr(1), pendingValue);
        if (!pendingReadable)
            pendingText = kt::text::QuotedInput(t);
        expect = Expect::VectorId;
        return true;
    case 'r':
    case 'R':
    case 's':
    case 'S':
        expect = Expect::OtherValueId;
        return true;
    case '0':
    case '1':
    case 'x':
    case 'X':
    case 'z':
    case 'Z': {
        const auto signal = lookUp(t.substr(1));
        if (!signal)
            return fail("change of an undeclared signal " + kt::text::QuotedInput(t.substr(1)));
        if (*signal == Signal::Other)
            return true;
        if (t.front() != '0' && t.front() != '1')
            return fail("unexpected value " + kt::text::QuotedInput(t) +
                        " (x, z and reals are not written by the trace)");
        return apply(*signal, static_cast<std::uint64_t>(t.front() - '0'));
    }
    default:
        return fail("unexpected value " + kt::text::QuotedInput(t) +
                    " (x, z and reals are not written by the trace)");
    }
}

bool VcdTraceReader::Impl::apply(Signal signal, std::uint64_t value) {
    const auto set = [&](auto& field) {
        using Field = std::remove_reference_t<decltype(field)>;
        if (static_cast<std::uint64_t>(field) == value)
            return false;
        field = static_cast<Field>(value);
        changedNow = true;
        return true;
    };
    switch (signal) {
    case Signal::Button:
    case Signal::Enable:
    case Signal::Clock:
    case Signal::Data:
        set(state.wires[static_cast<std::size_t>(signal)]);
        break;
    case Signal::Level:
        set(state.level);
        break;
    case Signal::Port:
        set(state.port);
        break;
    case Signal::Writes:
        counterStepped = set(state.writes) || counterStepped;
        break;
    case Signal::Strobe:
        strobeToggled = set(state.strobe) || strobeToggled;
        break;
    case Signal::Other:
        break;
    }
    return true;
}

bool VcdTraceReader::Impl::endStep() {
    if (!changedNow)
        return true;
    const bool wrote = withVectors ? counterStepped : strobeToggled;
    changedNow = strobeToggled = counterStepped = false;
    if (!wrote)
        return fail("a signal changes without a write at time " + std::to_string(time));
    if (withVectors) {
        if (state.writes != writesBefore + 1)
            return fail("the writes counter jumps at time " + std::to_string(time));
        writesBefore = state.writes;
        if (state.strobe != (state.writes & 1u))
            return fail("the strobe does not follow the writes counter at time " +
                        std::to_string(time));
        for (unsigned bit = 0; bit < 4; ++bit)
            if (static_cast<std::uint64_t>(state.wires[bit]) != ((state.level >> bit) & 1u))
                return fail("line signals disagree with the level at time " +
                            std::to_string(time));
        onWrite({time, static_cast<std::uint16_t>(state.port),
                 static_cast<std::uint16_t>(state.level)});
    } else {
        std::uint16_t level = 0;
        for (unsigned bit = 0; bit < 4; ++bit)
            level = static_cast<std::uint16_t>(level | (state.wires[bit] ? 1u << bit : 0u));
        onWrite({time, std::nullopt, level});
    }
    return true;
}

bool VcdTraceReader::Impl::finish() {
    if (failed)
        return false;
    if (partial.empty())
        return finishDump();
    // A last line without its end was cut off (a full disk, a kill): what it
    // does not hold is no fault of the trace, so the cut is what is reported.
    const std::string last = std::move(partial);
    partial.clear();
    if (line(last) && finishDump())
        return true;
    error = "line " + std::to_string(lineNumber) + ": the file ends in the middle of a line (" +
            kt::text::QuotedInput(last) + "): it was cut off";
    return false;
}

bool VcdTraceReader::Impl::finishDump() {
    switch (expect) {
    case Expect::Keyword:
        return fail("the file ends with no $enddefinitions: not a bus trace");
    case Expect::SectionText:
    case Expect::BodySection:
        return fail("the file ends in " + section + " without its $end");
    case Expect::VarType:
    case Expect::VarWidth:
    case Expect::VarId:
    case Expect::VarName:
    case Expect::VarTail:
        return fail("the file ends in a $var without its $end");
    case Expect::TimescaleText:
        return fail("the file ends in $timescale without its $end");
    case Expect::VectorId:
    case Expect::OtherValueId:
        return fail("the file ends with a value without its signal");
    case Expect::DefinitionsEnd:
    case Expect::Value:
        break;
    }
    if (inDumpvars)
        return fail("the file ends with $dumpvars without its $end");
    return endStep();
}

VcdTraceReader::VcdTraceReader(WriteHandler onWrite)
    : m_impl(std::make_unique<Impl>(std::move(onWrite))) {}

VcdTraceReader::~VcdTraceReader() = default;

bool VcdTraceReader::feed(std::string_view bytes) {
    Impl& r = *m_impl;
    if (r.failed)
        return false;
    while (!bytes.empty()) {
        const void* newline = std::memchr(bytes.data(), '\n', bytes.size());
        if (!newline) {
            // The line goes on in the next piece. Checked now, so that neither
            // a file without newlines nor one full of NULs is kept in memory.
            const std::size_t room = VcdLimits::LineBytes + 1 - r.partial.size();
            const std::string_view head = bytes.substr(0, room);
            if (std::memchr(head.data(), '\0', head.size()) || bytes.size() >= room) {
                r.partial.append(head);
                return r.line(r.partial);
            }
            r.partial.append(bytes);
            return true;
        }
        const auto length =
            static_cast<std::size_t>(static_cast<const char*>(newline) - bytes.data());
        const std::uint64_t lineBytes = r.partial.size() + length + 1;
        bool ok = false;
        if (r.partial.empty()) {
            ok = r.line(bytes.substr(0, length));
        } else {
            r.partial.append(bytes.substr(0, std::min(length, VcdLimits::LineBytes + 1)));
            ok = r.line(r.partial);
            r.partial.clear();
        }
        if (!ok)
            return false;
        r.lineStart += lineBytes;
        ++r.lineNumber;
        bytes.remove_prefix(length + 1);
    }
    return true;
}

bool VcdTraceReader::finish() {
    return m_impl->finish();
}

const std::string& VcdTraceReader::error() const {
    return m_impl->error;
}

bool VcdTraceReader::headerRead() const {
    return m_impl->headerRead;
}

const Timescale& VcdTraceReader::timescale() const {
    return m_impl->timescale;
}

// --- Files and whole dumps -----------------------------------------------------------

TraceFileResult ReadVcdTraceFile(const std::string& path, VcdTraceReader& reader,
                                 std::string& error) {
    const ports::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) {
        error = std::string("cannot open: ") + std::strerror(errno);
        return TraceFileResult::CannotRead;
    }
    constexpr std::size_t PieceBytes = 64 * 1024;
    const auto piece = std::make_unique<char[]>(PieceBytes);
    for (;;) {
        const ssize_t n = ::read(file.get(), piece.get(), PieceBytes);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = std::string("cannot read: ") + std::strerror(errno);
            return TraceFileResult::CannotRead;
        }
        if (n == 0)
            break;
        if (!reader.feed(std::string_view(piece.get(), static_cast<std::size_t>(n)))) {
            error = reader.error();
            return TraceFileResult::NotATrace;
        }
    }
    if (!reader.finish()) {
        error = reader.error();
        return TraceFileResult::NotATrace;
    }
    return TraceFileResult::Read;
}

bool ParseVcdTrace(std::string_view text, std::vector<TracedWrite>& writes, std::string& error) {
    writes.clear();
    VcdTraceReader reader([&](const TracedWrite& w) { writes.push_back(w); });
    if (!reader.feed(text) || !reader.finish()) {
        error = reader.error();
        return false;
    }
    return true;
}

bool ReadVcdTrace(const std::string& path, std::vector<TracedWrite>& writes, std::string& error) {
    writes.clear();
    VcdTraceReader reader([&](const TracedWrite& w) { writes.push_back(w); });
    switch (ReadVcdTraceFile(path, reader, error)) {
    case TraceFileResult::Read:
        return true;
    case TraceFileResult::CannotRead:
        error = path + ": " + error;
        return false;
    case TraceFileResult::NotATrace:
        return false;
    }
    return false;
}

} // namespace kt::trace
