#include "production/label_text.h"

#include "text/utf8.h"

namespace kt::production {

std::optional<std::string> LabelTextProblem(std::string_view text, std::size_t maxChars) {
    return text::NameProblem(text, maxChars);
}

} // namespace kt::production
