#pragma once

#include "production/program_job.h"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace kt::cli {

/// What a job gave a subcommand's options, for the messages and the log line.
class AppliedJob {
public:
    /// The log line's "job": name, sha256, file, and the options the command line overrode.
    nlohmann::json record() const;

    /// `error` with each line that names an option the job set prefixed by
    /// the job's FILE:LINE:COLUMN and key, so the engineer finds the value.
    std::string locate(const std::string& error) const;

    const production::ProgramJob& job() const { return m_job; }
    const std::vector<std::string>& overridden() const { return m_overridden; }

private:
    friend std::optional<AppliedJob> ApplyJob(CLI::App& sub, production::ProgramJob job,
                                              std::string& error);

    production::ProgramJob m_job;
    std::string m_absoluteFile;
    std::vector<std::string> m_overridden;          ///< options given on the command line too
    std::map<std::string, std::string> m_fromJob;   ///< option -> "FILE:L:C: key"
};

/// Sets every option of `sub` that the command line left unset to the job's
/// value, through the option's own checks and conversions, exactly as if it
/// had been typed; options given on the command line win. Then checks the
/// options' exclusions over both sources.
/// @return what was applied, or nothing with the located reason in `error`.
std::optional<AppliedJob> ApplyJob(CLI::App& sub, production::ProgramJob job, std::string& error);

} // namespace kt::cli
