#include "hardware/bus_detection.h"

#include "hardware/ftdi_chip_choice.h"
#include "ports/ftdi/ftdi_chip_list.h"
#include "ports/ftdi/ftdi_messages.h"
#include "ports/parallel/parport_list.h"

#include <algorithm>

namespace kt::hardware {

namespace {

std::string ftdiIdsLookedFor() {
    std::string ids;
    for (const auto& id : ports::ftdi::kFtdiUsbIds)
        ids += (ids.empty() ? "" : ", ") +
               ports::ftdi::describeFtdiDevice(id, {}).substr(5); // drop "FTDI "
    return ids;
}

} // namespace

BusDetection detectBus(std::uint16_t address, const std::filesystem::path& procRoot,
                       ports::ftdi::FtdiDevice& ftdi, const ports::MeterPortChip& meter) {
    BusDetection out;
    const std::string where = ports::parallel::hexAddress(address);

    std::error_code ec;
    const auto ports = ports::parallel::listKernelParallelPorts(procRoot, ec);
    const auto match =
        std::find_if(ports.begin(), ports.end(), [&](const ports::parallel::KernelParallelPort& p) {
            return p.base == address;
        });
    if (match != ports.end()) {
        out.choice = BusChoice{BusChoice::Kind::Ppdev, {}, {}};
        out.name = "ppdev";
        out.report =
            "--bus auto: the parallel port parport" + std::to_string(match->index) + " at " + where;
        return out;
    }
    std::string parallel = "no parallel port at " + where;
    if (ec) {
        parallel += " (no parallel-port support loaded: " + procRoot.string() + " is missing)";
    } else {
        std::string known;
        for (const auto& p : ports)
            known += (known.empty() ? "" : ", ") + ports::parallel::hexAddress(p.base);
        parallel += " (the kernel lists: " + (known.empty() ? std::string("none") : known) + ")";
    }

    const auto list = ports::ftdi::listFtdiChips(ftdi);
    const auto pick = pickFtdiChip(list, BusChoice{BusChoice::Kind::Ftdi, {}, {}}, meter);
    if (pick.chip) {
        out.choice = BusChoice{BusChoice::Kind::Ftdi, pick.chip->serial, pick.chip->location};
        out.ftdiChip = pick.chip;
        out.name = pick.name;
        out.report = "--bus auto: " + parallel + "; " + pick.report;
        return out;
    }
    if (!pick.noneAttached) {
        out.report = "--bus auto found no bus to take: " + parallel + ", and " + pick.report;
        return out;
    }
    std::string ftdiPart = "no FTDI USB adapter (looked for " + ftdiIdsLookedFor() + ")";
    if (list.error != 0)
        ftdiPart = "no FTDI USB adapter (the USB devices could not be listed: libftdi " +
                   std::to_string(list.error) + ": " + list.errorText + ")";
    out.report = "--bus auto found no bus: " + parallel + ", and " + ftdiPart +
                 ". Plug an FTDI adapter in, load the parallel port (sudo modprobe parport_pc "
                 "ppdev), or name the bus with --bus; `kt7301 ports` lists what is there";
    return out;
}

BusDetection detectFtdiBus(const BusChoice& bus, ports::ftdi::FtdiDevice& ftdi,
                           const ports::MeterPortChip& meter) {
    BusDetection out;
    const auto pick = pickFtdiChip(ports::ftdi::listFtdiChips(ftdi), bus, meter);
    out.report = pick.report;
    if (pick.chip) {
        out.choice = BusChoice{BusChoice::Kind::Ftdi, pick.chip->serial, pick.chip->location};
        out.ftdiChip = pick.chip;
        out.name = pick.name;
        out.report = "--bus " + busChoiceText(bus) + ": " + pick.report;
    }
    return out;
}

} // namespace kt::hardware
