// The kt7301 program's own costs, measured from outside as a script sees them:
//   1. `program` in demo mode: wall time against the sum of its designed waits
//      (the Write's 3 x 1 ms, the settle time, the Read's waits up to the cycle
//      that took the string; kt7301 reports that sum as "waits_ms");
//   2. start-up time and peak memory of `kt7301 --help` and `kt7301 write
//      --simulate` next to `kt7301-demo --help`, all with no display.
// Usage: cli_bench PATH/TO/kt7301 PATH/TO/kt7301-demo [runs]

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Run {
    double ms = 0;
    long maxRssKiB = 0;
    std::string out;
};

Run runOnce(const std::vector<std::string>& args) {
    char outPath[] = "/tmp/kt7301_bench_XXXXXX";
    const int outFd = mkstemp(outPath);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("QT_QPA_PLATFORM");
        dup2(outFd, 1);
        const int devNull = open("/dev/null", O_WRONLY);
        dup2(devNull, 2);
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s %s failed\n", args[0].c_str(), args[1].c_str());
        std::exit(1);
    }
    Run run;
    run.ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    run.maxRssKiB = usage.ru_maxrss;
    lseek(outFd, 0, SEEK_SET);
    char buffer[4096];
    for (ssize_t n; (n = read(outFd, buffer, sizeof buffer)) > 0;)
        run.out.append(buffer, static_cast<std::size_t>(n));
    close(outFd);
    unlink(outPath);
    return run;
}

template <typename T> T median(std::vector<T> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void startup(const char* name, const std::vector<std::string>& args, int runs) {
    runOnce(args); // warm the file cache
    std::vector<double> ms;
    std::vector<long> rss;
    for (int i = 0; i < runs; ++i) {
        const auto r = runOnce(args);
        ms.push_back(r.ms);
        rss.push_back(r.maxRssKiB);
    }
    std::printf("%-28s %8.1f ms   %6.1f MiB\n", name, median(ms),
                static_cast<double>(median(rss)) / 1024.0);
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: cli_bench PATH/TO/kt7301 PATH/TO/kt7301-demo [runs]\n");
        return 2;
    }
    const std::string cli = argv[1], demo = argv[2];
    const int runs = argc > 3 ? std::atoi(argv[3]) : 7;

    std::printf("program in demo mode (settle 1000 ms), %d runs\n", runs);
    std::printf("  run   wall ms  in-process ms  designed waits ms  overhead (wall - waits) ms\n");
    std::vector<double> overheads, inProcess;
    for (int i = 0; i < runs; ++i) {
        const auto r = runOnce({cli, "program", "--simulate", "--json"});
        const auto result = nlohmann::json::parse(r.out);
        const double waits = result.at("waits_ms").get<double>();
        const double duration = result.at("duration_ms").get<double>();
        overheads.push_back(r.ms - waits);
        inProcess.push_back(duration - waits);
        std::printf("  %3d  %8.1f  %13.0f  %17.0f  %26.1f\n", i + 1, r.ms, duration, waits,
                    r.ms - waits);
    }
    std::printf("  median overhead: %.1f ms whole process, %.1f ms inside the program; "
                "largest %.1f ms\n\n",
                median(overheads), median(inProcess),
                *std::max_element(overheads.begin(), overheads.end()));

    std::printf("start-up without a display, median of %d    time      peak memory\n", runs);
    startup("kt7301 --help", {cli, "--help"}, runs);
    startup("kt7301 write --simulate", {cli, "write", "--simulate"}, runs);
    startup("kt7301-demo --help", {demo, "--help"}, runs);
    return 0;
}
