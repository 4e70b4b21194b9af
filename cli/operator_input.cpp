#include "cli/operator_input.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace kt::cli {

OperatorInput::int_type OperatorInput::underflow() {
    for (;;) {
        pollfd watched[2] = {{STDIN_FILENO, POLLIN, 0}, {m_stop ? m_stop->fd() : -1, POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0 && errno != EINTR)
            return traits_type::eof();
        if (m_stop && m_stop->received() != 0)
            return traits_type::eof();
        if (watched[0].revents == 0)
            continue;
        const ssize_t got = ::read(STDIN_FILENO, m_block.data(), m_block.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return traits_type::eof();
        setg(m_block.data(), m_block.data(), m_block.data() + got);
        return traits_type::to_int_type(m_block[0]);
    }
}

std::string_view PromptEnd() {
    return ::isatty(STDIN_FILENO) ? "" : "\n";
}

} // namespace kt::cli
