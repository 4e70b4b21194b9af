#include "cli/board_session.h"

#include "programming/bus_sequence.h"
#include "readout/readout_transaction.h"
#include "trace/vcd_trace.h"

#include <iostream>

namespace kt::cli {

std::unique_ptr<BoardSession> BoardSession::open(const BoardSettings& settings, bool withSerial,
                                                 std::string& error,
                                                 const process::StopSignals* stop,
                                                 bool busOptional) {
    std::unique_ptr<BoardSession> session(new BoardSession(stop));
    // The serial line's reader thread starts in here; the stop signals are for this thread's waits.
    process::StopSignalsBlocked notForTheReader;
    // Every operation's result carries portFailure(), which the subcommand
    // says on stderr: the backend is not to say it a second time.
    hardware::HardwareOptions hardwareOptions = settings.hardware;
    hardwareOptions.lostWrites = ports::LostWritesReport::Caller;
    auto hardware = hardware::makeHardware(hardwareOptions, session->m_ticks,
                                           session->m_pump.dispatcher(), error);
    if (!hardware)
        return nullptr;
    session->m_hardware = std::move(*hardware);
    auto& hw = session->m_hardware;
    if (session->m_progress.enabled())
        hw.portAccess =
            std::make_unique<BitProgressPort>(std::move(hw.portAccess), session->m_progress);

    session->m_address = settings.portAddress;
    if (!hw.portAccess->open(settings.portAddress)) {
        const bool autoBus = settings.hardware.bus.kind == hardware::BusChoice::Kind::Auto;
        if (hw.busChooser && hw.busChooser->foundNoBus() && autoBus) {
            if (!busOptional) {
                error = hw.portAccess->lastError();
                return nullptr;
            }
            session->m_withoutBus = true;
            std::cerr << "kt7301: reading without a board bus; the final level-0 write is "
                         "skipped ("
                      << hw.portAccess->lastError() << ")\n";
        } else {
            const auto chosen = hw.busChooser && hw.busChooser->chosen()
                                    ? hw.busChooser->chosen()
                                    : std::optional(settings.hardware.bus);
            const bool ftdi = !settings.hardware.simulate && chosen &&
                              chosen->kind == hardware::BusChoice::Kind::Ftdi;
            error = std::string(ftdi ? "cannot open the FTDI adapter: "
                                     : "cannot open the parallel port: ") +
                    hw.portAccess->lastError();
            return nullptr;
        }
    }
    if (withSerial) {
        hw.serialLine->setCommPort(settings.serialName);
        hw.serialLine->setActive(true);
        hw.serialLine->setDTRState(true);
        hw.serialLine->setRTSState(false);
        if (!hw.serialLine->Active()) {
            error = "cannot open the serial port " + settings.serialName + ": " +
                    hw.serialLine->lastFailure();
            return nullptr;
        }
    }
    return session;
}

BoardSession::~BoardSession() {
    if (m_hardware.serialLine && m_hardware.serialLine->Active()) {
        m_hardware.serialLine->setDTRState(false);
        m_hardware.serialLine->setRTSState(false);
        m_hardware.serialLine->setActive(false);
    }
}

std::string BoardSession::traceFailure() const {
    return m_hardware.trace ? m_hardware.trace->traceError() : std::string();
}

programming::RegisterImage BoardSession::write(const programming::WriteFieldValues& values) {
    m_building = &values;
    try {
        RunWriteSequence(*m_hardware.portAccess, m_address, *this);
    } catch (const Interrupted&) {
        // A stopped Write ends as every Write does: bus disabled, level 4.
        m_hardware.portAccess->writeWord(m_address, programming::bus_level::Rest);
        m_hardware.portAccess->endOfOperation();
        m_building = nullptr;
        m_progress.finish();
        throw;
    }
    m_hardware.portAccess->endOfOperation();
    m_building = nullptr;
    m_progress.finish();
    return m_image;
}

void BoardSession::settle(std::int32_t ms) {
    Delay(ms);
}

std::optional<std::string> BoardSession::read(bool optical) {
    std::optional<std::string> accepted;
    try {
        accepted = readout::CatchMeterString(*m_hardware.serialLine, !optical, *this);
    } catch (const Interrupted&) {
        // The push-button is never left pressed: level 0, as a Read ends.
        releaseButtonLine();
        m_hardware.portAccess->endOfOperation();
        m_progress.finish();
        throw;
    }
    m_hardware.portAccess->endOfOperation();
    m_progress.finish();
    return accepted;
}

void BoardSession::Delay(std::int32_t ms) {
    if (m_pump.stopRequested())
        throw Interrupted{m_stop->received()};
    m_designedWaitsMs += ms > 0 ? ms : 0;
    ports::responsiveDelay(ms, m_ticks, m_pump);
    if (m_pump.stopRequested())
        throw Interrupted{m_stop->received()};
}

const programming::RegisterImage& BoardSession::buildImage() {
    // The fields were checked before the first port write: this build reports nothing.
    m_image = RegisterImageFor(*m_building);
    return m_image;
}

void BoardSession::PressButton() {
    PressButtonOnPort(*m_hardware.portAccess, m_address, *this);
}

void BoardSession::releaseButtonLine() {
    if (m_withoutBus)
        return; // said once when the session opened
    m_hardware.portAccess->writeWord(m_address, readout::ButtonReleasedLevel);
}

void BoardSession::pollingCycleBegins(int cycle) {
    m_progress.show("Reading: cycle " + std::to_string(cycle + 1) + " of " +
                    std::to_string(readout::PollingCycles));
}

} // namespace kt::cli
