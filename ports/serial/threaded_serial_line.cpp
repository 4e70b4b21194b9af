#include "ports/serial/threaded_serial_line.h"

#include "ports/serial/cluster_former.h"
#include "ports/serial/serial_port_name.h"
#include "ports/serial/serial_settings.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <utility>

namespace kt::ports::serial {

/// Outlives the line inside queued functors; `line` is cleared when the line
/// is destroyed, so a late functor finds nothing to touch.
struct ThreadedSerialLine::Anchor {
    std::mutex mutex;
    ThreadedSerialLine* line = nullptr;
};

ThreadedSerialLine::ThreadedSerialLine(std::unique_ptr<SerialDriver> driver,
                                       const TickSource& ticks, UiDispatcher toUi,
                                       ReportHandler onReport, PresenceHandler onPresence)
    : m_driver(std::move(driver)), m_ticks(ticks), m_toUi(std::move(toUi)),
      m_onReport(std::move(onReport)), m_onPresence(std::move(onPresence)),
      m_commPort(serial_settings::InitialCommPort), m_anchor(std::make_shared<Anchor>()) {
    if (!m_driver)
        throw std::invalid_argument("ThreadedSerialLine needs a serial driver");
    if (!m_toUi)
        throw std::invalid_argument("ThreadedSerialLine needs a user-interface dispatcher");
    m_anchor->line = this;
    m_thread = std::thread([this] { run(); });
}

ThreadedSerialLine::~ThreadedSerialLine() {
    if (Active())
        closeSequence();
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    // The thread waits on nothing but m_wake and, while it holds a device,
    // one wait of at most 75 ms; a reopen attempt in progress is one open: the
    // join is short.
    m_thread.join();
    const std::lock_guard lock(m_anchor->mutex);
    m_anchor->line = nullptr;
}

bool ThreadedSerialLine::Active() const {
    const std::lock_guard lock(m_mutex);
    return m_active;
}

void ThreadedSerialLine::setActive(bool active) {
    if (active == Active())
        return;
    if (active)
        openSequence();
    else
        closeSequence();
}

bool ThreadedSerialLine::HungUp() const {
    const std::lock_guard lock(m_mutex);
    return m_active && m_lost;
}

void ThreadedSerialLine::setCommPort(const std::string& name) {
    std::string cut = commPortName(name);
    // The operator choosing the name of a hung-up line again asks for it back now.
    if (cut == m_commPort && !HungUp())
        return;
    m_commPort = std::move(cut);
    if (Active()) {
        closeSequence();
        openSequence();
    }
}

bool ThreadedSerialLine::DTRState() const {
    const std::lock_guard lock(m_mutex);
    return m_dtr;
}

bool ThreadedSerialLine::RTSState() const {
    const std::lock_guard lock(m_mutex);
    return m_rts;
}

void ThreadedSerialLine::setDTRState(bool raised) {
    setModemLine(ModemLine::Dtr, raised);
}

void ThreadedSerialLine::setRTSState(bool raised) {
    setModemLine(ModemLine::Rts, raised);
}

void ThreadedSerialLine::setModemLine(ModemLine which, bool raised) {
    std::shared_ptr<SerialDevice> device;
    {
        // A reopen in progress reads the levels: wait for it, so that the new
        // level reaches either the reopen or the reopened device.
        const std::lock_guard openLock(m_openMutex);
        const std::lock_guard lock(m_mutex);
        bool& level = which == ModemLine::Dtr ? m_dtr : m_rts;
        if (raised == level || !m_active)
            return; // closed: ignored and not remembered
        if (m_lost) {
            level = raised; // the reopen applies it
            return;
        }
        device = m_device;
    }
    report(which == ModemLine::Dtr ? device->setDtr(raised) : device->setRts(raised));
    const std::lock_guard lock(m_mutex);
    (which == ModemLine::Dtr ? m_dtr : m_rts) = raised;
}

void ThreadedSerialLine::ClearInputQueue() {
    std::shared_ptr<SerialDevice> device;
    {
        const std::lock_guard lock(m_mutex);
        if (!m_active)
            return;
        device = m_device;
    }
    // A hung-up line has no driver queue; what the thread holds still goes.
    if (device)
        report(device->flush(SerialDevice::Queues::Input));
    // After the flush, so that what the thread read before it is dropped too.
    m_clearCount.fetch_add(1);
}

void ThreadedSerialLine::openSequence() {
    const std::lock_guard openLock(m_openMutex);
    const std::string name = deviceNamePart(m_commPort);
    std::string reason;
    std::unique_ptr<SerialDevice> opened = m_driver->open(name, reason);
    if (!opened) {
        m_lastFailure = reason.empty() ? "Cannot open serial port " + name : reason;
        return;
    }
    m_lastFailure.clear();
    const std::shared_ptr<SerialDevice> device(std::move(opened));
    report(device->configure());
    report(device->setDtr(true));
    report(device->setRts(true));
    {
        const std::lock_guard lock(m_mutex);
        m_dtr = true;
        m_rts = true;
        m_device = device;
        m_deviceName = name;
        m_active = true;
        m_lost = false;
        ++m_session;
    }
    m_wake.notify_all();
}

void ThreadedSerialLine::closeSequence() {
    std::shared_ptr<SerialDevice> device;
    {
        const std::lock_guard lock(m_mutex);
        m_active = false;
        m_lost = false;
        device = std::exchange(m_device, nullptr);
        if (!device) {
            // Hung up: nothing to release, the levels drop all the same.
            m_dtr = false;
            m_rts = false;
        }
    }
    m_wake.notify_all();
    if (!device)
        return;
    report(device->interrupt());
    {
        std::unique_lock lock(m_mutex);
        if (!m_wake.wait_for(lock, serial_settings::CloseWaitLimit,
                             [this] { return !m_threadHoldsDevice; }))
            // The thread keeps its own reference: the device is released
            // when it lets go, never under its feet.
            reportText("The receive thread did not let go of the serial device within 1.5 s");
    }
    report(device->flush(SerialDevice::Queues::Both));
    report(device->setDtr(false));
    report(device->setRts(false));
    const std::lock_guard lock(m_mutex);
    m_dtr = false;
    m_rts = false;
}

void ThreadedSerialLine::report(const SerialStatus& status) {
    if (!status.ok())
        reportText(status.message);
}

void ThreadedSerialLine::reportText(const std::string& text) {
    m_lastFailure = text;
    if (m_onReport)
        m_onReport(text);
}

/// What the receive thread carries from one pass to the next.
struct ThreadedSerialLine::ReceiveState {
    explicit ReceiveState(const TickSource& ticks) : former(ticks) {}

