#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kt::production::db::web {

/// Reads the shared secret from `path`: its first line, at least 16
/// characters. @return nothing with the reason in `error`.
std::optional<std::string> readAccessToken(const std::string& path, std::string& error);

/// Whether an Authorization header carries `token`: "Bearer TOKEN", or Basic
/// with any user name and TOKEN as the password (what a browser sends after
/// asking for it). Compared in constant time.
bool authorizes(std::string_view authorizationHeader, std::string_view token);

/// Compares in time that depends only on the lengths, never on where the
/// texts differ.
bool equalInConstantTime(std::string_view a, std::string_view b);

/// True for addresses only this machine reaches: 127.0.0.0/8, ::1, localhost.
bool isLoopbackAddress(const std::string& host);

} // namespace kt::production::db::web
