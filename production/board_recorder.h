#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace kt::production {

/// Keeps the record of every board: one JSON object per board, the same
/// object a production log line holds.
class BoardRecorder {
public:
    virtual ~BoardRecorder() = default;

    /// Stores `record` durably before returning.
    /// @return false with the reason in `error` when it could not be stored.
    virtual bool record(const nlohmann::json& record, std::string& error) = 0;
};

} // namespace kt::production
