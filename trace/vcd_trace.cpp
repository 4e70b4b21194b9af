#include "trace/vcd_trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace kt {

namespace {

constexpr std::uint64_t UnitsPerTick = 1000; // 1 us units, 1 ms ticks

constexpr const char* HeaderStart =
    "$version kt7301-demo bus trace $end\n"
    "$comment\n"
    "  One unit is 1 us. Single writes stand at their measured distance;\n"
    "  the writes of the bit loop follow one unit apart. 'strobe'\n"
    "  toggles on every port write, so a write that repeats the level\n"
    "  before it still shows.\n"
    "$end\n"
    "$timescale 1us $end\n"
    "$scope module parport $end\n"
    "$var wire 1 b button $end\n"
    "$var wire 1 e enable $end\n"
    "$var wire 1 c clock $end\n"
    "$var wire 1 d data $end\n"
    "$var wire 1 s strobe $end\n";
constexpr const char* VectorVars = "$var wire 16 v level [15:0] $end\n"
                                   "$var wire 16 p port [15:0] $end\n"
                                   "$var wire 32 n writes [31:0] $end\n";
constexpr const char* InitialWires = "$upscope $end\n"
                                     "$enddefinitions $end\n"
                                     "#0\n"
                                     "$dumpvars\n"
                                     "0b\n0e\n0c\n0d\n0s\n";
constexpr const char* InitialVectors = "b0 v\nb0 p\nb0 n\n";

constexpr char WireIds[4] = {'b', 'e', 'c', 'd'};

void appendNumber(std::string& out, std::uint64_t v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void appendVector(std::string& out, std::uint32_t v, char id) {
    char buf[40];
    char* p = buf + sizeof buf;
    *--p = id;
    *--p = ' ';
    do {
        *--p = static_cast<char>('0' + (v & 1u));
        v >>= 1;
    } while (v != 0);
    *--p = 'b';
    out.append(p, static_cast<std::size_t>(buf + sizeof buf - p));
    out += '\n';
}

} // namespace

TracingPortAccess::TracingPortAccess(PortAccess& inner, const TickSource& ticks, std::string path,
                                     TraceVectors vectors)
    : m_inner(inner), m_ticks(ticks), m_path(std::move(path)), m_vectors(vectors) {
    start(m_ticks.now());
}

TracingPortAccess::TracingPortAccess(std::unique_ptr<PortAccess> inner, const TickSource& ticks,
                                     std::string path, TraceVectors vectors)
    : m_owned(std::move(inner)), m_inner(*m_owned), m_ticks(ticks), m_path(std::move(path)),
      m_vectors(vectors) {
    start(m_ticks.now());
}

TracingPortAccess::~TracingPortAccess() {
    flush();
}

void TracingPortAccess::start(std::uint32_t originTick) {
    m_timedTick = originTick;
    m_file = UniqueFd(::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!m_file) {
        fail("cannot create the bus trace " + m_path + ": " + std::strerror(errno));
        return;
    }
    std::string header = HeaderStart;
    if (m_vectors == TraceVectors::On)
        header += VectorVars;
    header += InitialWires;
    if (m_vectors == TraceVectors::On)
        header += InitialVectors;
    header += "$end\n";
    if (!writeOut(header))
        return;
    // About one Write's worth of records, so the first bit loop does not grow the buffer.
    m_records.reserve(1024);
}

bool TracingPortAccess::open(std::uint16_t baseAddress) {
    return m_inner.open(baseAddress);
}

std::string TracingPortAccess::lastError() const {
    return m_inner.lastError();
}

void TracingPortAccess::writeWord(std::uint16_t port, std::uint16_t value) {
    const std::uint32_t tick = m_ticks.now();
    m_inner.writeWord(port, value);
    if (m_file)
        m_records.push_back({1, tick, port, value, true});
}

void TracingPortAccess::writeRepeated(std::uint16_t port, std::uint16_t value,
                                      std::uint32_t count) {
    m_inner.writeRepeated(port, value, count);
    if (m_file && count != 0)
        m_records.push_back({count, 0, port, value, false});
}

void TracingPortAccess::endOfOperation() {
    m_inner.endOfOperation();
    flush();
}

void TracingPortAccess::emit(std::string& out, std::uint64_t time, std::uint16_t port,
                             std::uint16_t value) {
    m_time = time;
    // The closing timestamp of the last append may already stand for this write.
    if (time != m_stamped) {
        out += '#';
        appendNumber(out, time);
        out += '\n';
        m_stamped = time;
    }
    const unsigned now = value;
    const unsigned changed = now ^ m_level;
    for (unsigned bit = 0; bit < 4; ++bit) {
        if (changed & (1u << bit)) {
            out += (now >> bit) & 1u ? '1' : '0';
            out += WireIds[bit];
            out += '\n';
        }
    }
    ++m_counter;
    out += m_counter & 1u ? "1s\n" : "0s\n";
    if (m_vectors == TraceVectors::On) {
        if (changed)
            appendVector(out, value, 'v');
        if (port != m_port)
            appendVector(out, port, 'p');
        appendVector(out, m_counter, 'n');
    }
    m_level = value;
    m_port = port;
}

void TracingPortAccess::flush() {
    if (!m_file || m_records.empty())
        return;
    std::size_t writes = 0;
    for (const auto& r : m_records)
        writes += r.count;
    std::string out;
    // A repeated write takes about 12 characters (time, strobe), 24 more with
    // the counter, and a change of level up to 12 more, 20 with the vector.
    out.reserve(writes * (m_vectors == TraceVectors::On ? 36 : 12) + m_records.size() * 32);
    for (const auto& r : m_records) {
        if (r.timed) {
            const std::uint64_t measured =
                m_timedAt + std::uint64_t{ticksSince(m_timedTick, r.tick)} * UnitsPerTick;
            const std::uint64_t at = std::max(measured, m_time + 1);
            m_timedAt = at;
            m_timedTick = r.tick;
            emit(out, at, r.port, r.value);
        } else {
            for (std::uint32_t i = 0; i < r.count; ++i)
                emit(out, m_time + 1, r.port, r.value);
        }
    }
    m_records.clear();
    m_stamped = m_time + 1;
    out += '#';
    appendNumber(out, m_stamped);
    out += '\n';
    writeOut(out);
}

bool TracingPortAccess::writeOut(const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(m_file.get(), p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            fail("cannot write the bus trace " + m_path + ": " +
                 (n < 0 ? std::strerror(errno) : "nothing written"));
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

void TracingPortAccess::fail(std::string why) {
    m_traceError = std::move(why);
    std::fprintf(stderr, "%s\n", m_traceError.c_str());
    m_file.reset();
    m_records.clear();
}

} // namespace kt
