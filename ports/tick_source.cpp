#include "ports/tick_source.h"

#include <chrono>

namespace kt::ports {

std::uint32_t SteadyTickSource::now() const {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<std::uint32_t>(ms.count());
}

} // namespace kt::ports
