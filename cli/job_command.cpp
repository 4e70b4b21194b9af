// kt7301 job check FILE: a job file checked at the engineer's desk.

#include "cli/exit_codes.h"
#include "cli/program_command.h"
#include "cli/subcommand.h"
#include "production/program_job.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>

namespace kt::cli {

namespace {

std::string keyTable() {
    std::string text = "Keys of a job file and the options of \"kt7301 program\" they set:\n"
                       "  name = \"...\"  (required; in every record), description = \"...\"\n";
    std::string_view table;
    for (const auto& rule : production::JobKeyRules()) {
        if (rule.table != table) {
            table = rule.table;
            text += "  [" + std::string(table) + "]\n";
        }
        text += "    " + std::string(rule.key) + std::string(14 - rule.key.size(), ' ') +
                std::string(rule.option) + "\n";
    }
    return text;
}

} // namespace

Run declareJob(CLI::App& sub) {
    auto file = std::make_shared<std::string>();
    auto chosen = std::make_shared<Run>();
    sub.require_subcommand(1);
    auto* check = sub.add_subcommand(
        "check", "Check a job file without touching any board, port, file or database");
    check->add_option("FILE", *file, "The job (TOML)")->required();
    check->footer(keyTable());
    check->callback([=] { *chosen = [=] { return CheckProgramJob(*file, std::cout); }; });
    return [chosen] { return *chosen ? (*chosen)() : int{ExitUsage}; };
}

} // namespace kt::cli
