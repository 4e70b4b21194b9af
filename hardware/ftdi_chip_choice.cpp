/*
 * Decides which listed FTDI chip may be driven as the board's bus, or words the refusal.
 * pickFtdiChip sends a request with a place or a serial number through chipsAskedFor to
 * Picker::named, and one with neither to Picker::only. Both check chips against the meter's port
 * with meterChipOf and end in take or refuse, which build the result. Doubt counts against a chip:
 * one that may be the meter's cable is passed over like one that is.
 */
#include "hardware/ftdi_chip_choice.h"

#include "ports/ftdi/ftdi_messages.h"

#include <algorithm>

namespace kt::hardware {

namespace {

// The last separator goes before the final part only: a, b, c with ", " and " or " gives "a, b or
// c", two parts give "a or b", and one part has no separator.
std::string joined(const std::vector<std::string>& parts, const std::string& between,
                   const std::string& last) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i)
        out += (i == 0 ? "" : i + 1 == parts.size() ? last : between) + parts[i];
    return out;
}

// A chip the meter's port sits on, or may: never the board's bus.
struct MeterChip {
    ports::ftdi::FtdiListedChip chip;
    ports::SameChip same;
    std::string why; ///< CannotTell: what is missing
};

// Empty means the chip is free to take: either no USB chip is known for the meter or the
// comparison says No. Both Yes and CannotTell return a value, and the pick refuses or sets aside
// the chip on either.
std::optional<MeterChip> meterChipOf(const ports::ftdi::FtdiListedChip& chip,
                                     const ports::MeterPortChip& meter) {
    if (!meter.chip)
        return std::nullopt;
    const auto identity = ports::ftdi::ftdiChipIdentity(chip);
    const ports::SameChip same = sameChip(identity, *meter.chip);
    if (same == ports::SameChip::No)
        return std::nullopt;
    return MeterChip{chip, same, ports::whyCannotTell(identity, *meter.chip)};
}

// Keeps references to the list and the meter, so both must outlive it; pickFtdiChip uses one only
// within its own call.
class Picker {
public:
    Picker(const ports::ftdi::FtdiChipList& list, const ports::MeterPortChip& meter)
        : m_list(list), m_meter(meter) {}

    std::string name(const ports::ftdi::FtdiListedChip& chip) const {
        return ports::ftdi::ftdiBusName(chip, m_list.chips);
    }

    std::vector<std::string> names(const std::vector<ports::ftdi::FtdiListedChip>& chips) const {
        std::vector<std::string> out;
        for (const auto& chip : chips)
            out.push_back(name(chip));
        return out;
    }

    std::string plugged() const {
        return m_list.chips.empty() ? std::string("none") : joined(names(m_list.chips), ", ", ", ");
    }

    // "ftdi:A10KXYZ1 is the meter's serial cable (--serial X)".
    std::string isMeterCable(const MeterChip& m, const std::string& who) const {
        if (m.same == ports::SameChip::Yes)
            return who + " is the meter's serial cable (" + m_meter.shownAs + ")";
        return who + " may be the meter's serial cable (" + m_meter.shownAs +
               "): it has the same USB ids, and " + m.why;
    }

    FtdiChipPick take(const ports::ftdi::FtdiListedChip& chip,
                      const std::vector<MeterChip>& left) const {
        FtdiChipPick pick;
        pick.chip = chip;
        pick.name = name(chip);
        pick.report =
            "using the FTDI adapter " + pick.name + ", " + ports::ftdi::ftdiChipSummary(chip);
        for (const auto& m : left)
            pick.report += "; leaving " + name(m.chip) + " alone: " + isMeterCable(m, "it");
        return pick;
    }

    // No chip is set, which is how callers see a refusal. noneAttached comes from the full list,
    // so a meter cable that was set aside still counts as attached.
    FtdiChipPick refuse(std::string report) const {
        FtdiChipPick pick;
        pick.report = std::move(report);
        pick.noneAttached = m_list.chips.empty();
        return pick;
    }

    std::string listError() const {
        return "the USB devices could not be listed (libftdi " + std::to_string(m_list.error) +
               ": " + m_list.errorText + "): check that /dev/bus/usb exists";
    }

    // The tests run from no match, through several, to one; the chip is read only after the first
    // two have returned. The asked text is the request as typed, e.g. ftdi:FT4ABC12, for the
    // messages.
    FtdiChipPick named(const std::vector<ports::ftdi::FtdiListedChip>& matching,
                       const std::string& asked, const ports::ftdi::FtdiFailure& notFound) const {
        if (matching.empty()) {
            // A listing error is given as the reason only when it left no chips; with some listed,
            // the report says what was not found and what is plugged in.
            if (m_list.error != 0 && m_list.chips.empty())
                return refuse(listError());
            std::string report = notFound.message;
            if (!m_list.chips.empty())
                report += "; plugged in: " + plugged();
            return refuse(report);
        }
        // Several chips can carry the same serial number, so the answer offers places instead:
        // with chips at 1-3 and 1-4 it ends in "--bus ftdi:usb:1-3 or --bus ftdi:usb:1-4".
        if (matching.size() > 1) {
            std::vector<std::string> byPlace;
            for (const auto& chip : matching)
                byPlace.push_back("--bus ftdi:usb:" + chip.location);
            return refuse(std::to_string(matching.size()) + " FTDI adapters answer to " + asked +
                          ": name one by where it is plugged in, " + joined(byPlace, ", ", " or "));
        }
        if (const auto m = meterChipOf(matching.front(), m_meter))
            return refuse(isMeterCable(*m, asked) +
                          ": it is never driven as the board's bus, which would switch it to "
                          "bit-bang mode and take its serial port away. Name the board's own "
                          "adapter (plugged in: " +
                          plugged() + ")");
        return take(matching.front(), {});
    }

