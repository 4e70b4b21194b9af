#pragma once

// The made-up device tree of tests/cli/data, shown to kt7301 by umockdev-run.

#include "kt7301_runner.h"

#include <cstdlib>
#include <string>

namespace kt::test {

/// Runs kt7301 over the tree. umockdev-run shows it the tree through a
/// preloaded library; under AddressSanitizer that library comes before the
/// sanitizer's runtime, which the sanitizer then has to be told to accept.
inline Launcher inTestBed() {
    const char* asan = std::getenv("ASAN_OPTIONS");
    return {"/usr/bin/env",
            std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                "verify_asan_link_order=0",
            UMOCKDEV_RUN,
            "--device",
            SERIAL_PORTS_TREE,
            "--"};
}

} // namespace kt::test
