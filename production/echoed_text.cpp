#include "production/echoed_text.h"

namespace kt::production {

std::string Echoed(const std::string& text) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Each character starts at a byte that is not a UTF-8 continuation byte.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && ++characters > EchoedCharacters)
            return text.substr(0, i) + "…";
    }
    return text;
}

} // namespace kt::production
