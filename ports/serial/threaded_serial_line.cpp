#include "ports/serial/threaded_serial_line.h"

#include "ports/serial/cluster_former.h"
#include "ports/serial/serial_port_name.h"
#include "ports/serial/serial_settings.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <utility>

namespace kt {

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

void ThreadedSerialLine::run() {
    using std::chrono::milliseconds;
    ClusterFormer former(m_ticks);
    std::uint64_t session = 0;
    std::uint64_t seenClears = m_clearCount.load();
    std::string lastReport;
    std::string received;
    // Wake-ups that said "input" but brought none: a driver that keeps
    // saying so must not make the thread spin.
    int emptyWakeups = 0;
    // While the device is lost: when it went, or when the last attempt to reopen it was made.
    std::uint32_t lastReopenTry = 0;

    const auto post = [&](const std::string& text) {
        if (text != lastReport) {
            lastReport = text;
            postReport(text);
        }
    };
    const auto dropIfCleared = [&] {
        const std::uint64_t clears = m_clearCount.load();
        if (clears != seenClears) {
            seenClears = clears;
            former.discardWaiting();
        }
    };

    for (;;) {
        std::shared_ptr<SerialDevice> device;
        bool lost = false;
        std::string deviceName;
        {
            std::unique_lock lock(m_mutex);
            if (!m_active && !m_stop)
                m_wake.wait_for(lock, serial_settings::ClosedCheckInterval,
                                [this] { return m_stop || m_active; });
            if (m_stop)
                return;
            if (!m_active)
                continue;
            if (m_session != session) {
                // A new open: what waited on the old device was flushed by its close.
                session = m_session;
                former.discardWaiting();
                lastReport.clear();
                emptyWakeups = 0;
                seenClears = m_clearCount.load();
            }
            lost = m_lost;
            deviceName = m_deviceName;
            if (!lost) {
                device = m_device;
                m_threadHoldsDevice = true;
            }
        }

        if (lost) {
            const std::uint32_t since = ticksSince(lastReopenTry, m_ticks.now());
            const auto interval =
                static_cast<std::uint32_t>(serial_settings::ReopenInterval.count());
            if (since >= interval) {
                lastReopenTry = m_ticks.now();
                std::vector<std::string> failures;
                const bool back = reopenLost(session, failures);
                for (const auto& failure : failures)
                    post(failure);
                if (back) {
                    emptyWakeups = 0;
                    seenClears = m_clearCount.load();
                    postPresence(Presence::Back, deviceName + " is back");
                }
                continue;
            }
            // Each of these rests is a pass that finds nothing waiting, which
            // restarts the allowance; so a later open starts afresh.
            if (former.waiting() == 0)
                (void)former.due(0, false);
            // Short sleeps on the tick counter: the attempt comes on time
            // however the counter runs, and a close or stop ends the wait.
            const milliseconds sleep = std::min<milliseconds>(serial_settings::PassInterval,
                                                              milliseconds(interval - since));
            std::unique_lock lock(m_mutex);
            m_wake.wait_for(lock, sleep,
                            [&] { return m_stop || !m_active || m_session != session; });
            continue;
        }

        const auto letGo = [&] {
            if (!device)
                return;
            device.reset();
            {
                const std::lock_guard lock(m_mutex);
                m_threadHoldsDevice = false;
            }
            m_wake.notify_all();
        };
        const auto restOutsideDevice = [&](milliseconds period) {
            letGo();
            std::unique_lock lock(m_mutex);
            m_wake.wait_for(lock, period,
                            [&] { return m_stop || !m_active || m_session != session; });
        };

        // What was held when ClearInputQueue ran goes; what arrives after it stays.
        dropIfCleared();
        // Status reading: line errors since the last pass, then everything waiting.
        std::uint32_t errors = 0;
        if (const SerialStatus status = device->takeLineErrors(errors); !status.ok())
            post(status.message);
        received.clear();
        if (const SerialStatus status = device->readAvailable(received); !status.ok()) {
            // No cluster; the start time stays and a later pass tries again.
            post(status.message);
            m_readRequest.store(false);
            restOutsideDevice(serial_settings::PassInterval);
            continue;
        }
        emptyWakeups = received.empty() ? emptyWakeups : 0;
        former.receive(received);
        dropIfCleared(); // a clear during the read: drop what the read may have got before the
                         // flush

        if (former.due(errors, m_readRequest.load())) {
            // A clear between the status reading and here leaves an empty read.
            dropIfCleared();
            Cluster cluster = former.handOver(errors);
            m_readRequest.store(false);
            letGo();
            handOver(std::move(cluster));
            continue;
        }

        if (emptyWakeups >= 3) {
            emptyWakeups = 0;
            restOutsideDevice(milliseconds(former.nextPassWithinMs()));
            continue;
        }
        switch (device->waitForInput(milliseconds(former.nextPassWithinMs()))) {
        case SerialDevice::WaitResult::Input:
            ++emptyWakeups; // reset by the next pass if it brings characters
            break;
        case SerialDevice::WaitResult::Timeout:
        case SerialDevice::WaitResult::Interrupted:
            emptyWakeups = 0;
            break;
        case SerialDevice::WaitResult::HungUp:
            emptyWakeups = 0;
            post("The serial device hung up (removed, or the other end closed)");
            letGo();
            if (markLost(session)) {
                lastReopenTry = m_ticks.now();
                postPresence(Presence::Lost,
                             deviceName +
                                 " went away (unplugged, or its other end closed); trying to "
                                 "reopen it every second");
                // Nothing more can join what had arrived: it goes now.
                dropIfCleared();
                if (former.waiting() > 0) {
                    Cluster cluster = former.handOver(0);
                    m_readRequest.store(false);
                    handOver(std::move(cluster));
                }
            }
            continue;
        case SerialDevice::WaitResult::Failed:
            post("Waiting for serial input failed");
            restOutsideDevice(serial_settings::PassInterval);
            continue;
        }
        letGo();
    }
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

} // namespace kt
