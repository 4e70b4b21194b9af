#pragma once

#include "process/stop_signals.h"

#include <array>
#include <streambuf>
#include <string_view>

namespace kt::cli {

/// Standard input as the operator's answers (Enter, a scanned barcode): read
/// in blocks (one buffer for every question of a run, so what follows a line
/// waits for the next question), and ended, as by the end of the input, when
/// a stop signal arrives: a wait for the operator never outlasts Ctrl-C.
class OperatorInput final : public std::streambuf {
public:
    explicit OperatorInput(const process::StopSignals* stop) : m_stop(stop) {}

protected:
    int_type underflow() override;

private:
    const process::StopSignals* m_stop;
    std::array<char, 64 * 1024> m_block{};
};

/// What ends a question to the operator: nothing on a terminal (the answer
/// is typed on its line), a line end when standard input is a file or a pipe,
/// so that the questions in a log do not run together.
std::string_view PromptEnd();

} // namespace kt::cli
