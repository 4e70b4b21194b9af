#include "trace/vcd_reader.h"

#include <array>
#include <charconv>
#include <fstream>
#include <map>
#include <sstream>
#include <type_traits>

namespace kt {

namespace {

enum class Signal { Button, Enable, Clock, Data, Level, Port, Writes, Strobe, Other };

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

class Tokens {
public:
    explicit Tokens(std::string_view text) : m_text(text) {}
    /// The next blank-separated token; empty at the end.
    std::string_view next() {
        while (m_pos < m_text.size() && isBlank(m_text[m_pos]))
            ++m_pos;
        const std::size_t start = m_pos;
        while (m_pos < m_text.size() && !isBlank(m_text[m_pos]))
            ++m_pos;
        return m_text.substr(start, m_pos - start);
    }
    bool skipTo(std::string_view token) {
        for (auto t = next(); !t.empty(); t = next())
            if (t == token)
                return true;
        return false;
    }

private:
    static bool isBlank(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
    std::string_view m_text;
    std::size_t m_pos = 0;
};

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

struct State {
    std::array<int, 4> wires{}; // button, enable, clock, data
    std::uint64_t level = 0;
    std::uint64_t port = 0;
    std::uint64_t writes = 0;
    std::uint64_t strobe = 0;
};

} // namespace

bool ParseVcdTrace(std::string_view text, std::vector<TracedWrite>& writes, std::string& error) {
    writes.clear();
    Tokens tokens(text);
    std::map<std::string, Signal, std::less<>> ids;

    // Header: the variables, up to $enddefinitions.
    for (auto t = tokens.next();; t = tokens.next()) {
        if (t.empty()) {
            error = "no $enddefinitions";
            return false;
        }
        if (t == "$enddefinitions") {
            tokens.skipTo("$end");
            break;
        }
        if (t == "$var") {
            tokens.next(); // type
            tokens.next(); // width
            const auto id = tokens.next();
            const auto name = tokens.next();
            if (!tokens.skipTo("$end")) {
                error = "unterminated $var";
                return false;
            }
            ids.emplace(std::string(id), signalNamed(name));
        } else if (t.front() == '$' && t != "$end" && t != "$upscope") {
            // $comment, $version, $timescale, $scope ...: skip their text.
            if (!tokens.skipTo("$end")) {
                error = std::string("unterminated ") + std::string(t);
                return false;
            }
        }
    }
    const auto declared = [&](Signal wanted) {
        for (const auto& [id, sig] : ids)
            if (sig == wanted)
                return true;
        return false;
    };
    for (const Signal s :
         {Signal::Button, Signal::Enable, Signal::Clock, Signal::Data, Signal::Strobe}) {
        if (!declared(s)) {
            error = "a bus trace signal is missing from the header";
            return false;
        }
    }
    const int vectorCount =
        int{declared(Signal::Level)} + int{declared(Signal::Port)} + int{declared(Signal::Writes)};
    if (vectorCount != 0 && vectorCount != 3) {
        error =
            "a bus trace vector is missing from the header (level, port and writes go together)";
        return false;
    }
    const bool withVectors = vectorCount == 3;

    State state;
    std::uint64_t time = 0;
    bool changedNow = false;        // some signal changed in this time step
    bool strobeToggled = false;     // the strobe did
    bool counterStepped = false;    // the writes counter did
    std::uint64_t writesBefore = 0; // counter at the start of this time step

    const auto linesAgree = [&]() {
        for (unsigned bit = 0; bit < 4; ++bit)
            if (static_cast<std::uint64_t>(state.wires[bit]) != ((state.level >> bit) & 1u))
                return false;
        return true;
    };

    const auto endStep = [&]() -> bool {
        if (!changedNow)
            return true;
        const bool wrote = withVectors ? counterStepped : strobeToggled;
        changedNow = strobeToggled = counterStepped = false;
        if (!wrote) {
            error = "a signal changes without a write at time " + std::to_string(time);
            return false;
        }
        if (withVectors) {
            if (state.writes != writesBefore + 1) {
                error = "the writes counter jumps at time " + std::to_string(time);
                return false;
            }
            writesBefore = state.writes;
            if (state.strobe != (state.writes & 1u)) {
                error =
                    "the strobe does not follow the writes counter at time " + std::to_string(time);
                return false;
            }
            if (!linesAgree()) {
                error = "line signals disagree with the level at time " + std::to_string(time);
                return false;
            }
            writes.push_back({time, static_cast<std::uint16_t>(state.port),
                              static_cast<std::uint16_t>(state.level)});
        } else {
            std::uint16_t level = 0;
            for (unsigned bit = 0; bit < 4; ++bit)
                level = static_cast<std::uint16_t>(level | (state.wires[bit] ? 1u << bit : 0u));
            writes.push_back({time, std::nullopt, level});
        }
        return true;
    };

    const auto apply = [&](std::string_view id, std::uint64_t value) -> bool {
        const auto it = ids.find(id);
        if (it == ids.end()) {
            error = "change of an undeclared signal " + std::string(id);
            return false;
        }
        const auto set = [&](auto& field) {
            using Field = std::remove_reference_t<decltype(field)>;
            if (static_cast<std::uint64_t>(field) == value)
                return false;
            field = static_cast<Field>(value);
            changedNow = true;
            return true;
        };
        switch (it->second) {
        case Signal::Button:
        case Signal::Enable:
        case Signal::Clock:
        case Signal::Data:
            set(state.wires[static_cast<std::size_t>(it->second)]);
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
    };

    bool inDumpvars = false;
    bool timeSeen = false;
    for (auto t = tokens.next(); !t.empty(); t = tokens.next()) {
        if (t.front() == '#') {
            if (inDumpvars) {
                // Initial values must not turn into a write at a time the dump never named.
                error = "$dumpvars without its $end before " + std::string(t);
                return false;
            }
            if (!endStep())
                return false;
            std::uint64_t next = 0;
            const auto r = std::from_chars(t.data() + 1, t.data() + t.size(), next);
            if (r.ec != std::errc{} || r.ptr != t.data() + t.size() || next < time) {
                error = "bad time step " + std::string(t);
                return false;
            }
            time = next;
            timeSeen = true;
            continue;
        }
        if (t == "$dumpvars") {
            inDumpvars = true;
            continue;
        }
        if (t == "$end") {
            if (inDumpvars) {
                // The initial values are no write.
                inDumpvars = false;
                changedNow = strobeToggled = counterStepped = false;
                writesBefore = state.writes;
            }
            continue;
        }
        if (t.front() == '$') {
            if (!tokens.skipTo("$end")) {
                error = "unterminated " + std::string(t);
                return false;
            }
            continue;
        }
        if (!timeSeen && !inDumpvars) {
            // A write must stand at a time the dump names; an initial value
            // belongs in $dumpvars.
            error = "value change " + std::string(t) + " before the first time step";
            return false;
        }
        if (t.front() == 'b' || t.front() == 'B') {
            std::uint64_t value = 0;
            if (!parseBinary(t.substr(1), value)) {
                error = "unreadable vector value " + std::string(t);
                return false;
            }
            if (!apply(tokens.next(), value))
                return false;
            continue;
        }
        if (t.front() == '0' || t.front() == '1') {
            if (!apply(t.substr(1), static_cast<std::uint64_t>(t.front() - '0')))
                return false;
            continue;
        }
        error =
            "unexpected value " + std::string(t) + " (x, z and reals are not written by the trace)";
        return false;
    }
    if (inDumpvars) {
        error = "$dumpvars without its $end";
        return false;
    }
    return endStep();
}

bool ReadVcdTrace(const std::string& path, std::vector<TracedWrite>& writes, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        error = "cannot read " + path;
        return false;
    }
    return ParseVcdTrace(text.str(), writes, error);
}

} // namespace kt
