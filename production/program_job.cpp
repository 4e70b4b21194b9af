// Job files: TOML (toml++). Each key stands for one option of `kt7301
// program`; the loader checks the file's form and hands the values on as the
// option texts, so that the command line's own parser and checks judge them.

#include "production/program_job.h"

#include "ports/unique_fd.h"
#include "production/file_writes.h"
#include "production/label_text.h"
#include "production/sha256.h"

#include <toml++/toml.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <tuple>

namespace kt::production {

namespace {

namespace fs = std::filesystem;
using K = JobValueKind;

constexpr std::array Rules{
    JobKeyRule{"fields", "tariff1", "--tariff1", K::TextOrNumber},
    JobKeyRule{"fields", "tariff2", "--tariff2", K::TextOrNumber},
    JobKeyRule{"fields", "tariff3", "--tariff3", K::TextOrNumber},
    JobKeyRule{"fields", "tariff4", "--tariff4", K::TextOrNumber},
    JobKeyRule{"fields", "total", "--total", K::TextOrNumber},
    JobKeyRule{"fields", "id_man", "--id-man", K::TextOrNumber},
    JobKeyRule{"fields", "id_sys", "--id-sys", K::TextOrNumber},
    JobKeyRule{"fields", "slope", "--slope", K::TextOrNumber},
    JobKeyRule{"fields", "signs", "--no-sign", K::Signs},
    JobKeyRule{"fields", "direction", "--direction", K::Text},
    JobKeyRule{"ports", "bus", "--bus", K::Text},
    JobKeyRule{"ports", "port", "--port", K::TextOrNumber},
    JobKeyRule{"ports", "serial", "--serial", K::Text},
    JobKeyRule{"ports", "optical", "--optical", K::Switch},
    JobKeyRule{"ports", "simulate", "--simulate", K::Switch},
    JobKeyRule{"ports", "sim_fault", "--sim-fault", K::Text},
    JobKeyRule{"production", "settle", "--settle", K::Number},
    JobKeyRule{"production", "count", "--count", K::Number},
    JobKeyRule{"production", "no_wait", "--no-wait", K::Switch},
    JobKeyRule{"production", "keep_going", "--keep-going", K::Switch},
    JobKeyRule{"production", "counter", "--id-sys-counter", K::Path},
    JobKeyRule{"production", "step", "--id-sys-step", K::Number},
    JobKeyRule{"production", "db", "--db", K::Text},
    JobKeyRule{"production", "station", "--station", K::Text},
    JobKeyRule{"production", "db_lease", "--db-lease", K::Number},
    JobKeyRule{"production", "log", "--log", K::Path},
    JobKeyRule{"production", "scan", "--scan", K::Switch},
    JobKeyRule{"production", "reprogram", "--reprogram", K::Switch},
    JobKeyRule{"output", "json", "--json", K::Switch},
    JobKeyRule{"output", "trace", "--trace", K::Path},
    JobKeyRule{"output", "trace_vectors", "--trace-vectors", K::Switch},
};

constexpr std::array<std::string_view, 5> SignFields{"tariff1", "tariff2", "tariff3", "tariff4",
                                                     "total"};

// A text for a one-line message: control characters written as escapes, so
// that a stray one in the file neither breaks the line nor reaches the terminal.
std::string printable(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\r')
            out += "\\r";
        else if (byte < 0x20 || byte == 0x7F) {
            static constexpr char Hex[] = "0123456789abcdef";
            out += "\\x";
            out += Hex[byte >> 4];
            out += Hex[byte & 0xFu];
        } else
            out += c;
    }
    return out;
}

// A control character in a file name: a NUL would cut the name short at the
// system call, so another file would be used; the others are no file name an
// engineer means.
std::optional<std::string> controlCharacterIn(std::string_view path) {
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            return printable(std::string_view(&c, 1));
    }
    return std::nullopt;
}

std::string_view typeName(const toml::node& node) {
    switch (node.type()) {
    case toml::node_type::string: return "a text";
    case toml::node_type::integer: return "a whole number";
    case toml::node_type::floating_point: return "a number with a fraction";
    case toml::node_type::boolean: return "true or false";
    case toml::node_type::date:
    case toml::node_type::time:
    case toml::node_type::date_time: return "a date or time";
    case toml::node_type::array: return "an array";
    case toml::node_type::table: return "a table";
    default: return "nothing";
    }
}

std::string_view expected(JobValueKind kind) {
    switch (kind) {
    case K::Text:
    case K::Path: return "a text in quotes";
    case K::TextOrNumber: return "a text in quotes or a whole number";
    case K::Number: return "a whole number";
    case K::Switch: return "true or false";
    case K::Signs: return "a table such as { total = false }";
    }
    return "";
}

struct Problem {
    std::uint32_t line;
    std::uint32_t column;
    std::string text;
};

class Reader {
public:
    Reader(const std::string& path, ProgramJob& job) : m_path(path), m_job(job) {}

    std::string place(const toml::source_region& where) const {
        return m_path + ":" + std::to_string(where.begin.line) + ":" +
               std::to_string(where.begin.column);
    }

