#pragma once

#include "ports/serial_line.h"

#include <functional>
#include <string>
#include <vector>

namespace kt::test {

/// A serial line without a device: records every property change the window
/// makes, opens only the names it is told to, and takes clusters from the test.
class ScriptedSerialLine final : public ports::SerialLine {
public:
    std::function<bool(const std::string&)> canOpen = [](const std::string&) { return true; };
    std::vector<std::string> calls;
    int clearInputQueueCalls = 0;
    /// The device went away while open (cleared by a close).
    bool hungUp = false;

    bool Active() const override { return m_active; }
    bool HungUp() const override { return m_active && hungUp; }
    void setActive(bool active) override {
        if (active == m_active)
            return;
        m_active = active && canOpen(m_name);
        hungUp = false;
        calls.push_back(active ? (m_active ? "open " + m_name : "open failed " + m_name) : "close");
    }
    // A new name on an open line closes it and opens the new device at once;
    // so does the same name on a hung-up line.
    std::string CommPort() const override { return m_name; }
    void setCommPort(const std::string& name) override {
        if (name == m_name && !HungUp())
            return;
        const bool reopen = m_active;
        if (reopen)
            setActive(false);
        m_name = name;
        calls.push_back("name " + name);
        if (reopen)
            setActive(true);
    }
    bool DTRState() const override { return m_dtr; }
    void setDTRState(bool raised) override {
        if (m_active) {
            m_dtr = raised;
            calls.push_back(raised ? "DTR on" : "DTR off");
        }
    }
    bool RTSState() const override { return m_rts; }
    void setRTSState(bool raised) override {
        if (m_active) {
            m_rts = raised;
            calls.push_back(raised ? "RTS on" : "RTS off");
        }
    }
    bool ReadRequest() const override { return m_readRequest; }
    void setReadRequest(bool request) override { m_readRequest = request; }
    void ClearInputQueue() override { ++clearInputQueueCalls; }
    std::string lastFailure() const override { return m_active ? "" : "cannot open " + m_name; }

    std::size_t clustersWaiting() {
        // Counted by taking and putting back, through the public queue operations only.
        std::vector<ports::Cluster> taken;
        while (PendingClusterSize() >= 0) {
            const auto error = static_cast<std::uint32_t>(PendingClusterError());
            taken.push_back({TakePendingCluster(), error});
        }
        for (auto& c : taken)
            appendCluster(std::move(c));
        return taken.size();
    }

    /// A cluster handed over now (call it while events are handled).
    void deliver(std::string text, std::uint32_t error = 0) {
        appendCluster(ports::Cluster{std::move(text), error});
    }

private:
    bool m_active = false;
    std::string m_name = "COM1";
    bool m_dtr = true;
    bool m_rts = true;
    bool m_readRequest = false;
};

} // namespace kt::test
