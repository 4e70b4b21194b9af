#include "production/echoed_text.h"

#include "text/quoted_input.h"

namespace kt::production {

std::string Echoed(const std::string& text) {
    return kt::text::QuotedInput(text, EchoedCharacters);
}

} // namespace kt::production
