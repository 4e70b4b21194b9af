#pragma once

#include "ports/serial/serial_device.h"
#include "ports/serial_line.h"
#include "ports/tick_source.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kt::ports::serial {

/// The serial line with its receive thread.
///
/// The thread runs from construction to destruction. While the line is open
/// it reads what the device holds, forms clusters (ClusterFormer) and hands
/// each one to the user-interface thread through `toUi`, blocking until it
/// has been appended to the queue; so the queue is touched on the UI thread
/// only and clusters arrive in forming order. While the line is closed the
/// thread checks every 200 ms (and is woken by an open).
///
/// The thread holds the device only inside a pass and its wait, never while
/// it waits for a hand-over, and a close waits (at most 1.5 s) until it has
/// let go before the device is released; so closing never waits for the UI
/// thread and the thread never touches a released device.
///
/// Failures after a successful open are not the operator's business: they
/// never change Active, and go to lastFailure() and to `onReport`.
///
/// A device that goes away while the line is open (a USB adapter unplugged,
/// the other end of a pseudo-terminal closed) leaves the line Active and hung
/// up: the thread hands over what it had received, releases the device (lock
/// and descriptor) and tries the same name again every ReopenInterval, on the
/// line's tick counter, with the line settings and the DTR and RTS levels the
/// line holds. It sleeps at most PassInterval at a time meanwhile, so a close
/// or destruction ends the retrying at once. `onPresence` hears of each loss
/// and each return. Device opens of both threads are serialised, so that the
/// thread's attempt never makes an open of the user-interface thread find the
/// device in use.
class ThreadedSerialLine final : public SerialLine {
public:
    /// Runs a functor later on the user-interface thread. Must not block and
    /// must not run the functor before returning.
    using UiDispatcher = std::function<void(std::function<void()>)>;
    /// Receives the line's failure reports on the user-interface thread.
    using ReportHandler = std::function<void(const std::string&)>;
    /// Whether the open line's device went away or came back.
    enum class Presence { Lost, Back };
    /// Told on the user-interface thread of each loss and return of the
    /// device, with one line of text for the operator's log.
    using PresenceHandler = std::function<void(Presence, const std::string&)>;

    ThreadedSerialLine(std::unique_ptr<SerialDriver> driver, const TickSource& ticks,
                       UiDispatcher toUi, ReportHandler onReport = {},
                       PresenceHandler onPresence = {});
    /// Closes the line if open, stops the thread; clusters still queued are
    /// freed. A hand-over functor that runs later does nothing.
    ~ThreadedSerialLine() override;

    ThreadedSerialLine(const ThreadedSerialLine&) = delete;
    ThreadedSerialLine& operator=(const ThreadedSerialLine&) = delete;

    bool Active() const override;
    void setActive(bool active) override;
    bool HungUp() const override;
    std::string CommPort() const override { return m_commPort; }
    void setCommPort(const std::string& name) override;
    bool DTRState() const override;
    void setDTRState(bool raised) override;
    bool RTSState() const override;
    void setRTSState(bool raised) override;
    bool ReadRequest() const override { return m_readRequest.load(); }
    void setReadRequest(bool request) override { m_readRequest.store(request); }
    void ClearInputQueue() override;

    /// Why the last open failed, or the last failure after an open; empty if none.
    std::string lastFailure() const override { return m_lastFailure; }

    /// The receive thread, for measurements (CPU time).
    std::thread::native_handle_type receiveThreadHandle() { return m_thread.native_handle(); }

private:
    struct Anchor;
    enum class ModemLine { Dtr, Rts };

    void openSequence();
    void closeSequence();
    void setModemLine(ModemLine which, bool raised);
    void report(const SerialStatus& status);
    void reportText(const std::string& text);

    // Receive thread.
    struct ReceiveState;
    enum class PassStart { Stop, Closed, Lost, Holding };
    void run();
    /// Waits while the line is closed, then takes what this pass works on:
    /// the device (held until letGo), or the news that it is lost.
    PassStart beginPass(ReceiveState& state);
    /// While the device is lost: one reopen attempt when it is due, else a short rest.
    void retryLost(ReceiveState& state);
    /// Reads what the held device has, hands over a cluster that is due, else waits for input.
    void receivePass(ReceiveState& state);
    void waitForInput(ReceiveState& state);
    /// The device hung up: takes it off the line and hands over what had arrived.
    void afterHangUp(ReceiveState& state);
    /// Posts a report unless it repeats the last one.
    void postOnce(ReceiveState& state, const std::string& text);
    void dropIfCleared(ReceiveState& state);
    /// Lets go of the device of this pass, so that a waiting close may go on.
    void letGo(ReceiveState& state);
    void restOutsideDevice(ReceiveState& state, std::chrono::milliseconds period);
    /// Waits `period` unless the line stops, closes or reopens meanwhile.
    void rest(std::uint64_t session, std::chrono::milliseconds period);
    /// Takes the device of `session` off the line after it went away; false
    /// when the line has been closed or reopened meanwhile.
    bool markLost(std::uint64_t session);
    /// One attempt to reopen the lost device of `session`; failures go to `failures`.
    bool reopenLost(std::uint64_t session, std::vector<std::string>& failures);
    void handOver(Cluster cluster);
    void postReport(std::string text);
    void postPresence(Presence presence, std::string text);
    /// Runs `call` on the line from the user-interface thread, unless the line
    /// has been destroyed by then.
    template <typename Call> void postToLine(Call call);
    // UI thread, from a hand-over functor.
    void appendHandedOver(std::uint64_t sequence, Cluster cluster);

    // UI thread only.
    std::unique_ptr<SerialDriver> m_driver;
    const TickSource& m_ticks;
    UiDispatcher m_toUi;
    ReportHandler m_onReport;
    PresenceHandler m_onPresence;
    std::string m_commPort;
    std::string m_lastFailure;

    // Held by whoever opens a device: the open sequence, and the receive
    // thread's reopen attempt. Taken before m_mutex, never after it.
    std::mutex m_openMutex;

    std::atomic<bool> m_readRequest{false};
    // Bumped after each ClearInputQueue flush: the thread drops what it holds.
    std::atomic<std::uint64_t> m_clearCount{0};

    // Shared with the receive thread, under m_mutex.
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_active = false;
    bool m_stop = false;
    // Active, but the device went away: m_device is null until it is back.
    bool m_lost = false;
    // Written by the user-interface thread; read by a reopen.
    bool m_dtr = true;
    bool m_rts = true;
    std::string m_deviceName; // what the open sequence opened
    std::shared_ptr<SerialDevice> m_device;
    std::uint64_t m_session = 0; // bumped at every open
    bool m_threadHoldsDevice = false;
    std::uint64_t m_postedCount = 0;
    std::uint64_t m_appendedCount = 0;

    // Lets hand-over functors that run after destruction find no line.
    std::shared_ptr<Anchor> m_anchor;

    std::thread m_thread; // last: starts after everything above exists
};

} // namespace kt::ports::serial
