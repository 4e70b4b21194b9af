#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace kt::test {

/// A production log line of one programmed board, as `kt7301 program --log` writes it.
inline nlohmann::json programLine(const std::string& recordId, std::uint32_t idSys, bool verified,
                                  const std::string& time = "2026-12-16T01:00:00Z") {
    const std::string read = std::string(60, '0') + "000000000123456";
    nlohmann::json line = {
        {"time", time},
        {"record_id", recordId},
        {"operation", "program"},
        {"ok", verified},
        {"id_sys", std::to_string(idSys)},
        {"image",
         {"00000001", "00000002", "00000003", "00000004", "00000005", "00000006", "00000007",
          "00000008", "FFFFFFFF", "80000000"}},
        {"read", {{"string", read}, {"fields", {{"id_sys", std::to_string(idSys)}}}}},
        {"verify",
         {{"ok", verified},
          {"mismatches", verified ? nlohmann::json::array()
                                  : nlohmann::json::array({{{"field", "id_sys"},
                                                            {"expected", std::to_string(idSys)},
                                                            {"reported", "0"}}})}}},
        {"duration_ms", 1234.5},
        {"exit_code", verified ? 0 : 1},
    };
    if (!verified)
        line["error"] = "verify mismatch";
    return line;
}

} // namespace kt::test
