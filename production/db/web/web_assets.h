#pragma once

#include <string_view>

namespace kt::production::db::web {

/// The page's files, built into the program so that it serves and saves the
/// page without any file beside it and without fetching anything.
std::string_view pageTemplate(); ///< page.html, with its placeholders
std::string_view pageScript();   ///< page.js
std::string_view pageStyle();    ///< page.css

} // namespace kt::production::db::web
