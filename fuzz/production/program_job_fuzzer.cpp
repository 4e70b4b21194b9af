// Job files are written by people, with any editor: whatever the bytes, the
// loader answers with a job or with placed reasons, and never lets a key
// through that names no option.
#include "production/program_job.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string path = "/jobs/fuzz.toml";
    std::string error;
    const auto job = kt::production::ParseProgramJob(bytes, path, error);
    if (!job) {
        // Every problem is placed in the file.
        std::size_t start = 0;
        do {
            if (error.compare(start, path.size() + 1, path + ":") != 0)
                std::abort();
            start = error.find('\n', start);
            start = start == std::string::npos ? start : start + 1;
        } while (start != std::string::npos);
        return 0;
    }
    if (job->name.empty() || job->sha256.size() != 64)
        std::abort();
    const auto rules = kt::production::JobKeyRules();
    for (const auto& setting : job->settings) {
        const bool known = std::any_of(rules.begin(), rules.end(), [&](const auto& rule) {
            return rule.option == setting.option &&
                   setting.key == std::string(rule.table) + "." + std::string(rule.key);
        });
        if (!known || setting.place.rfind(path + ":", 0) != 0)
            std::abort();
        // A file name never carries a control character (a NUL would name another file).
        if (setting.option == "--log" || setting.option == "--trace" ||
            setting.option == "--id-sys-counter")
            for (const auto& value : setting.values)
                for (const char c : value)
                    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                        std::abort();
    }
    return 0;
}
