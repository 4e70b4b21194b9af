#include "ports/threaded_serial_line.h"

#include "ports/cluster_former.h"
#include "ports/serial_settings.h"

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
                                       ReportHandler onReport)
    : m_driver(std::move(driver)), m_ticks(ticks), m_toUi(std::move(toUi)),
      m_onReport(std::move(onReport)), m_commPort(serial_settings::InitialCommPort),
      m_anchor(std::make_shared<Anchor>()) {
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
    // one wait of at most 75 ms: the join is short.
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

void ThreadedSerialLine::setCommPort(const std::string& name) {
    std::string cut = name.substr(0, serial_settings::CommPortMaxLength);
    if (cut == m_commPort)
        return;
    m_commPort = std::move(cut);
    if (Active()) {
        closeSequence();
        openSequence();
    }
}

void ThreadedSerialLine::setDTRState(bool raised) {
    if (raised == m_dtr)
        return;
    std::shared_ptr<SerialDevice> device;
    {
        const std::lock_guard lock(m_mutex);
        device = m_device;
    }
    if (!device)
        return; // closed: ignored and not remembered
    report(device->setDtr(raised));
    m_dtr = raised;
}

void ThreadedSerialLine::setRTSState(bool raised) {
    if (raised == m_rts)
        return;
    std::shared_ptr<SerialDevice> device;
    {
        const std::lock_guard lock(m_mutex);
        device = m_device;
    }
    if (!device)
        return;
    report(device->setRts(raised));
    m_rts = raised;
}

void ThreadedSerialLine::ClearInputQueue() {
    std::shared_ptr<SerialDevice> device;
    {
        const std::lock_guard lock(m_mutex);
        device = m_device;
    }
    if (!device)
        return;
    report(device->flush(SerialDevice::Queues::Input));
    // After the flush, so that what the thread read before it is dropped too.
    m_clearCount.fetch_add(1);
}

void ThreadedSerialLine::openSequence() {
    const std::string name = m_commPort.substr(0, serial_settings::DeviceNameMaxLength);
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
    m_dtr = true;
    report(device->setRts(true));
    m_rts = true;
    {
        const std::lock_guard lock(m_mutex);
        m_device = device;
        m_active = true;
        ++m_session;
    }
    m_wake.notify_all();
}

void ThreadedSerialLine::closeSequence() {
    std::shared_ptr<SerialDevice> device;
    {
        const std::lock_guard lock(m_mutex);
        m_active = false;
        device = std::exchange(m_device, nullptr);
    }
    if (!device)
        return;
    m_wake.notify_all();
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
    m_dtr = false;
    report(device->setRts(false));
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
        {
            std::unique_lock lock(m_mutex);
            if (!m_active && !m_stop)
                m_wake.wait_for(lock, serial_settings::ClosedCheckInterval,
                                [this] { return m_stop || m_active; });
            if (m_stop)
                return;
            if (!m_active)
                continue;
            device = m_device;
            m_threadHoldsDevice = true;
            if (m_session != session) {
                // A new open: what waited on the old device was flushed by its close.
                session = m_session;
                former.discardWaiting();
                lastReport.clear();
                emptyWakeups = 0;
                seenClears = m_clearCount.load();
            }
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
            break;
        case SerialDevice::WaitResult::Failed:
            post("Waiting for serial input failed");
            restOutsideDevice(serial_settings::PassInterval);
            continue;
        }
        letGo();
    }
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

void ThreadedSerialLine::postReport(std::string text) {
    m_toUi([anchor = m_anchor, text = std::move(text)] {
        const std::lock_guard lock(anchor->mutex);
        if (anchor->line)
            anchor->line->reportText(text);
    });
}

} // namespace kt
