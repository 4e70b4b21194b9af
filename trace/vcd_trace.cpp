/*
 * Forwards port writes to an inner backend and records them as text in a fixed buffer that is
 * written to a dump file. Single writes get a time from the tick source, while repeated writes
 * simply count on from the last time. Both paths make room first, then append only what changed
 * against the remembered level, port and time. The open descriptor doubles as the on switch: any
 * failure closes it, after which recording stops but writes still reach the backend.
 */
#include "trace/vcd_trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace kt::trace {

namespace {

constexpr std::uint64_t UnitsPerTick = 1000; // 1 us units, 1 ms ticks

// The scope stays open at the end of this text so that the vector variables can join it;
// InitialWires closes it.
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
// These zeros must agree with the zero starting values of m_level, m_port and m_counter, because
// record() writes only differences from them. The $dumpvars block is still open here; start() ends
// it after the optional vectors.
constexpr const char* InitialWires = "$upscope $end\n"
                                     "$enddefinitions $end\n"
                                     "#0\n"
                                     "$dumpvars\n"
                                     "0b\n0e\n0c\n0d\n0s\n";
constexpr const char* InitialVectors = "b0 v\nb0 p\nb0 n\n";

// The index is the bit number in the written value, and each character must match the identifier
// declared in HeaderStart.
constexpr char WireIds[4] = {'b', 'e', 'c', 'd'};

// Room one write may need in the buffer: a timestamp, four wires, the
// strobe, the level and port vectors and the counter, with the room the
// counting texts' fixed-size copies take.
constexpr std::size_t MostPerWrite = 2 + CountingText<10, 1>::Capacity + 4 * 3 + 3 + 2 * 20 + 4 +
                                     CountingText<2, 4>::Capacity;
// A repeated write that changes nothing: timestamp, strobe and counter.
constexpr std::size_t MostPerRepeat =
    2 + CountingText<10, 1>::Capacity + 3 + 4 + CountingText<2, 4>::Capacity;
// The timestamp that ends each piece of the dump written out.
constexpr std::size_t ClosingStampBytes = 22;

} // namespace

TracingPortAccess::TracingPortAccess(PortAccess& inner, const ports::TickSource& ticks,
                                     std::string path, TraceVectors vectors)
    : m_inner(inner), m_ticks(ticks), m_path(std::move(path)), m_vectors(vectors) {
    start();
}

// The pointer must not be null, as it is dereferenced here. m_owned is declared before m_inner and
// so is already filled when the reference is bound.
TracingPortAccess::TracingPortAccess(std::unique_ptr<ports::PortAccess> inner,
                                     const ports::TickSource& ticks, std::string path,
                                     TraceVectors vectors)
    : m_owned(std::move(inner)), m_inner(*m_owned), m_ticks(ticks), m_path(std::move(path)),
      m_vectors(vectors) {
    start();
}

TracingPortAccess::~TracingPortAccess() {
    writeOut();
    sync();
    // release() empties m_file before the result is known, so the descriptor is not closed a
    // second time and fail() does not try to truncate it.
    if (m_file && ::close(m_file.release()) != 0 && errno != EINTR)
        fail("cannot write the bus trace " + m_path + ": " + std::strerror(errno));
}

void TracingPortAccess::start() {
    // This tick is time 0 of the dump: a first single write 5 ticks later lands at 5000, one in
    // the same tick at 1.
    m_timedTick = m_ticks.now();
    // Non-blocking for the open only: a FIFO that nobody reads would block it for good.
    m_file = ports::UniqueFd(
        ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0644));
    if (!m_file) {
        const int error = errno;
        fail("cannot create the bus trace " + m_path + ": " +
             (error == ENXIO ? "a FIFO that nobody reads" : std::strerror(error)));
        return;
    }
    // Blocking mode has to come back, or a full pipe would make write() return EAGAIN, which
    // writeOut() treats as a failure.
    const int flags = ::fcntl(m_file.get(), F_GETFL);
    if (flags < 0 || ::fcntl(m_file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        fail("cannot create the bus trace " + m_path + ": " + std::strerror(errno));
        return;
    }
    m_buffer = std::make_unique<char[]>(BufferBytes);
    put(HeaderStart);
    if (m_vectors == TraceVectors::On)
        put(VectorVars);
    put(InitialWires);
    if (m_vectors == TraceVectors::On)
        put(InitialVectors);
    put("$end\n");
    writeOut();
    // writeOut() may have failed and closed the file. Until this is set, fail() only stores its
    // message and prints nothing.
    m_started = m_file.valid();
}

