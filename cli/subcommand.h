#pragma once

#include <functional>
#include <string_view>

namespace CLI {
class App;
}

namespace kt::cli {

/// Runs a subcommand once the command line has been parsed; returns the exit code.
using Run = std::function<int()>;

/// Declares a subcommand's options on `sub` and returns what runs it.
using Declare = Run (*)(CLI::App& sub);

struct Subcommand {
    std::string_view name;
    std::string_view summary;
    Declare declare;
};

Run declareWrite(CLI::App& sub);
Run declareRead(CLI::App& sub);
Run declareProgram(CLI::App& sub);
Run declareDecodeTrace(CLI::App& sub);
Run declareDb(CLI::App& sub);
Run declareSelftest(CLI::App& sub);
Run declareJob(CLI::App& sub);
Run declarePorts(CLI::App& sub);
Run declareDoctor(CLI::App& sub);

} // namespace kt::cli
