#include "readout/readout_transaction.h"

namespace kt::readout {

void PressButtonOnPort(ports::PortAccess& port, std::uint16_t address, ReadoutHost& host) {
    port.writeWord(address, readout::ButtonPressedLevel);
    host.Delay(readout::PressMs);
    port.writeWord(address, readout::ButtonReleasedLevel);
}

std::optional<std::string> CatchMeterString(ports::SerialLine& line, bool pushViaParallel,
                                            ReadoutHost& host) {
    line.ClearInputQueue();
    line.setReadRequest(false);

    // Old clusters would pass for the meter's answer. Each look sees only the
    // oldest one, so a cluster of length 0 at the head stops the drain.
    for (int look = 0; look < readout::DrainLooks; ++look) {
        if (line.PendingClusterSize() > 0)
            line.TakePendingCluster();
    }

    if (pushViaParallel) {
        host.PressButton();
        host.Delay(readout::WaitAfterFirstPressMs);
    } else {
        host.Delay(readout::OpticalFirstWaitMs);
    }

    std::optional<std::string> accepted;
    for (int cycle = 0; cycle < readout::PollingCycles && !accepted; ++cycle) {
        host.pollingCycleBegins(cycle);
        if (line.PendingClusterSize() == readout::StringLength && line.PendingClusterError() == 0)
            accepted = line.TakePendingCluster();
        else
            // A damaged 75-character cluster goes too, so it cannot hide a clean one behind it.
            line.TakePendingCluster();

        if (pushViaParallel)
            host.PressButton();
        else
            host.Delay(readout::OpticalCycleWaitMs);
        if (cycle == readout::ExtraWaitCycle)
            host.Delay(readout::ExtraWaitMs);
    }

    host.releaseButtonLine();
    return accepted;
}

} // namespace kt::readout
