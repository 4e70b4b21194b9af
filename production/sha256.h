#pragma once

#include <string>
#include <string_view>

namespace kt::production {

/// SHA-256 of `bytes` as 64 lower-case hex digits (OpenSSL's libcrypto).
std::string Sha256Hex(std::string_view bytes);

} // namespace kt::production
