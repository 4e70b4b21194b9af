/*
 * Splits the raw query at '&', checks each part for its single '=', and only then decodes name and
 * value, so an encoded '&' or '=' stays data. The first bad part ends the parse with a reason in
 * error and no partial result. An empty query gives an empty map.
 */
#include "production/db/web/query_string.h"

namespace kt::production::db::web {
namespace {

// Gives 0 to 15, or -1 for a character that is no hex digit, which percentDecoded turns into a
// refusal.
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<std::string> percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            // Both digits must exist before they are read: "%20" has size 3 and passes at i = 0,
            // "%2" has size 2 and is refused.
            if (i + 2 >= text.size())
                return std::nullopt;
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high < 0 || low < 0)
                return std::nullopt;
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

std::optional<std::multimap<std::string, std::string>> parseQuery(std::string_view query,
                                                                  std::string& error) {
    std::multimap<std::string, std::string> params;
    while (!query.empty()) {
        const auto end = query.find('&');
        const std::string_view part = query.substr(0, end);
        query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
        const auto equals = part.find('=');
        if (equals == std::string_view::npos ||
            part.find('=', equals + 1) != std::string_view::npos) {
            error = "each parameter is NAME=VALUE with one '='";
            return std::nullopt;
        }
        const auto name = percentDecoded(part.substr(0, equals));
        const auto value = percentDecoded(part.substr(equals + 1));
        if (!name || !value) {
            error = "a parameter holds a '%' that is not followed by two hex digits";
            return std::nullopt;
        }
        // Names are compared after decoding, so "a=1&%61=2" gives a twice.
        if (name->empty() || params.count(*name)) {
            error = name->empty() ? "a parameter without a name" : "a parameter given twice";
            return std::nullopt;
        }
        params.emplace(*name, *value);
        // A trailing '&' leaves nothing to loop over, so "a=1&" is refused here; an empty part
        // elsewhere fails the '=' check above.
        if (end != std::string_view::npos && query.empty()) {
            error = "each parameter is NAME=VALUE with one '='";
            return std::nullopt;
        }
    }
    return params;
}

} // namespace kt::production::db::web
