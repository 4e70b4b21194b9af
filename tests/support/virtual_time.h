#pragma once

#include "ports/responsive_delay.h"
#include "ports/tick_source.h"

#include <QCoreApplication>

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace kt::test {

/// Virtual milliseconds for the real window: a wait jumps the clock to its end
/// or to the next scheduled action, whichever comes first, and then lets Qt
/// dispatch what is pending. Actions run while events are being handled, as
/// the serial line's hand-overs and the operator's input do.
class VirtualTime final : public ports::TickSource, public ports::EventPump {
public:
    std::uint32_t now() const override { return m_ticks; }

    void processPending() override {
        runDueActions();
        QCoreApplication::processEvents();
    }

    void waitForEvents(std::uint32_t maxMs) override {
        std::uint32_t target = m_ticks + maxMs;
        if (!m_actions.empty() && m_actions.begin()->first < target)
            target = std::max(m_ticks, m_actions.begin()->first);
        m_waitedMs += target - m_ticks;
        m_ticks = target;
        processPending();
    }

    /// Runs `action` at the first event handling at or after `atTick`.
    void at(std::uint32_t atTick, std::function<void()> action) {
        m_actions.emplace(atTick, std::move(action));
    }
    void setNow(std::uint32_t ticks) { m_ticks = ticks; }
    /// Virtual time spent sleeping in waits, as opposed to jumps made by actions.
    std::uint64_t waitedMs() const { return m_waitedMs; }

private:
    void runDueActions() {
        while (!m_actions.empty() && m_actions.begin()->first <= m_ticks) {
            auto action = std::move(m_actions.begin()->second);
            m_actions.erase(m_actions.begin());
            action();
        }
    }

    std::uint32_t m_ticks = 1'000'000;
    std::uint64_t m_waitedMs = 0;
    std::multimap<std::uint32_t, std::function<void()>> m_actions;
};

} // namespace kt::test
