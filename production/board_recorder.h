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

    /// After a `record` that returned true: why a copy of the record could not
    /// be written (the record itself stands); empty when no copy was lost.
    virtual std::string lostCopy() const { return {}; }
};

} // namespace kt::production
