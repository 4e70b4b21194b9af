// The cluster forming rule run on a script of received bytes, clock steps
// and line errors, on virtual time. Next to it runs a plain model of what
// waits and since when; the former must hand over exactly the characters
// received (NULs dropped), exactly when the rule says, with exactly the error
// flags of its pass, and its sleep advice must end no later than the
// allowance.
//
// Script: one operation byte, then its arguments.
//   0 d        the clock advances d ms
//   1 a b c d  the clock jumps by the 32-bit little-endian count (it may wrap)
//   2 n e r    a pass receiving the next n bytes, line errors e, ReadRequest r&1
//   3 c h l e  a pass receiving c repeated (h*256+l) & 0x1FFF times, errors e
//   4          the waiting characters are thrown away (ClearInputQueue)
#include "fuzz/property.h"
#include "ports/serial/cluster_former.h"
#include "ports/serial/serial_settings.h"
#include "ports/tick_source.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using kt::fuzz::require;
namespace settings = kt::ports::serial::serial_settings;

class ScriptedTicks final : public kt::ports::TickSource {
public:
    explicit ScriptedTicks(std::uint32_t start) : ticks(start) {}
    std::uint32_t now() const override { return ticks; }
    std::uint32_t ticks;
};

class Script {
public:
    Script(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool done() const { return m_pos >= m_size; }
    std::uint8_t byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    std::string_view bytes(std::size_t n) {
        n = std::min(n, m_size - m_pos);
        const std::string_view taken(reinterpret_cast<const char*>(m_data + m_pos), n);
        m_pos += n;
        return taken;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

// What should wait in the former, and since when its allowance runs.
struct Model {
    std::string waiting;
    std::uint32_t start = 0;

    std::uint64_t allowanceUs() const {
        return std::uint64_t{waiting.size()} * settings::RTOCharDelayTime +
               std::uint64_t{settings::RTOExtraDelayTime} * 1000u;
    }
};

// Enough to fill several clusters, small enough for many runs a second.
constexpr std::size_t MaxReceivedPerScript = 16 * 1024;

class Run {
public:
    explicit Run(std::uint32_t startTicks)
        : m_ticks(startTicks), m_model{{}, startTicks}, m_former(m_ticks) {}

    void pass(std::string_view bytes, std::uint32_t errors, bool readRequest) {
        std::size_t arrived = 0;
        for (const char c : bytes)
            if (c != '\0') {
                m_model.waiting.push_back(c);
                ++arrived;
            }
        m_former.receive(bytes);
        require(m_former.waiting() == m_model.waiting.size(),
                "NULs are dropped and every other character waits");

        const std::uint32_t now = m_ticks.ticks;
        bool expectDue = false;
        if (m_model.waiting.empty()) {
            m_model.start = now; // nothing waiting restarts the allowance
        } else {
            const std::uint64_t elapsedUs =
                std::uint64_t{kt::ports::ticksSince(m_model.start, now)} * 1000u;
            expectDue = readRequest || m_model.waiting.size() >= settings::ClusterSize ||
                        elapsedUs > m_model.allowanceUs() ||
                        (errors & kt::ports::line_error::Any) != 0;
        }
        require(m_former.due(errors, readRequest) == expectDue,
                "a cluster is due exactly when a cause of the rule holds");
        if (!expectDue)
            return;

        const kt::ports::Cluster cluster = m_former.handOver(errors);
        require(cluster.text == m_model.waiting, "a cluster holds what was received, in order");
        require(cluster.text.find('\0') == std::string::npos, "a cluster never holds a NUL");
        require(!cluster.text.empty(), "a pass never hands over an empty cluster");
        // What waited before this pass was below the cluster size, or an
        // earlier pass would have handed it over.
        require(cluster.text.size() < settings::ClusterSize + arrived,
                "a cluster exceeds the cluster size by no more than its last read");
        require(cluster.error == errors, "the error code carries exactly the pass's flags");
        require(m_former.waiting() == 0, "nothing waits after a hand-over");
        m_model.waiting.clear();
        m_model.start = now;
    }

    void clear() {
        m_former.discardWaiting();
        m_model.waiting.clear();
    }

    void advance(std::uint32_t ms) { m_ticks.ticks += ms; }

    // The receive thread sleeps for nextPassWithinMs(): a due cluster must
    // not wait longer than the rule allows.
    void checkSleepAdvice() const {
        const auto untilDue = m_former.msUntilAllowanceRunsOut();
        const auto interval = static_cast<std::uint32_t>(settings::PassInterval.count());
        const std::uint32_t sleep = m_former.nextPassWithinMs();
        require(sleep >= 1 && sleep <= interval, "a sleep lasts 1 ms up to the pass interval");
        require(untilDue.has_value() == !m_model.waiting.empty(),
                "an allowance runs exactly while characters wait");
        if (!untilDue)
            return;
        const std::uint64_t elapsed = kt::ports::ticksSince(m_model.start, m_ticks.ticks);
        const auto exceededAfter = [&](std::uint64_t ms) {
            return (elapsed + ms) * 1000u > m_model.allowanceUs();
        };
        require(exceededAfter(*untilDue), "the allowance has run out after the time given");
        require(*untilDue == 0 || !exceededAfter(*untilDue - 1),
                "the allowance has not run out a millisecond earlier");
        require(sleep <= std::max<std::uint32_t>(*untilDue, 1),
                "the sleep ends no later than the allowance");
    }

private:
    ScriptedTicks m_ticks;
    Model m_model;
    kt::ports::serial::ClusterFormer m_former; // after the clock: it reads its start time
};

std::uint32_t littleEndian32(Script& script) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= std::uint32_t{script.byte()} << (8 * i);
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Script script(data, size);
    Run run(littleEndian32(script));
    std::size_t received = 0;
    while (!script.done() && received <= MaxReceivedPerScript) {
        switch (script.byte() % 5) {
        case 0:
            run.advance(script.byte());
            break;
        case 1:
            run.advance(littleEndian32(script));
            break;
        case 2: {
            const std::size_t n = script.byte();
            const std::uint32_t errors = script.byte();
            const bool readRequest = (script.byte() & 1) != 0;
            const std::string_view bytes = script.bytes(n);
            received += bytes.size();
            run.pass(bytes, errors, readRequest);
            break;
        }
        case 3: {
            const char c = static_cast<char>(script.byte());
            const std::size_t high = script.byte();
            const std::size_t count = (high * 256 + script.byte()) & 0x1FFF;
            const std::uint32_t errors = script.byte();
            received += count;
            run.pass(std::string(count, c), errors, false);
            break;
        }
        default:
            run.clear();
            break;
        }
        run.checkSleepAdvice();
    }
    return 0;
}