    FtdiChipPick only() const {
        if (m_list.chips.empty())
            return refuse(m_list.error != 0 ? listError() : ports::ftdi::ftdiNoDevice({}).message);
        std::vector<ports::ftdi::FtdiListedChip> candidates;
        std::vector<MeterChip> left;
        // Splits the list so that the meter's cable doesn't count towards the choice: with two
        // chips, one of them the meter's, the other is taken without being named.
        for (const auto& chip : m_list.chips) {
            if (auto m = meterChipOf(chip, m_meter))
                left.push_back(std::move(*m));
            else
                candidates.push_back(chip);
        }
        if (candidates.size() == 1)
            return take(candidates.front(), left);
        // The list was not empty, so left holds at least one chip here and front() is valid.
        if (candidates.empty()) {
            const std::string who = left.size() == 1 && m_list.chips.size() == 1
                                        ? "the only FTDI adapter, " + name(left.front().chip) + ","
                                        : name(left.front().chip);
            std::string report = isMeterCable(left.front(), who);
            for (std::size_t i = 1; i < left.size(); ++i)
                report += ", and " + isMeterCable(left[i], name(left[i].chip));
            return refuse(report +
                          ": it is never driven as the board's bus. Plug an FTDI adapter in for "
                          "the board, or read the meter on another serial port");
        }
        std::vector<std::string> typed;
        for (const auto& chip : candidates)
            typed.push_back("--bus " + name(chip) + " (" + ports::ftdi::ftdiChipSummary(chip) +
                            ")");
        std::string report = std::to_string(candidates.size()) + " FTDI adapters (" +
                             joined(names(candidates), ", ", ", ") + ")";
        // Explains a count lower than the adapters plugged in: three chips, one of them the
        // meter's, read as "2 FTDI adapters (...) besides ...".
        for (const auto& m : left)
            report += " besides " + isMeterCable(m, name(m.chip));
        return refuse(report + "; it does not guess between them: name one with " +
                      joined(typed, ", ", " or "));
    }

private:
    const ports::ftdi::FtdiChipList& m_list;
    const ports::MeterPortChip& m_meter;
};

} // namespace

std::vector<ports::ftdi::FtdiListedChip> chipsAskedFor(const ports::ftdi::FtdiChipList& list,
                                                       const BusChoice& bus) {
    std::vector<ports::ftdi::FtdiListedChip> matching;
    std::copy_if(list.chips.begin(), list.chips.end(), std::back_inserter(matching),
                 [&](const ports::ftdi::FtdiListedChip& c) {
                     // The place goes first, and a serial number given with it is then ignored.
                     if (!bus.ftdiLocation.empty())
                         return c.location == bus.ftdiLocation;
                     // A chip whose strings could not be read never matches by serial number; it
                     // can still be asked for by place.
                     if (!bus.ftdiSerial.empty())
                         return c.stringsResult == 0 && c.serial == bus.ftdiSerial;
                     return true;
                 });
    return matching;
}

std::optional<ports::ftdi::FtdiListedChip> meterCableIn(const ports::ftdi::FtdiChipList& list,
                                                        const ports::MeterPortChip& meter) {
    for (const auto& chip : list.chips)
        if (meterChipOf(chip, meter))
            return chip;
    return std::nullopt;
}

FtdiChipPick pickFtdiChip(const ports::ftdi::FtdiChipList& list, const BusChoice& bus,
                          const ports::MeterPortChip& meter) {
    const Picker picker(list, meter);
    // Same order as in chipsAskedFor, so the messages name the property the chips were matched by.
    if (!bus.ftdiLocation.empty()) {
        ports::ftdi::FtdiFailure notFound{ports::PortError::NoSuchPort,
                                          "no FTDI USB adapter at USB " + bus.ftdiLocation +
                                              ": check the place with `kt7301 ports`"};
        return picker.named(chipsAskedFor(list, bus), "ftdi:usb:" + bus.ftdiLocation, notFound);
    }
    if (!bus.ftdiSerial.empty())
        return picker.named(chipsAskedFor(list, bus), "ftdi:" + bus.ftdiSerial,
                            ports::ftdi::ftdiNoDevice(bus.ftdiSerial));
    return picker.only();
}

} // namespace kt::hardware