bool TracingPortAccess::open(std::uint16_t baseAddress) {
    return m_inner.open(baseAddress);
}

std::string TracingPortAccess::lastError() const {
    return m_inner.lastError();
}

void TracingPortAccess::writeWord(std::uint16_t port, std::uint16_t value) {
    // Read before the backend call, so the time the backend takes does not shift this write's own
    // timestamp.
    const std::uint32_t tick = m_ticks.now();
    m_inner.writeWord(port, value);
    if (!m_file)
        return;
    // Widened before multiplying: a 32-bit product would wrap from 4,294,968 ticks on, about 72
    // minutes.
    const std::uint64_t measured =
        m_timedAt + std::uint64_t{ports::ticksSince(m_timedTick, tick)} * UnitsPerTick;
    // Keeps timestamps rising. With the last single write at 5000 and three repeats up to 5003, a
    // write in the same tick measures 5000 and is moved to 5004; two ticks later it measures 7000
    // and stays there.
    const std::uint64_t at = std::max(measured, m_time + 1);
    m_timedAt = at;
    m_timedTick = tick;
    makeRoom();
    record(at, port, value);
    // A single write is mostly followed by a wait: the file is brought up to date now.
    writeOut();
}

void TracingPortAccess::writeRepeated(std::uint16_t port, std::uint16_t value,
                                      std::uint32_t count) {
    m_inner.writeRepeated(port, value, count);
    if (!m_file || count == 0)
        return;
    makeRoom();
    // The first write of the run may change level or port, so it takes the full path; the rest can
    // only repeat it. The tick anchor is left alone, so the next single write is still measured
    // from the last single one.
    record(m_time + 1, port, value);
    recordRepeats(count - 1);
}

void TracingPortAccess::flushWrites() {
    m_inner.flushWrites();
    writeOut();
}

void TracingPortAccess::endOfOperation() {
    m_inner.endOfOperation();
    writeOut();
    sync();
}

void TracingPortAccess::stepTimeTo(std::uint64_t time) {
    // m_timeText holds the digits of m_time, so the two must move together. Going from 5003 to
    // 5004 is a step; a jump to 7000 needs set().
    if (time == m_time + 1)
        m_timeText.step();
    else
        m_timeText.set(time);
    m_time = time;
    // The closing timestamp of the last piece written out may already stand for this write.
    if (time != m_stamped) {
        put('#');
        put(m_timeText);
        put('\n');
        m_stamped = time;
    }
}

void TracingPortAccess::record(std::uint64_t time, std::uint16_t port, std::uint16_t value) {
    stepTimeTo(time);
    const unsigned now = value;
    // Going from level 1 to 5 gives 4, so only "1c" is written. Bits above 3 have no wire and show
    // only in the level vector.
    const unsigned changed = now ^ m_level;
    for (unsigned bit = 0; bit < 4; ++bit) {
        if (changed & (1u << bit)) {
            put((now >> bit) & 1u ? '1' : '0');
            put(WireIds[bit]);
            put('\n');
        }
    }
    ++m_counter;
    // The strobe is the counter's lowest bit, so it keeps alternating even when the counter wraps
    // from its odd maximum to 0.
    put(m_counter & 1u ? "1s\n" : "0s\n");
    if (m_vectors == TraceVectors::On) {
        const auto vector = [this](std::uint16_t v, char id) {
            char bits[16];
            // Leading zeros are left out, which VCD allows: 5 becomes "b101 v". Sixteen digits
            // make 20 bytes, the figure MostPerWrite counts per vector.
            const auto r = std::to_chars(bits, bits + sizeof bits, v, 2);
            put('b');
            put(std::string_view(bits, static_cast<std::size_t>(r.ptr - bits)));
            put(' ');
            put(id);
            put('\n');
        };
        if (changed)
            vector(value, 'v');
        if (port != m_port)
            vector(port, 'p');
        if (m_counter == 0)
            m_counterText.set(0);
        else
            m_counterText.step();
        put('b');
        put(m_counterText);
        put(" n\n");
    }
    m_level = value;
    m_port = port;
}

