#include "production/id_sys_ranges.h"

#include <charconv>
#include <cstdint>
#include <optional>

namespace kt::production {

namespace {

std::optional<std::int64_t> decimal(const std::string& text) {
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 0)
        return std::nullopt;
    return value;
}

} // namespace

std::string IdSysRanges(const std::vector<std::string>& used) {
    if (used.empty())
        return "none";
    std::vector<std::optional<std::int64_t>> numbers;
    numbers.reserve(used.size());
    for (const auto& text : used)
        numbers.push_back(decimal(text));

    std::string out;
    for (std::size_t i = 0; i < used.size();) {
        std::size_t last = i; // the run is used[i..last]
        std::int64_t step = 0;
        if (numbers[i] && i + 1 < used.size() && numbers[i + 1] && *numbers[i + 1] >= *numbers[i]) {
            step = *numbers[i + 1] - *numbers[i];
            last = i + 1;
            while (last + 1 < used.size() && numbers[last + 1] &&
                   *numbers[last + 1] - *numbers[last] == step)
                ++last;
        }
        const std::size_t length = last - i + 1;
        out += out.empty() ? "" : ", ";
        if (length >= 2 && step == 0) {
            out += used[i] + " ×" + std::to_string(length);
        } else if (length >= 2 && step == 1) {
            out += used[i] + "–" + used[last];
        } else if (length >= 3) {
            out += used[i] + "–" + used[last] + " step " + std::to_string(step);
        } else {
            out += used[i];
            last = i; // two numbers far apart: each stands alone
        }
        i = last + 1;
    }
    return out + " (" + std::to_string(used.size()) + (used.size() == 1 ? " board)" : " boards)");
}

} // namespace kt::production
