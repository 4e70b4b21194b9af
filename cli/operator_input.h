#pragma once

#include "process/stop_signals.h"

#include <streambuf>

namespace kt::cli {

/// Standard input as the operator's answers (Enter, a scanned barcode): read a
/// byte at a time, so nothing after a line is taken from the next question,
/// and ended, as by the end of the input, when a stop signal arrives: a wait
/// for the operator never outlasts Ctrl-C.
class OperatorInput final : public std::streambuf {
public:
    explicit OperatorInput(const StopSignals* stop) : m_stop(stop) {}

protected:
    int_type underflow() override;

private:
    const StopSignals* m_stop;
    char m_byte = 0;
};

} // namespace kt::cli
