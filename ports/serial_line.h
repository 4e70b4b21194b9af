#pragma once

#include "ports/cluster.h"

#include <cstdint>
#include <string>

namespace kt::ports {

/// The serial line as the main window uses it: a receive-only line whose
/// received characters are collected into clusters that wait in a queue.
/// Every member is for the user-interface thread only.
///
/// Property rules: setting a property to its current value does nothing,
/// except the same CommPort on a hung-up line, which reopens it; DTR/RTS sets
/// while closed are ignored and not remembered (while hung up they are
/// remembered for the reopen); the queue survives ClearInputQueue, close and
/// reopen.
class SerialLine {
public:
    virtual ~SerialLine() = default;

    virtual bool Active() const = 0;
    /// True: the open sequence; false: the close sequence.
    virtual void setActive(bool active) = 0;

    /// True while the line is open but its device has gone away (unplugged, or
    /// the other end closed); the line keeps trying to reopen the same name.
    /// Setting the same CommPort again then reopens it at once.
    virtual bool HungUp() const = 0;

    virtual std::string CommPort() const = 0;
    /// Cut as commPortName() cuts (255 characters, a path up to PATH_MAX); a change (case
    /// significant) reopens an open line, and so does the same name while the line is hung up.
    virtual void setCommPort(const std::string& name) = 0;

    virtual bool DTRState() const = 0;
    virtual void setDTRState(bool raised) = 0;
    virtual bool RTSState() const = 0;
    virtual void setRTSState(bool raised) = 0;

    virtual bool ReadRequest() const = 0;
    virtual void setReadRequest(bool request) = 0;

    /// While open: throws away received characters not yet handed over.
    virtual void ClearInputQueue() = 0;

    /// Why the last open, or the last device call after it, failed; empty if none did.
    virtual std::string lastFailure() const = 0;

    std::int32_t PendingClusterSize() const { return m_queue.pendingSize(); }
    std::int32_t PendingClusterError() const { return m_queue.pendingError(); }
    std::string TakePendingCluster() { return m_queue.take(); }

protected:
    /// Hand-over target: called on the user-interface thread only.
    void appendCluster(Cluster c) { m_queue.append(std::move(c)); }

private:
    ClusterQueue m_queue;
};

} // namespace kt::ports
