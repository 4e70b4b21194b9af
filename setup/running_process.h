#pragma once

#include "setup/system_roots.h"

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kt::setup {

/// A running process found by its name.
struct RunningProcess {
    pid_t pid = 0;
    /// Its command line, when /proc/PID/cmdline could be read (another
    /// user's may be hidden).
    std::optional<std::vector<std::string>> arguments;
};

/// The processes under `roots.proc` whose name (/proc/PID/comm) is `name`,
/// by process id.
std::vector<RunningProcess> processesNamed(const SystemRoots& roots, std::string_view name);

/// The value of `--option=VALUE` or `--option VALUE` in `arguments`, if given.
std::optional<std::string> optionValue(const std::vector<std::string>& arguments,
                                       std::string_view option);

} // namespace kt::setup
