#include "production/db/board_rows.h"

#include "production/db/station_name.h"
#include "production/label_text.h"
#include "programming/text_to_int.h"
#include "text/utf8.h"

#include <pqxx/pqxx>

#include <algorithm>
#include <charconv>
#include <optional>
#include <stdexcept>

namespace kt::production::db {
namespace {

using nlohmann::json;

const json* member(const json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

std::string requiredText(const json& line, const char* key) {
    const json* value = member(line, key);
    if (!value || !value->is_string() || value->get_ref<const std::string&>().empty())
        throw std::invalid_argument(std::string("no \"") + key + "\" text");
    return value->get<std::string>();
}

std::optional<std::string> optionalText(const json* value) {
    if (!value || !value->is_string())
        return std::nullopt;
    return value->get<std::string>();
}

// ID sys as the program writes it: the field's text, converted as the
// register image converts it. A text that is no number leaves the column empty
// (the line keeps the text). Numbers go to the server as decimal text: no
// conversion can wrap them.
std::optional<std::string> idSysColumn(const json* value) {
    if (!value)
        return std::nullopt;
    if (value->is_number_integer())
        return value->dump();
    if (value->is_string()) {
        const auto number = programming::TextToInt(value->get_ref<const std::string&>());
        return number ? std::optional(std::to_string(*number)) : std::nullopt;
    }
    throw std::invalid_argument("\"id_sys\" is neither a number nor a text");
}

// A text the line may leave out; any other kind of value refuses the line.
std::optional<std::string> optionalMemberText(const json& object, const char* key) {
    const json* value = member(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        throw std::invalid_argument(std::string("\"") + key + "\" is not a text");
    return value->get<std::string>();
}

std::optional<std::string> optionalNumber(const json* value) {
    if (!value || !value->is_number())
        return std::nullopt;
    return value->dump();
}

std::optional<std::string> optionalBool(const json* value) {
    if (!value || !value->is_boolean())
        return std::nullopt;
    return value->get<bool>() ? "true" : "false";
}

// The ten words as a PostgreSQL array literal of decimal numbers. The literal
// is made of digits we produced ourselves, never of text from the line.
std::optional<std::string> imageArray(const json* image) {
    if (!image)
        return std::nullopt;
    if (!image->is_array() || image->size() != 10)
        throw std::invalid_argument("\"image\" is not ten words");
    std::string literal = "{";
    for (const auto& word : *image) {
        std::uint64_t value = 0;
        if (word.is_string()) {
            const auto& hex = word.get_ref<const std::string&>();
            const auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), value, 16);
            if (ec != std::errc() || end != hex.data() + hex.size() || hex.size() > 8)
                throw std::invalid_argument("\"image\" word \"" + hex + "\" is not hexadecimal");
        } else if (word.is_number_unsigned()) {
            value = word.get<std::uint64_t>();
        } else {
            throw std::invalid_argument("\"image\" holds a word that is not a number");
        }
        literal += (literal.size() > 1 ? "," : "") + std::to_string(value);
    }
    return literal + "}";
}

// A barcode or job name shows on pages and in reports: the check the
// station made before it wrote the line.
void requireName(const std::optional<std::string>& text, const char* key) {
    if (!text)
        return;
    if (const auto problem = text::NameProblem(*text, kMaxLabelLength))
        throw std::invalid_argument(std::string("\"") + key + "\" " + *problem);
}

const char* nullable(const std::optional<std::string>& text) {
    return text ? text->c_str() : nullptr;
}

} // namespace

StoreOutcome storeBoard(pqxx::transaction_base& tx, const json& line, const std::string& station) {
    if (!line.is_object())
        throw std::invalid_argument("not a JSON object");
    const std::string recordId = requiredText(line, "record_id");
    const std::string time = requiredText(line, "time");
    const std::string operation = requiredText(line, "operation");
    if (std::find(kBoardOperations.begin(), kBoardOperations.end(), operation) ==
        kBoardOperations.end())
        throw std::invalid_argument("\"operation\" \"" + shownInMessage(operation) +
                                    "\" is none of program, write, read");
    if (const auto problem = stationNameProblem(station); !problem.empty())
        throw std::invalid_argument(problem);
    const json* exitCode = member(line, "exit_code");
    if (!exitCode || !exitCode->is_number_integer())
        throw std::invalid_argument("no \"exit_code\" number");

    const json* read = member(line, "read");
    const json* verify = member(line, "verify");
    const auto readString =
        read && read->is_object() ? optionalText(member(*read, "string")) : std::nullopt;
    const auto verifyOk =
        verify && verify->is_object() ? optionalBool(member(*verify, "ok")) : std::nullopt;
    const json* mismatches =
        verify && verify->is_object() ? member(*verify, "mismatches") : nullptr;
    const auto mismatchText = mismatches ? std::optional(mismatches->dump()) : std::nullopt;

    const auto board = optionalMemberText(line, "board");
    const json* job = member(line, "job");
    if (job && !job->is_object())
        throw std::invalid_argument("\"job\" is not an object");
    const auto jobName = job ? optionalMemberText(*job, "name") : std::nullopt;
    const auto jobSha256 = job ? optionalMemberText(*job, "sha256") : std::nullopt;
    requireName(board, "board");
    requireName(jobName, "job name");
    const json* reprogram = member(line, "reprogram");
    if (reprogram && !reprogram->is_boolean())
        throw std::invalid_argument("\"reprogram\" is neither true nor false");

    const auto rows = tx.exec_params(
        "INSERT INTO boards (record_id, time, station, operation, id_sys, image, read_string,"
        " verify_ok, mismatches, duration_ms, exit_code, record, board, job_name, job_sha256,"
        " reprogram)"
        " VALUES ($1, $2::timestamptz, $3, $4, $5::integer, $6::bigint[], $7, $8::boolean,"
        " $9::jsonb, $10::double precision, $11::smallint, $12::jsonb, $13, $14, $15,"
        " $16::boolean)"
        " ON CONFLICT (record_id) DO NOTHING RETURNING id",
        recordId, time, station, operation, nullable(idSysColumn(member(line, "id_sys"))),
        nullable(imageArray(member(line, "image"))), nullable(readString), nullable(verifyOk),
        nullable(mismatchText), nullable(optionalNumber(member(line, "duration_ms"))),
        exitCode->dump(), line.dump(), nullable(board), nullable(jobName), nullable(jobSha256),
        reprogram && reprogram->get<bool>() ? "true" : "false");
    return rows.empty() ? StoreOutcome::alreadyHeld : StoreOutcome::inserted;
}

} // namespace kt::production::db
