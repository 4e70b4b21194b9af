#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kt::production {

/// How a job key's value is written in the file.
enum class JobValueKind {
    Text,         ///< a quoted text
    Path,         ///< a quoted file name; a relative one is taken from the job file's folder
    TextOrNumber, ///< a quoted text or a whole number (a field, the port address)
    Number,       ///< a whole number
    Switch,       ///< true or false
    Signs,        ///< a table of tariff1..tariff4 and total, each true ("+") or false ("-")
};

/// One key of a job file and the option of `kt7301 program` it sets.
struct JobKeyRule {
    std::string_view table; ///< "fields", "ports", "production" or "output"
    std::string_view key;
    std::string_view option; ///< e.g. "--id-sys-counter"
    JobValueKind kind;
};

/// Every key a job may hold besides the top-level `name` and `description`.
std::span<const JobKeyRule> JobKeyRules();

/// One key of a job, as the option it stands for.
struct JobSetting {
    std::string key;    ///< as written, e.g. "production.count"
    std::string option; ///< e.g. "--count"
    /// What the option is given. Empty: the job leaves the option at its
    /// default (a switch set to false, every sign on).
    std::vector<std::string> values;
    std::string place; ///< "FILE:LINE:COLUMN" of the value, for messages
};

/// A job file: the options of a run prepared and checked by the engineer.
struct ProgramJob {
    std::string file; ///< as given
    std::string name;
    std::string description;
    std::string sha256; ///< of the file's bytes, exactly as read
    std::vector<JobSetting> settings;
};

/// Largest job file read: a job is a page of text, never megabytes.
inline constexpr std::size_t kMaxJobFileBytes = 1 << 20;

/// Deepest nesting a job may have: open arrays and inline tables and the
/// parts of a dotted key or table header, counted together (a job needs 3).
inline constexpr std::size_t kMaxJobNesting = 32;

/// Reads and checks a job file. Unknown keys, values of the wrong type, a
/// missing or bad `name` are errors, never ignored. Only the file's form is
/// checked here; what the values mean is checked by the options they set.
/// A file nested deeper than kMaxJobNesting is refused before it is parsed;
/// a path with a control character (NUL included) is refused.
/// @return the job, or nothing with one "FILE:LINE:COLUMN: reason" line per
///         problem (in the file's order) in `error`.
std::optional<ProgramJob> LoadProgramJob(const std::string& path, std::string& error);

/// As LoadProgramJob, from the file's bytes; `path` names the file in the
/// messages and anchors relative paths.
std::optional<ProgramJob> ParseProgramJob(std::string_view bytes, const std::string& path,
                                          std::string& error);

} // namespace kt::production
