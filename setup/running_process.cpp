/*
 * Finds processes by name under a proc folder and reads options from their command lines.
 * processesNamed matches on comm first and reads cmdline only for a match; optionValue then
 * searches an argument list of the kind stored there.
 */
#include "setup/running_process.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace kt::setup {

namespace fs = std::filesystem;

std::vector<RunningProcess> processesNamed(const SystemRoots& roots, std::string_view name) {
    std::vector<RunningProcess> found;
    std::error_code ec;
    // With `ec` passed, a folder that cannot be opened gives an empty loop, so the result is an
    // empty list.
    for (const auto& process : fs::directory_iterator(roots.proc, ec)) {
        const std::string id = process.path().filename().string();
        if (id.empty() || !std::all_of(id.begin(), id.end(), ::isdigit))
            continue;
        std::ifstream comm(process.path() / "comm");
        std::string command;
        // A process that ended since the listing has no comm to read and is skipped. Linux cuts
        // comm to 15 characters, so a longer `name` matches nothing.
        if (!std::getline(comm, command) || command != name)
            continue;
        RunningProcess running;
        running.pid = static_cast<pid_t>(std::stol(id));
        std::ifstream cmdline(process.path() / "cmdline");
        const std::string text{std::istreambuf_iterator<char>(cmdline),
                               std::istreambuf_iterator<char>()};
        // An empty cmdline leaves `arguments` unset, so callers can tell "unknown" from a list.
        if (!text.empty()) {
            // NUL-separated, with a NUL after the last argument.
            std::vector<std::string> arguments;
            for (std::size_t start = 0; start < text.size();) {
                // The clamp to the size handles a last argument without its NUL: "a\0b" ends at 1,
                // then at 3.
                const auto end = std::min(text.find('\0', start), text.size());
                arguments.push_back(text.substr(start, end - start));
                start = end + 1;
            }
            running.arguments = std::move(arguments);
        }
        found.push_back(std::move(running));
    }
    std::sort(found.begin(), found.end(),
              [](const RunningProcess& a, const RunningProcess& b) { return a.pid < b.pid; });
    return found;
}

std::optional<std::string> optionValue(const std::vector<std::string>& arguments,
                                       std::string_view option) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // The first match wins. An option that comes last with no value is passed over.
        if (argument == option && i + 1 < arguments.size())
            return arguments[i + 1];
        if (argument.size() > option.size() && argument.compare(0, option.size(), option) == 0 &&
            argument[option.size()] == '=')
            return argument.substr(option.size() + 1);
    }
    return std::nullopt;
}

} // namespace kt::setup
