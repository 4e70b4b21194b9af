#pragma once

#include <iosfwd>
#include <string>

namespace kt::cli {

/// `kt7301 job check FILE`: loads the job and runs every check of `kt7301
/// program` on its options that needs no board, port, file or database.
/// Prints a short summary to `out` when the job is valid.
/// @return 0 valid, 2 the job is not (each problem "FILE:LINE:COLUMN: reason"
///         on stderr), 3 the file could not be read.
int CheckProgramJob(const std::string& file, std::ostream& out);

} // namespace kt::cli
