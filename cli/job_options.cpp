#include "cli/job_options.h"

#include <CLI/CLI.hpp>

#include <filesystem>
#include <sstream>

namespace kt::cli {

namespace {

// "--name" of an option, as the messages name it.
std::string longName(const CLI::Option& option) {
    return option.get_name(false, true);
}

} // namespace

nlohmann::json AppliedJob::record() const {
    return {{"name", m_job.name},
            {"sha256", m_job.sha256},
            {"file", m_absoluteFile},
            {"overridden", m_overridden}};
}

std::string AppliedJob::locate(const std::string& error) const {
    std::istringstream lines(error);
    std::string out;
    std::string line;
    while (std::getline(lines, line)) {
        std::string located = line;
        // The first option in the line that the job set is the one to show.
        for (std::size_t at = line.find("--"); at != std::string::npos;
             at = line.find("--", at + 2)) {
            std::size_t end = at + 2;
            while (end < line.size() && (std::isalnum(static_cast<unsigned char>(line[end])) ||
                                         line[end] == '-'))
                ++end;
            const auto source = m_fromJob.find(line.substr(at, end - at));
            if (source != m_fromJob.end()) {
                located = source->second + ": " + line;
                break;
            }
        }
        out += (out.empty() ? "" : "\n") + located;
    }
    return out;
}

std::optional<AppliedJob> ApplyJob(CLI::App& sub, production::ProgramJob job, std::string& error) {
    AppliedJob applied;
    for (const auto& setting : job.settings) {
        CLI::Option* option = sub.get_option_no_throw(setting.option);
        if (!option) {
            error = setting.place + ": " + setting.key + ": " + setting.option +
                    " is not an option of \"kt7301 " + sub.get_name() + "\"";
            return std::nullopt;
        }
        if (option->count() > 0) {
            applied.m_overridden.push_back(setting.option);
            continue;
        }
        applied.m_fromJob[setting.option] = setting.place + ": " + setting.key;
        if (setting.values.empty())
            continue;
        try {
            option->add_result(setting.values);
            option->run_callback();
        } catch (const CLI::Error& e) {
            error = setting.place + ": " + setting.key + ": " + e.what();
            return std::nullopt;
        }
    }
    // Exclusions the parser checks among typed options, over both sources now.
    // (Requirements are left to the subcommand's own checks: a typed option may
    // need one the job gives, which the parser cannot know.)
    const auto origin = [&](const CLI::Option* option) {
        const auto source = applied.m_fromJob.find(longName(*option));
        return source != applied.m_fromJob.end() ? source->second : std::string("command line");
    };
    for (const CLI::Option* option : sub.get_options()) {
        if (option->count() == 0)
            continue;
        for (const CLI::Option* other : option->get_excludes()) {
            if (other->count() > 0) {
                error = origin(option) + ": " + longName(*option) + " cannot be used with " +
                        longName(*other) + " (" + origin(other) + ")";
                return std::nullopt;
            }
        }
    }
    applied.m_absoluteFile = std::filesystem::absolute(job.file).lexically_normal().string();
    applied.m_job = std::move(job);
    return applied;
}

} // namespace kt::cli
