// decode-trace's peak memory against the size of the trace: the program reads
// a trace as a stream, so its peak should not grow with the file. Writes
// traces of three sizes with the trace writer, runs the real kt7301 on each
// and reports the peak resident memory the kernel measured (ru_maxrss).
//
// Usage: decode_trace_memory_bench [PATH/TO/kt7301 [DIR]]
//   (default: the kt7301 built beside it, and the temporary folder)

#include "ports/tick_source.h"
#include "programming/bus_sequence.h"
#include "programming/field_values.h"
#include "trace/vcd_trace.h"
#include "support/trace_fixtures.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using NullPort = kt::test::NullPort;
using ManualTicks = kt::test::SettableTicks;

/// A trace of `writes` Writes of the default image, about 1 MB each.
bool writeTrace(const fs::path& path, int writes) {
    NullPort port;
    ManualTicks ticks;
    kt::trace::TracingPortAccess trace(port, ticks, path.string());
    const auto image = kt::programming::RegisterImageFor({});
    for (int k = 0; k < writes && trace.traceError().empty(); ++k) {
        trace.writeWord(888, kt::programming::bus_level::Rest);
        trace.writeWord(888, kt::programming::bus_level::Enabled);
        ticks.ticks += 1;
        kt::programming::ClockOutImage(image, trace, 888);
        ticks.ticks += 1;
        trace.writeWord(888, kt::programming::bus_level::Rest);
        trace.endOfOperation();
        ticks.ticks += 1000;
    }
    return trace.traceError().empty();
}

struct Run {
    int status = -1;
    long maxRssKiB = 0;
    double seconds = 0;
};

Run decode(const std::string& kt7301, const fs::path& trace) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int devNull = ::open("/dev/null", O_WRONLY);
        ::dup2(devNull, 1);
        ::dup2(devNull, 2);
        ::execl(kt7301.c_str(), kt7301.c_str(), "decode-trace", "--json", trace.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    Run run;
    rusage usage{};
    int status = 0;
    ::wait4(pid, &status, 0, &usage);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.maxRssKiB = usage.ru_maxrss;
    run.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return run;
}

} // namespace

int main(int argc, char* argv[]) {
    const std::string kt7301 = argc > 1 ? argv[1] : KT7301_PATH;
    const fs::path dir = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
    const fs::path trace = dir / ("kt_decode_memory_" + std::to_string(::getpid()) + ".vcd");

    std::printf("%-10s %-12s %-16s %-10s\n", "trace MB", "Writes", "peak RSS MiB", "seconds");
    std::vector<long> peaks;
    for (const int writes : {10, 50, 250}) {
        if (!writeTrace(trace, writes)) {
            std::fprintf(stderr, "cannot write %s\n", trace.c_str());
            return 1;
        }
        const double megabytes = static_cast<double>(fs::file_size(trace)) / 1e6;
        const Run run = decode(kt7301, trace);
        fs::remove(trace);
        if (run.status != 0) {
            std::fprintf(stderr, "decode-trace exited with %d\n", run.status);
            return 1;
        }
        std::printf("%-10.1f %-12d %-16.1f %-10.2f\n", megabytes, writes,
                    static_cast<double>(run.maxRssKiB) / 1024.0, run.seconds);
        peaks.push_back(run.maxRssKiB);
    }
    const auto [low, high] = std::minmax_element(peaks.begin(), peaks.end());
    const double growth = static_cast<double>(*high) / static_cast<double>(*low);
    std::printf("peak largest/smallest: %.2f (%s)\n", growth,
                growth < 1.25 ? "flat" : "grows with the trace");
    return growth < 1.25 ? 0 : 1;
}
