#pragma once

#include <cstddef>
#include <string>

namespace kt::production {

/// How much of a value a message repeats back.
constexpr std::size_t EchoedCharacters = 80;

/// `text` as a message repeats it: at most EchoedCharacters characters
/// (UTF-8 characters, never cut inside one), then "…" when there was more;
/// control characters and bytes that are no UTF-8 as \xNN.
/// A 10,000-character value must not bury the reason it was refused.
std::string Echoed(const std::string& text);

} // namespace kt::production