void TracingPortAccess::recordRepeats(std::uint32_t count) {
    const bool vectors = m_vectors == TraceVectors::On;
    while (count > 0 && m_file) {
        // Cannot underflow: makeRoom() reserved MostPerWrite plus the closing stamp, and record()
        // used at most the first part.
        const std::size_t room = (BufferBytes - ClosingStampBytes - m_used) / MostPerRepeat;
        if (room == 0) {
            // If this fails, m_file is empty and the loop condition ends the run.
            writeOut();
            continue;
        }
        // The level and the port stay: only the time, the strobe and the counter move.
        const auto batch = static_cast<std::uint32_t>(std::min<std::size_t>(count, room));
        char* out = m_buffer.get() + m_used;
        for (std::uint32_t i = 0; i < batch; ++i) {
            ++m_time;
            m_timeText.step();
            // False for the first write after a flush, whose closing stamp already carries this
            // time.
            if (m_time != m_stamped) {
                *out++ = '#';
                out = m_timeText.put(out);
                *out++ = '\n';
                m_stamped = m_time;
            }
            ++m_counter;
            std::memcpy(out, m_counter & 1u ? "1s\n" : "0s\n", 3);
            out += 3;
            if (vectors) {
                if (m_counter == 0)
                    m_counterText.set(0);
                else
                    m_counterText.step();
                *out++ = 'b';
                out = m_counterText.put(out);
                std::memcpy(out, " n\n", 3);
                out += 3;
            }
        }
        m_used = static_cast<std::size_t>(out - m_buffer.get());
        count -= batch;
    }
}

// Checks no bounds; callers must have reserved the space, and the buffer exists only once start()
// has opened the file.
void TracingPortAccess::put(std::string_view text) {
    std::memcpy(m_buffer.get() + m_used, text.data(), text.size());
    m_used += text.size();
}

void TracingPortAccess::makeRoom() {
    if (BufferBytes - m_used < MostPerWrite + ClosingStampBytes)
        writeOut();
}

void TracingPortAccess::writeOut() {
    if (!m_file)
        return;
    // Each piece ends one unit after its last write: sigrok's reader ends the
    // capture at the last timestamp, and would drop the last write without it.
    if (m_time > 0 && m_stamped != m_time + 1) {
        m_stamped = m_time + 1;
        char stamp[ClosingStampBytes];
        stamp[0] = '#';
        // The longest case fills the array exactly: '#', 20 digits and the newline, for which the
        // last byte is held back.
        const auto r = std::to_chars(stamp + 1, stamp + sizeof stamp - 1, m_stamped);
        *r.ptr = '\n';
        put(std::string_view(stamp, static_cast<std::size_t>(r.ptr + 1 - stamp)));
    }
    std::size_t done = 0;
    while (done < m_used) {
        const ssize_t n = ::write(m_file.get(), m_buffer.get() + done, m_used - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A result of 0 counts as failure too, so the loop cannot spin without progress.
        if (n <= 0) {
            const std::string reason = n < 0 ? std::strerror(errno) : "nothing written";
            fail("cannot write the bus trace " + m_path + ": " + reason +
                 (m_started ? "; it holds the first " + std::to_string(m_fileWrites) +
                                  " writes, the later ones are not traced"
                            : std::string()));
            return;
        }
        done += static_cast<std::size_t>(n);
    }
    // Moved on only after the whole buffer is out, so a partly written piece lies beyond
    // m_fileBytes and fail() can cut it off.
    m_fileBytes += m_used;
    m_fileWrites = m_counter;
    m_used = 0;
}

void TracingPortAccess::sync() {
    if (!m_file)
        return;
    // Pipes and devices such as /dev/null cannot be synced, and need not be.
    if (::fdatasync(m_file.get()) != 0 && errno != EINVAL && errno != EROFS)
        fail("cannot write the bus trace " + m_path + ": " + std::strerror(errno));
}

void TracingPortAccess::fail(std::string why) {
    // Back to the last whole piece, so the file stays a readable dump. Pipes
    // and devices cannot be cut back; nothing more goes to them either.
    if (m_file && ::ftruncate(m_file.get(), static_cast<off_t>(m_fileBytes)) != 0) {
    }
    m_traceError = std::move(why);
    if (m_started)
        std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, m_traceError.c_str());
    // Must follow the truncation, which needs the descriptor. Dropping the buffered bytes leaves
    // writesTraced() possibly higher than the number of writes in the file.
    m_file.reset();
    m_used = 0;
}

} // namespace kt::trace
