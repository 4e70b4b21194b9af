#pragma once

#include "cli/common_options.h"
#include "production/board_recorder.h"
#include "production/verify_rules.h"
#include "programming/field_values.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>

namespace kt::cli {

/// What one board's result holds, as JSON values: the same object goes to
/// stdout (--json) and, with a few more members, into the log.
nlohmann::json ImageJson(const programming::RegisterImage& image);
/// {"string": ..., "fields": {tariff1..tariff4, total, id_man, id_sys}}.
nlohmann::json ReadJson(const std::string& meterString, const readout::ReadoutFields& fields);
nlohmann::json VerifyJson(const production::VerifyResult& result);
/// The written field texts by name, the sign boxes and the direction.
nlohmann::json WrittenFieldsJson(const programming::WriteFieldValues& values);

/// Prints the result once: as one JSON line, or as readable lines.
void PrintResult(const nlohmann::json& result, bool json);

/// Opens the log named by --log; none when the option is empty.
/// @return false with the reason in `error` when it cannot be opened.
bool OpenRecorder(const std::string& path, std::unique_ptr<production::BoardRecorder>& recorder,
                  std::string& error);

/// The log's record of a board: the result plus the time (UTC, ISO 8601), a
/// random record id, the ports with the bus taken (`bus`: "ppdev",
/// "ftdi:FT4ABC12", "ftdi:usb:1-4.2", "simulated", "none"), the written fields
/// (if any) and the exit code.
nlohmann::json LogRecord(const nlohmann::json& result, const BoardSettings& settings,
                         const std::string& bus, const programming::WriteFieldValues* written,
                         int exitCode);

/// Prints "kt7301: message" on stderr and returns `code`.
int Fail(int code, const std::string& message);

} // namespace kt::cli
