#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kt::production::db::web {

/// A request's query ("a=1&b=x%20y") read strictly: every part is NAME=VALUE
/// with exactly one '=' as sent, no name twice, names and values
/// percent-decoded ('+' is a space). Anything else is refused rather than
/// guessed at, so a value can never be read from the wrong part.
/// @return the parameters, or nothing with the reason in `error`.
std::optional<std::multimap<std::string, std::string>> parseQuery(std::string_view query,
                                                                  std::string& error);

} // namespace kt::production::db::web
