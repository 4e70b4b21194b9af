#pragma once

#include <cstdio>
#include <cstdlib>

namespace kt::fuzz {

/// Stops the run when a property does not hold: libFuzzer keeps the input that
/// broke it, as it does for a crash.
inline void require(bool holds, const char* property) {
    if (!holds) {
        std::fprintf(stderr, "property violated: %s\n", property);
        std::abort();
    }
}

} // namespace kt::fuzz
