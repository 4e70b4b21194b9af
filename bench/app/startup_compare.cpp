// Runs `startup_probe bare`, `label` and `demo` several times each and
// prints the median wall time to the painted window and the peak memory.
// Usage: startup_compare PATH/TO/startup_probe [runs]

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct Run {
    double ms;
    long maxRssKiB;
};

Run runOnce(const char* probe, const char* mode) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execl(probe, probe, mode, static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s %s failed\n", probe, mode);
        std::exit(1);
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return {ms, usage.ru_maxrss};
}

Run median(const char* probe, const char* mode, int runs) {
    std::vector<double> ms;
    std::vector<long> rss;
    for (int i = 0; i < runs; ++i) {
        const auto r = runOnce(probe, mode);
        ms.push_back(r.ms);
        rss.push_back(r.maxRssKiB);
    }
    std::sort(ms.begin(), ms.end());
    std::sort(rss.begin(), rss.end());
    return {ms[ms.size() / 2], rss[rss.size() / 2]};
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: startup_compare PATH/TO/startup_probe [runs]\n");
        return 2;
    }
    const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    runOnce(argv[1], "bare"); // warm the file cache
    const auto bare = median(argv[1], "bare", runs);
    const auto label = median(argv[1], "label", runs);
    const auto demo = median(argv[1], "demo", runs);
    std::printf("median of %d runs      start-up to painted window   peak memory\n", runs);
    std::printf("bare Qt Widgets window  %8.1f ms                 %6.1f MiB\n", bare.ms,
                static_cast<double>(bare.maxRssKiB) / 1024.0);
    std::printf("bare window, one label  %8.1f ms                 %6.1f MiB\n", label.ms,
                static_cast<double>(label.maxRssKiB) / 1024.0);
    std::printf("demo mode               %8.1f ms                 %6.1f MiB\n", demo.ms,
                static_cast<double>(demo.maxRssKiB) / 1024.0);
    std::printf("demo / bare             %8.2f x                  %6.2f x\n", demo.ms / bare.ms,
                static_cast<double>(demo.maxRssKiB) / static_cast<double>(bare.maxRssKiB));
    std::printf("demo / one label        %8.2f x                  %6.2f x\n", demo.ms / label.ms,
                static_cast<double>(demo.maxRssKiB) / static_cast<double>(label.maxRssKiB));
    return 0;
}
