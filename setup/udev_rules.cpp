/*
 * Finds the udev rules that claim USB chips by id and tests chips against them. Rules files are
 * read folder by folder, their text is joined into whole rules, and a regular expression picks the
 * id comparisons out of each. The patterns are kept as written and compared only when matches() is
 * asked about a chip, so one scan serves many chips.
 */
#include "setup/udev_rules.h"

#include <fnmatch.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>

namespace kt::setup {

namespace {

// The padding has to follow the form of the pattern: 0x0403 gives "0403" for an attribute and
// "403" for PRODUCT.
std::string hex(std::uint16_t id, bool unpadded) {
    char text[8];
    std::snprintf(text, sizeof text, unpadded ? "%x" : "%04x", unsigned{id});
    return text;
}

// One rule's USB id matches ("==" only: "!=" excludes a chip and claims none).
std::optional<UsbRuleMatch> ruleMatch(const std::string& rule) {
    static const std::regex key(R"re((ATTRS|ATTR|SYSFS|ENV)\{(\w+)\}\s*==\s*"([^"]*)")re");
    UsbRuleMatch match;
    for (std::sregex_iterator it(rule.begin(), rule.end(), key), end; it != end; ++it) {
        const std::string kind = (*it)[1];
        const std::string name = (*it)[2];
        const std::string value = (*it)[3];
        if (kind == "ENV" && name == "PRODUCT") {
            // vendor/product/bcdDevice in hex without leading zeros.
            const auto slash = value.find('/');
            if (slash == std::string::npos)
                continue;
            const auto second = value.find('/', slash + 1);
            match.vendors.push_back({value.substr(0, slash), true});
            match.products.push_back({value.substr(slash + 1, second - slash - 1), true});
        } else if ((kind != "ENV" && name == "idVendor") ||
                   (kind == "ENV" && name == "ID_VENDOR_ID")) {
            match.vendors.push_back({value, false});
        } else if ((kind != "ENV" && name == "idProduct") ||
                   (kind == "ENV" && name == "ID_MODEL_ID")) {
            match.products.push_back({value, false});
        }
    }
    // A rule that names only a product, or no id at all, is not reported.
    if (match.vendors.empty())
        return std::nullopt;
    return match;
}

} // namespace

std::string usbChipName(const UsbChipId& chip) {
    return hex(chip.vendor, false) + ":" + hex(chip.product, false);
}

bool UsbIdPattern::matches(std::uint16_t id) const {
    const std::string text = hex(id, unpadded);
    std::istringstream alternatives(pattern);
    // Splits at '|' and is content with the first alternative that fits; the case of hex letters
    // does not matter. An empty pattern has no alternative and matches nothing.
    for (std::string one; std::getline(alternatives, one, '|');)
        if (::fnmatch(one.c_str(), text.c_str(), FNM_CASEFOLD) == 0)
            return true;
    return false;
}

bool UsbRuleMatch::matches(const UsbChipId& chip) const {
    const auto matchesId = [](std::uint16_t id) {
        return [id](const UsbIdPattern& p) { return p.matches(id); };
    };
    // all_of is true for an empty list, which is how a rule without products covers any product of
    // its vendor.
    return std::all_of(vendors.begin(), vendors.end(), matchesId(chip.vendor)) &&
           std::all_of(products.begin(), products.end(), matchesId(chip.product));
}

std::vector<UsbRuleMatch> usbRuleMatchesIn(const std::string& text, const std::string& file) {
    std::vector<UsbRuleMatch> found;
    std::istringstream in(text);
    std::string rule;
    int start = 0;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (rule.empty()) {
            start = number;
            const auto first = line.find_first_not_of(" \t");
            if (first == std::string::npos || line[first] == '#')
                continue;
        }
        // A rule continues on the next line after a backslash.
        if (!line.empty() && line.back() == '\\') {
            rule += line.substr(0, line.size() - 1);
            continue;
        }
        rule += line;
        if (auto match = ruleMatch(rule)) {
            match->file = file;
            match->line = start;
            found.push_back(std::move(*match));
        }
        rule.clear();
    }
    return found;
}

std::vector<UsbRuleMatch> usbRuleMatches(const SystemRoots& roots, std::string_view nameContains) {
    std::vector<UsbRuleMatch> found;
    for (const auto& folder : SystemRoots::udevRuleDirs()) {
        std::error_code ec;
        std::vector<std::string> names;
        // With the error code given, a folder that cannot be opened counts as empty.
        for (const auto& entry : std::filesystem::directory_iterator(roots.installed(folder), ec)) {
            const std::string name = entry.path().filename().string();
            if (name.find(nameContains) != std::string::npos && name.size() > 6 &&
                name.compare(name.size() - 6, 6, ".rules") == 0)
                names.push_back(name);
        }
        // Directory order is unspecified; sorting makes the result repeatable.
        std::sort(names.begin(), names.end());
        for (const auto& name : names) {
            std::ifstream in(roots.installed(folder + "/" + name));
            const std::string text{std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>()};
            auto matches = usbRuleMatchesIn(text, folder + "/" + name);
            std::move(matches.begin(), matches.end(), std::back_inserter(found));
        }
    }
    return found;
}

} // namespace kt::setup
