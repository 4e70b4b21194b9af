/*
 * Compares the FTDI adapters of a port list with its serial ports, pair by pair, and marks both
 * entries when they are, or may be, one USB chip. Entries without chip data take no part. The
 * marks go straight into the list passed in.
 */
#include "setup/shared_usb_chips.h"

namespace kt::setup {

void markSharedUsbChips(std::vector<PortEntry>& entries) {
    for (auto& adapter : entries) {
        if (adapter.kind != "ftdi" || !adapter.chip)
            continue;
        for (auto& port : entries) {
            if (port.kind != "serial" || !port.chip)
                continue;
            const ports::SameChip same = sameChip(*adapter.chip, *port.chip);
            if (same == ports::SameChip::No)
                continue;
            const bool sure = same == ports::SameChip::Yes;
            const char* key = sure ? "same_chip_as" : "may_be_same_chip_as";
            // Details are appended for every matching pair, so a second call on the same list
            // would add them again, while the sameChip text is overwritten and keeps the last
            // match.
            adapter.details.emplace_back(key, port.name);
            port.details.emplace_back(key, adapter.name);
            const std::string why = sure ? std::string()
                                         : " (" + ports::whyCannotTell(*adapter.chip, *port.chip) +
                                               ", so it cannot be told)";
            const std::string location = " at USB " + adapter.chip->location;
            adapter.sameChip = std::string(sure ? "is" : "may be") + " the same USB chip" +
                               location + " as the serial port " + port.name + why +
                               ": use it as the board's bus or as the meter's cable, not both";
            port.sameChip = std::string(sure ? "is" : "may be") + " the same USB chip" + location +
                            " as the FTDI adapter " + adapter.name + why +
                            ": --bus auto and --bus ftdi leave it alone while it is --serial";
        }
    }
}

} // namespace kt::setup