    ClusterFormer former;
    std::uint64_t session = 0;
    std::uint64_t seenClears = 0;
    std::string lastReport;
    std::string received;
    // Wake-ups that said "input" but brought none: a driver that keeps
    // saying so must not make the thread spin.
    int emptyWakeups = 0;
    // While the device is lost: when it went, or when the last attempt to reopen it was made.
    std::uint32_t lastReopenTry = 0;
    // This pass: the device held (none while lost) and the name it was opened by.
    std::shared_ptr<SerialDevice> device;
    std::string deviceName;
};

void ThreadedSerialLine::run() {
    ReceiveState state(m_ticks);
    state.seenClears = m_clearCount.load();
    for (;;) {
        switch (beginPass(state)) {
        case PassStart::Stop:
            return;
        case PassStart::Closed:
            break;
        case PassStart::Lost:
            retryLost(state);
            break;
        case PassStart::Holding:
            receivePass(state);
            break;
        }
    }
}

ThreadedSerialLine::PassStart ThreadedSerialLine::beginPass(ReceiveState& state) {
    std::unique_lock lock(m_mutex);
    if (!m_active && !m_stop)
        m_wake.wait_for(lock, serial_settings::ClosedCheckInterval,
                        [this] { return m_stop || m_active; });
    if (m_stop)
        return PassStart::Stop;
    if (!m_active)
        return PassStart::Closed;
    if (m_session != state.session) {
        // A new open: what waited on the old device was flushed by its close.
        state.session = m_session;
        state.former.discardWaiting();
        state.lastReport.clear();
        state.emptyWakeups = 0;
        state.seenClears = m_clearCount.load();
    }
    state.deviceName = m_deviceName;
    if (m_lost)
        return PassStart::Lost;
    state.device = m_device;
    m_threadHoldsDevice = true;
    return PassStart::Holding;
}

void ThreadedSerialLine::retryLost(ReceiveState& state) {
    using std::chrono::milliseconds;
    const std::uint32_t since = ticksSince(state.lastReopenTry, m_ticks.now());
    const auto interval = static_cast<std::uint32_t>(serial_settings::ReopenInterval.count());
    if (since >= interval) {
        state.lastReopenTry = m_ticks.now();
        std::vector<std::string> failures;
        const bool back = reopenLost(state.session, failures);
        for (const auto& failure : failures)
            postOnce(state, failure);
        if (back) {
            state.emptyWakeups = 0;
            state.seenClears = m_clearCount.load();
            postPresence(Presence::Back, state.deviceName + " is back");
        }
        return;
    }
    // Each of these rests is a pass that finds nothing waiting, which
    // restarts the allowance; so a later open starts afresh.
    if (state.former.waiting() == 0)
        (void)state.former.due(0, false);
    // Short sleeps on the tick counter: the attempt comes on time
    // however the counter runs, and a close or stop ends the wait.
    rest(state.session,
         std::min<milliseconds>(serial_settings::PassInterval, milliseconds(interval - since)));
}

void ThreadedSerialLine::receivePass(ReceiveState& state) {
    using std::chrono::milliseconds;
    // What was held when ClearInputQueue ran goes; what arrives after it stays.
    dropIfCleared(state);
    // Status reading: line errors since the last pass, then everything waiting.
    std::uint32_t errors = 0;
    if (const SerialStatus status = state.device->takeLineErrors(errors); !status.ok())
        postOnce(state, status.message);
    state.received.clear();
    if (const SerialStatus status = state.device->readAvailable(state.received); !status.ok()) {
        // No cluster; the start time stays and a later pass tries again.
        postOnce(state, status.message);
        m_readRequest.store(false);
        restOutsideDevice(state, serial_settings::PassInterval);
        return;
    }
    state.emptyWakeups = state.received.empty() ? state.emptyWakeups : 0;
    state.former.receive(state.received);
    // A clear during the read: drop what the read may have got before the flush.
    dropIfCleared(state);

    if (state.former.due(errors, m_readRequest.load())) {
        // A clear between the status reading and here leaves an empty read.
        dropIfCleared(state);
        Cluster cluster = state.former.handOver(errors);
        m_readRequest.store(false);
        letGo(state);
        handOver(std::move(cluster));
        return;
    }

    if (state.emptyWakeups >= 3) {
        state.emptyWakeups = 0;
        restOutsideDevice(state, milliseconds(state.former.nextPassWithinMs()));
        return;
    }
    waitForInput(state);
}

void ThreadedSerialLine::waitForInput(ReceiveState& state) {
    const std::chrono::milliseconds within(state.former.nextPassWithinMs());
    switch (state.device->waitForInput(within)) {
    case SerialDevice::WaitResult::Input:
        ++state.emptyWakeups; // reset by the next pass if it brings characters
        break;
    case SerialDevice::WaitResult::Timeout:
    case SerialDevice::WaitResult::Interrupted:
        state.emptyWakeups = 0;
        break;
    case SerialDevice::WaitResult::HungUp:
        state.emptyWakeups = 0;
        postOnce(state, "The serial device hung up (removed, or the other end closed)");
        letGo(state);
        afterHangUp(state);
        return;
    case SerialDevice::WaitResult::Failed:
        postOnce(state, "Waiting for serial input failed");
        restOutsideDevice(state, serial_settings::PassInterval);
        return;
    }
    letGo(state);
}

void ThreadedSerialLine::afterHangUp(ReceiveState& state) {
    if (!markLost(state.session))
        return;
    state.lastReopenTry = m_ticks.now();
    postPresence(Presence::Lost, state.deviceName +
                                     " went away (unplugged, or its other end closed); trying to "
                                     "reopen it every second");
    // Nothing more can join what had arrived: it goes now.
    dropIfCleared(state);
    if (state.former.waiting() > 0) {
        Cluster cluster = state.former.handOver(0);
        m_readRequest.store(false);
        handOver(std::move(cluster));
    }
}

void ThreadedSerialLine::postOnce(ReceiveState& state, const std::string& text) {
    if (text != state.lastReport) {
        state.lastReport = text;
        postReport(text);
    }
}

void ThreadedSerialLine::dropIfCleared(ReceiveState& state) {
    const std::uint64_t clears = m_clearCount.load();
    if (clears != state.seenClears) {
        state.seenClears = clears;
        state.former.discardWaiting();
    }
}

void ThreadedSerialLine::letGo(ReceiveState& state) {
    if (!state.device)
        return;
    state.device.reset();
    {
        const std::lock_guard lock(m_mutex);
        m_threadHoldsDevice = false;
    }
    m_wake.notify_all();
}

void ThreadedSerialLine::restOutsideDevice(ReceiveState& state, std::chrono::milliseconds period) {
    letGo(state);
    rest(state.session, period);
}

void ThreadedSerialLine::rest(std::uint64_t session, std::chrono::milliseconds period) {
    std::unique_lock lock(m_mutex);
    m_wake.wait_for(lock, period, [&] { return m_stop || !m_active || m_session != session; });
}

bool ThreadedSerialLine::markLost(std::uint64_t session) {
    std::shared_ptr<SerialDevice> dead;
    {
        const std::lock_guard lock(m_mutex);
        if (!m_active || m_session != session || !m_device)
            return false;
        dead = std::exchange(m_device, nullptr);
        m_lost = true;
    }
    // Released here, outside the lock, unless the user-interface thread is in
    // a call on it this very moment; then as that call ends.
    return true;
}

bool ThreadedSerialLine::reopenLost(std::uint64_t session, std::vector<std::string>& failures) {
    const std::lock_guard openLock(m_openMutex);
    std::string name;
    bool dtr = true;
    bool rts = true;
    {
        const std::lock_guard lock(m_mutex);
        if (m_stop || !m_active || m_session != session || !m_lost)
            return false;
        name = m_deviceName;
        dtr = m_dtr;
        rts = m_rts;
    }
    std::string reason;
    std::unique_ptr<SerialDevice> opened = m_driver->open(name, reason);
    if (!opened) {
        failures.push_back(reason.empty() ? "Cannot open serial port " + name : reason);
        return false;
    }
    // Declared before the lock below, so that a device nobody wants any more
    // is released after the lock, still inside this attempt.
    const std::shared_ptr<SerialDevice> device(std::move(opened));
    for (const SerialStatus& status :
         {device->configure(), device->setDtr(dtr), device->setRts(rts)})
        if (!status.ok())
            failures.push_back(status.message);
    const std::lock_guard lock(m_mutex);
    // The levels cannot have changed: setting them waits for this attempt.
    if (m_stop || !m_active || m_session != session || !m_lost)
        return false;
    m_device = device;
    m_lost = false;
    return true;
}

void ThreadedSerialLine::handOver(Cluster cluster) {
    std::uint64_t sequence = 0;
    {
        const std::lock_guard lock(m_mutex);
        sequence = ++m_postedCount;
    }
    m_toUi([anchor = m_anchor, sequence, cluster = std::move(cluster)]() mutable {
        const std::lock_guard lock(anchor->mutex);
        if (anchor->line)
            anchor->line->appendHandedOver(sequence, std::move(cluster));
    });
    std::unique_lock lock(m_mutex);
    m_wake.wait(lock, [&] { return m_stop || m_appendedCount >= sequence; });
}

void ThreadedSerialLine::appendHandedOver(std::uint64_t sequence, Cluster cluster) {
    appendCluster(std::move(cluster));
    {
        const std::lock_guard lock(m_mutex);
        m_appendedCount = std::max(m_appendedCount, sequence);
    }
    m_wake.notify_all();
}

template <typename Call> void ThreadedSerialLine::postToLine(Call call) {
    m_toUi([anchor = m_anchor, call = std::move(call)] {
        const std::lock_guard lock(anchor->mutex);
        if (anchor->line)
            call(*anchor->line);
    });
}

void ThreadedSerialLine::postPresence(Presence presence, std::string text) {
    if (!m_onPresence)
        return;
    postToLine([presence, text = std::move(text)](ThreadedSerialLine& line) {
        line.m_onPresence(presence, text);
    });
}

void ThreadedSerialLine::postReport(std::string text) {
    postToLine([text = std::move(text)](ThreadedSerialLine& line) { line.reportText(text); });
}

} // namespace kt::ports::serial
