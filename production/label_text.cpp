#include "production/label_text.h"

#include "text/utf8.h"

namespace kt::production {

std::optional<std::string> LabelTextProblem(std::string_view text, std::size_t maxChars) {
    if (text.empty())
        return "empty";
    std::size_t characters = 0;
    for (std::size_t at = 0; at < text.size();) {
        const auto point = text::NextCodePoint(text, at);
        if (!point)
            return "not valid UTF-8";
        if (text::IsControlCharacter(*point))
            return "holds a control character";
        if (++characters > maxChars)
            return "longer than " + std::to_string(maxChars) + " characters";
    }
    return std::nullopt;
}

} // namespace kt::production