    void problem(const toml::source_region& where, std::string text) {
        m_problems.push_back({where.begin.line, where.begin.column, std::move(text)});
    }

    void read(const toml::table& root) {
        bool named = false;
        for (const auto& [key, node] : root) {
            const std::string_view name = key.str();
            if (name == "name" || name == "description") {
                const auto* text = node.as_string();
                if (!text) {
                    problem(node.source(), std::string(name) + " is " +
                                               std::string(typeName(node)) +
                                               "; expected a text in quotes");
                    continue;
                }
                if (name == "description") {
                    m_job.description = text->get();
                    continue;
                }
                named = true;
                if (const auto why = LabelTextProblem(text->get()))
                    problem(node.source(), "name \"" + printable(text->get()) + "\": " + *why);
                m_job.name = text->get();
                continue;
            }
            const bool isTable = std::any_of(Rules.begin(), Rules.end(),
                                             [&](const auto& r) { return r.table == name; });
            if (!isTable) {
                problem(key.source(), "unknown key \"" + std::string(name) +
                                          "\" (expected name, description, [fields], [ports], "
                                          "[production] or [output])");
                continue;
            }
            const auto* table = node.as_table();
            if (!table) {
                problem(node.source(), std::string(name) + " is " + std::string(typeName(node)) +
                                           "; expected a table [" + std::string(name) + "]");
                continue;
            }
            readTable(name, *table);
        }
        if (!named)
            m_problems.push_back({1, 1, "no name = \"...\": every job is named in the records"});
    }

    std::optional<ProgramJob> finish(std::string& error) {
        if (m_problems.empty())
            return std::move(m_job);
        std::stable_sort(m_problems.begin(), m_problems.end(), [](const auto& a, const auto& b) {
            return std::tie(a.line, a.column) < std::tie(b.line, b.column);
        });
        error.clear();
        for (const auto& p : m_problems)
            error += (error.empty() ? "" : "\n") + m_path + ":" + std::to_string(p.line) + ":" +
                     std::to_string(p.column) + ": " + p.text;
        return std::nullopt;
    }

private:
    void readTable(std::string_view table, const toml::table& values) {
        for (const auto& [key, node] : values) {
            const std::string_view name = key.str(); // a lambda may not capture a binding
            const auto rule = std::find_if(Rules.begin(), Rules.end(), [&](const auto& r) {
                return r.table == table && r.key == name;
            });
            const std::string dotted = std::string(table) + "." + std::string(name);
            if (rule == Rules.end()) {
                std::string known;
                for (const auto& r : Rules)
                    if (r.table == table)
                        known += (known.empty() ? "" : ", ") + std::string(r.key);
                problem(key.source(), "unknown key \"" + dotted + "\" (known in [" +
                                          std::string(table) + "]: " + known + ")");
                continue;
            }
            JobSetting setting{dotted, std::string(rule->option), {}, place(node.source())};
            m_controlInPath.reset();
            if (readValue(*rule, node, setting))
                m_job.settings.push_back(std::move(setting));
            else if (m_controlInPath)
                problem(node.source(), dotted + " holds the control character " + *m_controlInPath +
                                           "; a file name is plain text (a NUL would cut it "
                                           "short and name another file)");
            else
                problem(node.source(), dotted + " is " + std::string(typeName(node)) +
                                           "; expected " + std::string(expected(rule->kind)));
        }
    }

    bool readValue(const JobKeyRule& rule, const toml::node& node, JobSetting& setting) {
        switch (rule.kind) {
        case K::Text:
            if (const auto* text = node.as_string()) {
                setting.values = {text->get()};
                return true;
            }
            return false;
        case K::Path:
            if (const auto* text = node.as_string()) {
                if (const auto bad = controlCharacterIn(text->get())) {
                    setting.values.clear();
                    m_controlInPath = *bad;
                    return false;
                }
                const fs::path value(text->get());
                // Beside the job file: a job and its counter travel together.
                setting.values = {value.empty() || value.is_absolute()
                                      ? value.string()
                                      : (fs::path(m_path).parent_path() / value)
                                            .lexically_normal()
                                            .string()};
                return true;
            }
            return false;
        case K::TextOrNumber:
            if (const auto* text = node.as_string()) {
                setting.values = {text->get()};
                return true;
            }
            [[fallthrough]];
        case K::Number:
            if (const auto* number = node.as_integer()) {
                setting.values = {std::to_string(number->get())};
                return true;
            }
            return false;
        case K::Switch:
            if (const auto* on = node.as_boolean()) {
                if (on->get())
                    setting.values = {"true"};
                return true;
            }
            return false;
        case K::Signs:
            if (const auto* signs = node.as_table()) {
                readSigns(*signs, setting);
                return true;
            }
            return false;
        }
        return false;
    }

