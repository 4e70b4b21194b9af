#pragma once

#include "production/db/station_name.h"

#include <CLI/CLI.hpp>

namespace kt::cli {

/// --station: one printable line of 1 to 64 characters (exit code 2 otherwise).
inline CLI::Validator StationNameCheck() {
    return CLI::Validator(
        [](std::string& name) { return production::db::stationNameProblem(name); }, "NAME");
}

} // namespace kt::cli
