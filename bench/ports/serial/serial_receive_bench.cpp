// Receive thread of the serial line on a pseudo-terminal, in real time:
//  - CPU time of the receive thread over 10 s open and idle, and over 10 s
//    receiving a 75-character string every second (target: < 0.5 % of a core);
//  - delay from the last character of a 75-character string, sent at the
//    meter's pace, to the cluster being in the queue: median of 20 runs
//    (must lie between 0.2 and 0.35 s).
// Exit status 1 when a figure misses its target.

#include "ports/serial/posix_serial_device.h"
#include "ports/serial/threaded_serial_line.h"

#include "serial_test_support.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double percentOfCore(std::chrono::nanoseconds cpu, Clock::duration wall) {
    return 100.0 * static_cast<double>(cpu.count()) /
           static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(wall).count());
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

} // namespace

int main() {
    using namespace kt;
    test::PtyPair pty;
    test::UiQueue ui;
    kt::ports::SteadyTickSource ticks;
    kt::ports::serial::ThreadedSerialLine line(
        std::make_unique<kt::ports::serial::PosixSerialDriver>(), ticks, ui.dispatcher());
    line.setCommPort(pty.slavePath());
    line.setActive(true);
    if (!line.Active()) {
        std::fprintf(stderr, "cannot open %s: %s\n", pty.slavePath().c_str(),
                     line.lastFailure().c_str());
        return 2;
    }
    const std::string text = test::meterLikeString();
    bool ok = true;

    // 1. Idle.
    {
        const auto cpu0 = test::threadCpuTime(line.receiveThreadHandle());
        const auto t0 = Clock::now();
        ui.pumpFor(10s);
        const auto wall = Clock::now() - t0;
        const auto cpu = test::threadCpuTime(line.receiveThreadHandle()) - cpu0;
        const double pct = percentOfCore(cpu, wall);
        std::printf(
            "idle, open:       receive thread CPU %.2f ms in %.2f s = %.4f %% of one core\n",
            ms(cpu), ms(wall) / 1000.0, pct);
        ok = ok && pct < 0.5;
    }

    // 2. Receiving one string a second.
    {
        int clusters = 0;
        int good = 0;
        const auto cpu0 = test::threadCpuTime(line.receiveThreadHandle());
        const auto t0 = Clock::now();
        std::thread writer([&] {
            for (int i = 0; i < 10; ++i) {
                std::this_thread::sleep_until(t0 + std::chrono::seconds(i));
                pty.writePaced(text);
            }
        });
        ui.pumpUntil(
            [&] {
                while (line.PendingClusterSize() >= 0) {
                    ++clusters;
                    good +=
                        line.PendingClusterSize() == 75 && line.PendingClusterError() == 0 ? 1 : 0;
                    line.TakePendingCluster();
                }
                return Clock::now() - t0 >= 10s;
            },
            10s);
        const auto wall = Clock::now() - t0;
        const auto cpu = test::threadCpuTime(line.receiveThreadHandle()) - cpu0;
        writer.join();
        const double pct = percentOfCore(cpu, wall);
        std::printf("receiving 75/s:   receive thread CPU %.2f ms in %.2f s = %.4f %% of one core "
                    "(%d clusters, %d of 75 characters with code 0)\n",
                    ms(cpu), ms(wall) / 1000.0, pct, clusters, good);
        ok = ok && pct < 0.5;
        ui.pumpFor(1s);
        while (line.PendingClusterSize() >= 0)
            line.TakePendingCluster();
    }

    // 3. Latency from the last character to the cluster in the queue.
    {
        std::vector<double> latencies;
        for (int run = 0; run < 20; ++run) {
            // Land the string at different points between two idle passes.
            std::this_thread::sleep_for(std::chrono::milliseconds(150 + (run * 37) % 75));
            Clock::time_point lastChar{};
            std::thread writer([&] { lastChar = pty.writePaced(text); });
            std::size_t size = 0;
            Clock::time_point queued{};
            ui.pumpUntil(
                [&] {
                    if (line.PendingClusterSize() < 0)
                        return false;
                    queued = Clock::now();
                    size = line.TakePendingCluster().size();
                    return true;
                },
                5s);
            writer.join();
            if (size != text.size()) {
                std::printf("run %d: got a cluster of %zu characters\n", run, size);
                ok = false;
                continue;
            }
            latencies.push_back(ms(queued - lastChar));
        }
        std::sort(latencies.begin(), latencies.end());
        if (latencies.empty()) {
            std::printf("latency: no complete run\n");
            return 1;
        }
        const double median =
            latencies.size() % 2 != 0
                ? latencies[latencies.size() / 2]
                : (latencies[latencies.size() / 2 - 1] + latencies[latencies.size() / 2]) / 2;
        std::printf(
            "last character -> cluster in queue, %zu runs: median %.1f ms (min %.1f, max %.1f)\n",
            latencies.size(), median, latencies.front(), latencies.back());
        ok = ok && median >= 200.0 && median <= 350.0;
    }

    std::printf("%s\n", ok ? "all figures within target" : "A FIGURE MISSES ITS TARGET");
    return ok ? 0 : 1;
}
