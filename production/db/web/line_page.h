#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace kt::production::db::web {

/// The page `db serve` sends: it loads page.js and page.css from the server
/// and refreshes itself every `refreshSeconds`.
std::string livePage(int refreshSeconds);

/// The same page as one file: style, script and data inside, nothing fetched,
/// no refresh. Its Content-Security-Policy allows only its own script and style.
std::string selfContainedPage(const nlohmann::json& summary, const nlohmann::json& boards);

/// JSON text safe inside an HTML <script> element: '<', '>' and '&' are
/// written as \u escapes, so no value can close the element or open a comment.
std::string jsonForHtml(const nlohmann::json& value);

/// The header value that keeps the live page to its own files.
const char* livePageSecurityPolicy();

} // namespace kt::production::db::web
