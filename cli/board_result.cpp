#include "cli/board_result.h"

#include "production/json_lines_recorder.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>

namespace kt::cli {

namespace {

std::string hexWord(std::uint32_t word) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", word);
    return text;
}

std::string utcNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[40];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(ms.count()));
    return text;
}

void printHuman(const nlohmann::json& r) {
    std::cout << r.value("operation", "") << ": " << (r.value("ok", false) ? "ok" : "FAILED");
    if (r.contains("duration_ms"))
        std::cout << " (" << r["duration_ms"].get<long long>() << " ms)";
    std::cout << '\n';
    if (r.contains("board"))
        std::cout << "  board:   " << r["board"].get<std::string>()
                  << (r.value("reprogram", false) ? " (programmed again)" : "") << '\n';
    if (r.contains("id_sys"))
        std::cout << "  ID sys:  " << r["id_sys"].get<std::string>() << '\n';
    if (r.contains("image")) {
        std::cout << "  image:  ";
        for (const auto& word : r["image"])
            std::cout << ' ' << word.get<std::string>();
        std::cout << '\n';
    }
    if (r.contains("read") && r["read"].is_object()) {
        const auto& read = r["read"];
        std::cout << "  string:  " << read["string"].get<std::string>() << '\n';
        // In the order of the window's Read group.
        for (const char* name :
             {"tariff1", "tariff2", "tariff3", "tariff4", "total", "id_man", "id_sys"})
            std::cout << "  " << name << ":" << std::string(8 - std::strlen(name), ' ')
                      << read["fields"][name].get<std::string>() << '\n';
    }
    if (r.contains("verify")) {
        const auto& verify = r["verify"];
        std::cout << "  verify:  " << (verify.value("ok", false) ? "ok" : "MISMATCH") << '\n';
        for (const auto& m : verify["mismatches"])
            std::cout << "    " << m["field"].get<std::string>() << ": expected "
                      << m["expected"].get<std::string>() << ", reported "
                      << m["reported"].get<std::string>() << '\n';
    }
    if (r.contains("error"))
        std::cout << "  error:   " << r["error"].get<std::string>() << '\n';
    if (r.contains("trace_error"))
        std::cout << "  trace:   " << r["trace_error"].get<std::string>() << '\n';
    if (r.contains("copy_error"))
        std::cout << "  copy:    " << r["copy_error"].get<std::string>() << '\n';
    std::cout.flush();
}

} // namespace

nlohmann::json ImageJson(const programming::RegisterImage& image) {
    auto words = nlohmann::json::array();
    for (const std::uint32_t word : programming::RegisterWords(image))
        words.push_back(hexWord(word));
    return words;
}

nlohmann::json ReadJson(const std::string& meterString, const readout::ReadoutFields& fields) {
    return {{"string", meterString},
            {"fields",
             {{"tariff1", fields.tariff1},
              {"tariff2", fields.tariff2},
              {"tariff3", fields.tariff3},
              {"tariff4", fields.tariff4},
              {"total", fields.total},
              {"id_man", fields.idMan},
              {"id_sys", fields.idSys}}}};
}

nlohmann::json VerifyJson(const production::VerifyResult& result) {
    auto mismatches = nlohmann::json::array();
    for (const auto& m : result.mismatches)
        mismatches.push_back(
            {{"field", m.field}, {"expected", m.expected}, {"reported", m.reported}});
    return {{"ok", result.ok}, {"mismatches", mismatches}};
}

nlohmann::json WrittenFieldsJson(const programming::WriteFieldValues& values) {
    nlohmann::json fields = nlohmann::json::object();
    for (int i = 0; i < programming::WriteFieldCount; ++i) {
        const auto field = static_cast<programming::WriteField>(i);
        fields[std::string(programming::FieldName(field))] = values.text(field);
    }
    auto signs = nlohmann::json::object();
    for (int row = 0; row < programming::SignRowCount; ++row)
        signs[std::string(programming::FieldName(static_cast<programming::WriteField>(row)))] =
            values.signs[static_cast<std::size_t>(row)];
    fields["signs"] = signs;
    fields["direction"] = values.directionB ? "B" : "A";
    return fields;
}

void PrintResult(const nlohmann::json& result, bool json) {
    if (json) {
        std::cout << result.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
        std::cout.flush();
    } else {
        printHuman(result);
    }
}

bool OpenRecorder(const std::string& path, std::unique_ptr<production::BoardRecorder>& recorder,
                  std::string& error) {
    if (path.empty())
        return true;
    recorder = production::JsonLinesRecorder::open(path, error);
    return recorder != nullptr;
}

nlohmann::json LogRecord(const nlohmann::json& result, const BoardSettings& settings,
                         const std::string& bus, const programming::WriteFieldValues* written,
                         int exitCode) {
    nlohmann::json record = {{"time", utcNow()}, {"record_id", production::NewRecordId()}};
    record.update(result);
    if (written)
        record["fields"] = WrittenFieldsJson(*written);
    record["ports"] = {{"bus", bus},
                       {"parallel", settings.portAddress},
                       {"serial", settings.serialName},
                       {"simulate", settings.hardware.simulate}};
    record["exit_code"] = exitCode;
    return record;
}

int Fail(int code, const std::string& message) {
    // Every line of a message with several problems is a diagnostic of its own.
    std::string::size_type start = 0;
    do {
        const auto end = message.find('\n', start);
        std::cerr << "kt7301: " << message.substr(start, end - start) << '\n';
        start = end == std::string::npos ? end : end + 1;
    } while (start != std::string::npos);
    return code;
}

} // namespace kt::cli