    void readSigns(const toml::table& signs, JobSetting& setting) {
        for (const auto& [key, node] : signs) {
            if (std::find(SignFields.begin(), SignFields.end(), key.str()) == SignFields.end()) {
                problem(key.source(), "unknown key \"fields.signs." + std::string(key.str()) +
                                          "\" (known: tariff1, tariff2, tariff3, tariff4, total)");
                continue;
            }
            const auto* on = node.as_boolean();
            if (!on) {
                problem(node.source(), "fields.signs." + std::string(key.str()) + " is " +
                                           std::string(typeName(node)) +
                                           "; expected true (\"+\") or false (\"-\")");
                continue;
            }
            if (!on->get())
                setting.values.emplace_back(key.str());
        }
    }

    const std::string& m_path;
    ProgramJob& m_job;
    std::vector<Problem> m_problems;
    std::optional<std::string> m_controlInPath; // why the last path was refused
};

// Where the job nests deeper than kMaxJobNesting, counting open arrays and
// inline tables and the parts of a dotted key or [table.header] together:
// toml++ caps the first two but follows dotted keys by recursion, and 40,000
// parts overflow the stack. Strings and comments are skipped, as TOML has them.
std::optional<std::size_t> tooDeep(std::string_view bytes) {
    int open = 0;          // [ and { not yet closed
    int parts = 0;         // parts of the dotted name being read
    bool afterDot = false; // a '.' joined the last part to the next
    bool inBare = false;   // inside a bare key or number
    const auto part = [&] {
        parts = afterDot ? parts + 1 : 1;
        afterDot = false;
        return open + parts > static_cast<int>(kMaxJobNesting);
    };
    const auto startsWith = [&](std::size_t i, std::string_view text) {
        return bytes.substr(i, text.size()) == text;
    };
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        const bool bare = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (bare) {
            if (!inBare && part())
                return i;
            inBare = true;
            continue;
        }
        inBare = false;
        if (c == '"' || c == '\'') {
            if (part())
                return i;
            const bool multiLine = startsWith(i, c == '"' ? "\"\"\"" : "'''");
            const std::string_view quote = bytes.substr(i, multiLine ? 3 : 1);
            std::size_t j = i + quote.size();
            while (j < bytes.size() && !startsWith(j, quote)) {
                if (!multiLine && bytes[j] == '\n')
                    break; // an unclosed one-line string: the parser says so
                j += c == '"' && bytes[j] == '\\' ? 2u : 1u;
            }
            i = std::min(j + quote.size(), bytes.size()) - 1;
            continue;
        }
        if (c == '.' && parts > 0) {
            afterDot = true;
            continue;
        }
        if (c == ' ' || c == '\t')
            continue;
        parts = 0;
        afterDot = false;
        if (c == '#') {
            while (i + 1 < bytes.size() && bytes[i + 1] != '\n')
                ++i;
        } else if (c == '[' || c == '{') {
            if (++open > static_cast<int>(kMaxJobNesting))
                return i;
        } else if ((c == ']' || c == '}') && open > 0) {
            --open;
        }
    }
    return std::nullopt;
}

} // namespace

std::span<const JobKeyRule> JobKeyRules() {
    return Rules;
}

std::optional<ProgramJob> ParseProgramJob(std::string_view bytes, const std::string& path,
                                          std::string& error) {
    ProgramJob job;
    job.file = path;
    job.sha256 = Sha256Hex(bytes);
    if (const auto deep = tooDeep(bytes)) {
        const auto before = bytes.substr(0, *deep);
        const auto lineStart = before.rfind('\n');
        const auto line = 1 + std::count(before.begin(), before.end(), '\n');
        const auto column = *deep - (lineStart == std::string_view::npos ? 0 : lineStart + 1) + 1;
        error = path + ":" + std::to_string(line) + ":" + std::to_string(column) +
                ": nested deeper than " + std::to_string(kMaxJobNesting) +
                " levels (tables, arrays and dotted keys together); a job needs three";
        return std::nullopt;
    }
    toml::table root;
    try {
        root = toml::parse(bytes, path);
    } catch (const toml::parse_error& e) {
        error = path + ":" + std::to_string(e.source().begin.line) + ":" +
                std::to_string(e.source().begin.column) + ": " + printable(e.description());
        return std::nullopt;
    }
    Reader reader(path, job);
    reader.read(root);
    return reader.finish(error);
}

std::optional<ProgramJob> LoadProgramJob(const std::string& path, std::string& error) {
    ports::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        error = systemError("cannot open the job " + path, errno);
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        error = systemError("cannot examine the job " + path, errno);
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        error = "the job " + path + " is not a file";
        return std::nullopt;
    }
    // One read of the bytes: the hash and the parse see the same job.
    std::string bytes;
    std::array<char, 8192> buffer{};
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = systemError("cannot read the job " + path, errno);
            return std::nullopt;
        }
        if (n == 0)
            break;
        bytes.append(buffer.data(), static_cast<std::size_t>(n));
        if (bytes.size() > kMaxJobFileBytes) {
            error = "the job " + path + " is larger than " + std::to_string(kMaxJobFileBytes) +
                    " bytes; a job is a page of text";
            return std::nullopt;
        }
    }
    return ParseProgramJob(bytes, path, error);
}

} // namespace kt::production
