#pragma once

#include <string>
#include <vector>

namespace kt::production {

/// The ID sys numbers a run used, in the order used, as an operator reads
/// them: runs of consecutive numbers as ranges ("1000–1299"), runs with one
/// step as "1000–1100 step 5", a number used again and again as "7 ×300",
/// and the count at the end: "1000–1299, 1301 (301 boards)". Texts that are
/// no decimal number stand alone. "none" for no number.
std::string IdSysRanges(const std::vector<std::string>& used);

} // namespace kt::production
