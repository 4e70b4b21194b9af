#pragma once

#include "setup/system_roots.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kt::setup {

/// A USB chip by its vendor and product id.
struct UsbChipId {
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
};

/// "0403:6001".
std::string usbChipName(const UsbChipId& chip);

/// A USB id pattern as a rule gives it: four hex digits (ATTRS{idVendor}) or
/// the kernel's PRODUCT form without leading zeros ("403").
struct UsbIdPattern {
    std::string pattern; ///< a udev glob, alternatives split by '|'
    bool unpadded = false;
    bool matches(std::uint16_t id) const;
};

/// One rule that matches USB chips by their ids.
struct UsbRuleMatch {
    std::string file; ///< as the running system names it ("/usr/lib/udev/rules.d/85-brltty.rules")
    int line = 0;     ///< where the rule starts
    std::vector<UsbIdPattern> vendors;  ///< every one must match
    std::vector<UsbIdPattern> products; ///< every one must match; none: any product

    bool matches(const UsbChipId& chip) const;
    std::string where() const { return file + ":" + std::to_string(line); }
};

/// The rules that match USB chips by id in the udev rules files whose name
/// contains `nameContains`, in every folder udev reads, under `roots`.
/// Comments are skipped and continued lines joined. The match forms:
/// ATTRS{idVendor}, ATTR{idVendor} and SYSFS{idVendor} with the idProduct
/// beside them, ENV{ID_VENDOR_ID} with ENV{ID_MODEL_ID}, and
/// ENV{PRODUCT}=="403/6001/*".
std::vector<UsbRuleMatch> usbRuleMatches(const SystemRoots& roots, std::string_view nameContains);

/// The same for the text of one rules file.
std::vector<UsbRuleMatch> usbRuleMatchesIn(const std::string& text, const std::string& file);

} // namespace kt::setup
