#pragma once

#include "trace/vcd_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kt::test {

/// Writes seen in a trace file; none when the file was never created.
inline std::size_t tracedWrites(const std::filesystem::path& trace) {
    if (!std::filesystem::exists(trace))
        return 0;
    std::vector<TracedWrite> writes;
    std::string error;
    EXPECT_TRUE(ReadVcdTrace(trace.string(), writes, error)) << error;
    return writes.size();
}

} // namespace kt::test
