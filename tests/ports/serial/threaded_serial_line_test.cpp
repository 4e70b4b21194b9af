#include "ports/serial/threaded_serial_line.h"

#include "ports/serial/serial_settings.h"
#include "serial_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kt::ports::serial {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Presence = ThreadedSerialLine::Presence;

// What the fake devices share with the test: the calls the user-interface
// thread makes (in order), the input the receive thread finds, and the
// timeouts it sleeps with.
struct FakeLine {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> calls;
    std::set<std::string> unopenable;
    bool modemLinesFail = false;
    std::string input;
    std::uint32_t errors = 0;
    bool interrupted = false;
    bool hungUp = false; // the device went away: waits say so at once
    int reads = 0;
    int waits = 0;
    long shortestWaitMs = 1'000'000;
    long longestWaitMs = 0;

    void record(std::string call) {
        {
            const std::lock_guard lock(mutex);
            calls.push_back(std::move(call));
        }
        changed.notify_all();
    }
    std::vector<std::string> takeCalls() {
        const std::lock_guard lock(mutex);
        return std::exchange(calls, {});
    }
    /// Waits until `call` has been made `times` times since the last takeCalls().
    bool waitForCall(const std::string& call, std::chrono::milliseconds timeout, long times = 1) {
        std::unique_lock lock(mutex);
        return changed.wait_for(
            lock, timeout, [&] { return std::count(calls.begin(), calls.end(), call) >= times; });
    }
    void set(bool FakeLine::*flag, bool value) {
        {
            const std::lock_guard lock(mutex);
            this->*flag = value;
        }
        changed.notify_all();
    }
    void setOpenable(const std::string& name, bool openable) {
        const std::lock_guard lock(mutex);
        if (openable)
            unopenable.erase(name);
        else
            unopenable.insert(name);
    }
    void feed(const std::string& bytes, std::uint32_t lineErrors = 0) {
        {
            const std::lock_guard lock(mutex);
            input += bytes;
            errors |= lineErrors;
        }
        changed.notify_all();
    }
    bool waitUntilRead(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [this] { return input.empty(); });
    }
    int readCount() {
        const std::lock_guard lock(mutex);
        return reads;
    }
};

class FakeDevice final : public SerialDevice {
public:
    explicit FakeDevice(std::shared_ptr<FakeLine> line) : m_line(std::move(line)) {}
    ~FakeDevice() override { m_line->record("release"); }

    SerialStatus configure() override {
        m_line->record("configure");
        return SerialStatus::success();
    }
    SerialStatus setDtr(bool raised) override { return modem("dtr", raised); }
    SerialStatus setRts(bool raised) override { return modem("rts", raised); }
    SerialStatus flush(Queues which) override {
        m_line->record(which == Queues::Input ? "flush input" : "flush both");
        const std::lock_guard lock(m_line->mutex);
        m_line->input.clear();
        return SerialStatus::success();
    }
    SerialStatus takeLineErrors(std::uint32_t& flags) override {
        const std::lock_guard lock(m_line->mutex);
        flags = std::exchange(m_line->errors, 0U);
        return SerialStatus::success();
    }
    SerialStatus readAvailable(std::string& out) override {
        {
            const std::lock_guard lock(m_line->mutex);
            out += std::exchange(m_line->input, {});
            ++m_line->reads;
        }
        m_line->changed.notify_all();
        return SerialStatus::success();
    }
    WaitResult waitForInput(std::chrono::milliseconds timeout) override {
        std::unique_lock lock(m_line->mutex);
        ++m_line->waits;
        m_line->shortestWaitMs = std::min<long>(m_line->shortestWaitMs, timeout.count());
        m_line->longestWaitMs = std::max<long>(m_line->longestWaitMs, timeout.count());
        m_line->changed.wait_for(lock, timeout, [this] {
            return m_line->interrupted || m_line->hungUp || !m_line->input.empty();
        });
        if (std::exchange(m_line->interrupted, false))
            return WaitResult::Interrupted;
        if (m_line->hungUp)
            return WaitResult::HungUp;
        return m_line->input.empty() ? WaitResult::Timeout : WaitResult::Input;
    }
    SerialStatus interrupt() override {
        {
            const std::lock_guard lock(m_line->mutex);
            m_line->interrupted = true;
        }
        m_line->changed.notify_all();
        return SerialStatus::success();
    }

private:
    SerialStatus modem(const char* name, bool raised) {
        m_line->record(std::string(name) + (raised ? " 1" : " 0"));
        const std::lock_guard lock(m_line->mutex);
        if (m_line->modemLinesFail)
            return SerialStatus::failure(SerialErrc::NotSupported,
                                         std::string("no ") + name + " on this device");
        return SerialStatus::success();
    }

    std::shared_ptr<FakeLine> m_line;
};

class FakeDriver final : public SerialDriver {
public:
    explicit FakeDriver(std::shared_ptr<FakeLine> line) : m_line(std::move(line)) {}
    std::unique_ptr<SerialDevice> open(const std::string& name, std::string& reason) override {
        m_line->record("open " + name);
        bool refuse = false;
        {
            const std::lock_guard lock(m_line->mutex);
            refuse = m_line->unopenable.count(name) != 0;
            m_line->input.clear();
        }
        if (refuse) {
            reason = "no such port: " + name;
            return nullptr;
        }
        return std::make_unique<FakeDevice>(m_line);
    }

private:
    std::shared_ptr<FakeLine> m_line;
};

class SerialLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        line = std::make_unique<ThreadedSerialLine>(
            std::make_unique<FakeDriver>(fake), ticks, ui.dispatcher(),
            [this](const std::string& text) { reports.push_back(text); });
    }

    // FormCreate's serial steps.
    void startStep() {
        line->setCommPort("com1");
        line->setActive(true);
        line->setDTRState(true);
        line->setRTSState(false);
    }
    // cboxPortChange.
    void comboChange(const std::string& text) {
        line->setActive(false);
        line->setCommPort(text);
        line->setActive(true);
        line->setDTRState(true);
        line->setRTSState(false);
    }
    // Takes clusters off the queue as they arrive until `count` have come.
    std::vector<Cluster> collect(std::size_t count) {
        std::vector<Cluster> got;
        ui.pumpUntil(
            [&] {
                while (line->PendingClusterSize() >= 0) {
                    const auto error = static_cast<std::uint32_t>(line->PendingClusterError());
                    got.push_back({line->TakePendingCluster(), error});
                }
                return got.size() >= count;
            },
            3s);
        return got;
    }

    std::shared_ptr<FakeLine> fake = std::make_shared<FakeLine>();
    test::UiQueue ui; // outlives the line: late functors still find their queue
    SteadyTickSource ticks;
    std::vector<std::string> reports;
    std::unique_ptr<ThreadedSerialLine> line;
};

TEST_F(SerialLineTest, StartsClosedWithDefaultsAndAnEmptyQueue) {
    EXPECT_FALSE(line->Active());
    EXPECT_EQ(line->CommPort(), "COM1");
    EXPECT_TRUE(line->DTRState());
    EXPECT_TRUE(line->RTSState());
    EXPECT_FALSE(line->ReadRequest());
    EXPECT_EQ(line->PendingClusterSize(), -1);
    EXPECT_EQ(line->PendingClusterError(), -1);
    EXPECT_EQ(line->TakePendingCluster(), "");
    EXPECT_THAT(fake->takeCalls(), IsEmpty());
}

TEST_F(SerialLineTest, StartStepRaisesDtrThenRtsAndEndsWithRtsLow) {
    startStep();
    EXPECT_THAT(fake->takeCalls(),
                ElementsAre("open com1", "configure", "dtr 1", "rts 1", "rts 0"));
    EXPECT_TRUE(line->Active());
    EXPECT_TRUE(line->DTRState());
    EXPECT_FALSE(line->RTSState());
}

TEST_F(SerialLineTest, CloseStepLowersDtrThenRtsThenClosesAndReleases) {
    startStep();
    fake->takeCalls();
    line->setDTRState(false);
    line->setRTSState(false); // already low: nothing
    line->setActive(false);
    EXPECT_THAT(fake->takeCalls(), ElementsAre("dtr 0", "flush both", "dtr 0", "rts 0", "release"));
    EXPECT_FALSE(line->Active());
    EXPECT_FALSE(line->DTRState());
    EXPECT_FALSE(line->RTSState());
}

TEST_F(SerialLineTest, ComboChangeAlwaysClosesAndReopensEvenOnTheSameName) {
    startStep();
    for (const std::string name : {"com1", "com2"}) {
        SCOPED_TRACE(name);
        fake->takeCalls();
        comboChange(name);
        EXPECT_THAT(fake->takeCalls(),
                    ElementsAre("flush both", "dtr 0", "rts 0", "release", "open " + name,
                                "configure", "dtr 1", "rts 1", "rts 0"));
        EXPECT_TRUE(line->Active());
        EXPECT_EQ(line->CommPort(), name);
    }
}

TEST_F(SerialLineTest, SetsEqualToTheStateOfAnOpenLineDoNothing) {
    startStep();
    fake->takeCalls();
    line->setActive(true);
    line->setCommPort("com1");
    line->setDTRState(true);
    line->setRTSState(false);
    line->setReadRequest(false);
    EXPECT_THAT(fake->takeCalls(), IsEmpty());
    EXPECT_TRUE(line->Active());
    EXPECT_TRUE(line->DTRState());
    EXPECT_FALSE(line->RTSState());
}

TEST_F(SerialLineTest, SetsOnAClosedLineAreIgnoredAndNotRemembered) {
    startStep();
    line->setActive(false); // DTR and RTS now low
    fake->takeCalls();

    line->setActive(false);
    line->setDTRState(true);
    line->setRTSState(true);
    line->ClearInputQueue();
    EXPECT_THAT(fake->takeCalls(), IsEmpty());
    EXPECT_FALSE(line->DTRState());
    EXPECT_FALSE(line->RTSState());

    line->setActive(true); // the open raises both again
    EXPECT_THAT(fake->takeCalls(), ElementsAre("open com1", "configure", "dtr 1", "rts 1"));
    EXPECT_TRUE(line->DTRState());
    EXPECT_TRUE(line->RTSState());
}

TEST_F(SerialLineTest, CommPortIsCaseSensitiveAndReopensInsideTheAssignment) {
    startStep();
    fake->takeCalls();
    line->setCommPort("COM1");
    EXPECT_THAT(fake->takeCalls(), ElementsAre("flush both", "dtr 0", "rts 0", "release",
                                               "open COM1", "configure", "dtr 1", "rts 1"));
    EXPECT_TRUE(line->Active());

    line->setActive(false);
    fake->takeCalls();
    line->setCommPort("com2"); // closed: only stored
    EXPECT_THAT(fake->takeCalls(), IsEmpty());
    EXPECT_EQ(line->CommPort(), "com2");
    EXPECT_FALSE(line->Active());
}

TEST_F(SerialLineTest, UnopenableNameLeavesTheLineClosedAndEachOpenTriesAgain) {
    fake->unopenable = {"com9"};
    startStep();
    fake->takeCalls();

    // The setup dialog's sequence: name, Active, DTR, RTS.
    line->setCommPort("com9");
    EXPECT_FALSE(line->Active());
    line->setActive(true);
    line->setDTRState(true);
    line->setRTSState(false);
    EXPECT_THAT(fake->takeCalls(),
                ElementsAre("flush both", "dtr 0", "rts 0", "release", "open com9", "open com9"));
    EXPECT_FALSE(line->Active());
    EXPECT_EQ(line->CommPort(), "com9");
    EXPECT_THAT(line->lastFailure(), ::testing::HasSubstr("com9"));
}

TEST_F(SerialLineTest, LongNamesAreKeptTo255AndOpenedBy79Characters) {
    std::string name;
    for (int i = 0; i < 300; ++i)
        name.push_back(static_cast<char>('a' + i % 26));
    line->setCommPort(name);
    EXPECT_EQ(line->CommPort(), name.substr(0, 255));
    line->setActive(true);
    EXPECT_THAT(fake->takeCalls(), ::testing::Contains("open " + name.substr(0, 79)));
    // A name equal in its first 255 characters is no change.
    line->setCommPort(name.substr(0, 255) + "zzz");
    EXPECT_THAT(fake->takeCalls(), IsEmpty());
}

TEST_F(SerialLineTest, LongPathsAreKeptAndOpenedWhole) {
    const std::string path = "/dev/serial/by-id/usb-" + std::string(280, 'x') + "-if00-port0";
    line->setCommPort(path);
    EXPECT_EQ(line->CommPort(), path);
    line->setActive(true);
    EXPECT_THAT(fake->takeCalls(), ::testing::Contains("open " + path));
}

TEST_F(SerialLineTest, FailuresAfterOpenAreReportedButLeaveTheLineOpen) {
    fake->modemLinesFail = true;
    startStep();
    EXPECT_TRUE(line->Active());
    EXPECT_THAT(line->lastFailure(), ::testing::HasSubstr("rts"));
    EXPECT_EQ(reports.size(), 3U); // dtr up, rts up, rts down
}

// ---------------------------------------------------------------------------
// Hand-over of clusters to the user-interface thread.

TEST_F(SerialLineTest, ReadRequestHandsOverWhatWaitsAndIsReset) {
    startStep();
    fake->feed("abc");
    line->setReadRequest(true);
    ASSERT_TRUE(ui.pumpUntil([&] { return line->PendingClusterSize() == 3; }, 3s));
    EXPECT_EQ(line->PendingClusterError(), 0);
    EXPECT_FALSE(line->ReadRequest());
    EXPECT_EQ(line->TakePendingCluster(), "abc");
    EXPECT_EQ(line->PendingClusterSize(), -1);
}

TEST_F(SerialLineTest, LineErrorEndsTheClusterWithItsCode) {
    startStep();
    fake->feed(std::string("ab\0c", 4), line_error::Parity | line_error::Framing);
    EXPECT_THAT(collect(1), ElementsAre(Cluster{"abc", 12}));
}

TEST_F(SerialLineTest, ThreadWaitsForEachHandOverAndKeepsFormingOrder) {
    startStep();
    fake->feed("one");
    line->setReadRequest(true);
    ASSERT_TRUE(ui.waitForPosted(1, 3s));
    // Blocked in the hand-over, the thread reads nothing more.
    const int readsWhileBlocked = fake->readCount();
    fake->feed("two");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(fake->readCount(), readsWhileBlocked);
    EXPECT_EQ(ui.waiting(), 1U);
    EXPECT_EQ(line->PendingClusterSize(), -1); // nothing joins the queue outside event handling

    ASSERT_EQ(ui.pumpOnce(), 1);
    EXPECT_EQ(line->PendingClusterSize(), 3);
    line->setReadRequest(true);
    EXPECT_THAT(collect(2), ElementsAre(Cluster{"one", 0}, Cluster{"two", 0}));
}

TEST_F(SerialLineTest, QueueSurvivesClearInputQueueCloseAndReopen) {
    startStep();
    fake->feed("abc");
    line->setReadRequest(true);
    ASSERT_TRUE(ui.pumpUntil([&] { return line->PendingClusterSize() == 3; }, 3s));
    fake->takeCalls();

    line->ClearInputQueue();
    line->setActive(false);
    line->setActive(true);
    EXPECT_THAT(fake->takeCalls(), ::testing::Contains("flush input"));
    EXPECT_EQ(line->PendingClusterSize(), 3);
    EXPECT_EQ(line->TakePendingCluster(), "abc");
}

TEST_F(SerialLineTest, ClearInputQueueDropsCharactersNotYetHandedOver) {
    startStep();
    fake->feed("xyz");
    ASSERT_TRUE(fake->waitUntilRead(3s)); // now held by the receive thread
    line->ClearInputQueue();
    fake->feed("Q");
    line->setReadRequest(true);
    EXPECT_THAT(collect(1), ElementsAre(Cluster{"Q", 0}));
}

TEST_F(SerialLineTest, CloseWithAHandOverPendingNeitherWaitsForTheUiNorLosesTheCluster) {
    startStep();
    fake->feed("late");
    line->setReadRequest(true);
    ASSERT_TRUE(ui.waitForPosted(1, 3s));
    fake->takeCalls();

    const auto start = std::chrono::steady_clock::now();
    line->setActive(false);
    EXPECT_LT(std::chrono::steady_clock::now() - start, serial_settings::CloseWaitLimit);
    // Released although the thread still waits for its hand-over.
    EXPECT_THAT(fake->takeCalls(), ElementsAre("flush both", "dtr 0", "rts 0", "release"));

    ui.pumpOnce();
    EXPECT_EQ(line->TakePendingCluster(), "late");
}

TEST_F(SerialLineTest, DestroyingWithAHandOverPendingEndsAndTheLateFunctorIsHarmless) {
    startStep();
    fake->feed("orphan");
    line->setReadRequest(true);
    ASSERT_TRUE(ui.waitForPosted(1, 3s));

    const auto start = std::chrono::steady_clock::now();
    line.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, serial_settings::CloseWaitLimit + 1250ms);
    EXPECT_THAT(fake->takeCalls(), ::testing::Contains("release"));
    EXPECT_EQ(ui.pumpOnce(), 1); // runs after the line is gone: touches nothing
}

TEST_F(SerialLineTest, OpenLineSleepsBetweenPassesAtMost75msAndNeverZero) {
    startStep();
    std::this_thread::sleep_for(600ms);
    const std::lock_guard lock(fake->mutex);
    EXPECT_GE(fake->shortestWaitMs, 1);
    EXPECT_LE(fake->longestWaitMs, 75);
    // About 8 passes in 600 ms; a spinning thread makes thousands.
    EXPECT_GE(fake->waits, 3);
    EXPECT_LE(fake->waits, 40);
}

TEST_F(SerialLineTest, ClosedLineLeavesTheDeviceAlone) {
    startStep();
    line->setActive(false);
    const int reads = fake->readCount();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(fake->readCount(), reads);
}

// ---------------------------------------------------------------------------
// A device that goes away while the line is open. The reopen attempts follow
// the line's tick counter, which these tests move by hand.

class HungUpLineTest : public SerialLineTest {
protected:
    void SetUp() override {
        line = std::make_unique<ThreadedSerialLine>(
            std::make_unique<FakeDriver>(fake), manualTicks, ui.dispatcher(),
            [this](const std::string& text) { reports.push_back(text); },
            [this](Presence p, const std::string& text) { presence.emplace_back(p, text); });
        startStep(); // DTR high, RTS low
        fake->takeCalls();
    }
    void TearDown() override { line.reset(); } // before the counter it reads
    // The device goes away and stays away until comeBack().
    void goAway() {
        fake->setOpenable("com1", false);
        fake->set(&FakeLine::hungUp, true);
        ASSERT_TRUE(fake->waitForCall("release", 3s));
        ASSERT_TRUE(ui.pumpUntil([&] { return !presence.empty(); }, 3s));
        fake->takeCalls();
    }
    void comeBack() {
        fake->set(&FakeLine::hungUp, false);
        fake->setOpenable("com1", true);
    }
    // What the thread does within `period` of real time, the counter standing still.
    std::vector<std::string> callsWithin(std::chrono::milliseconds period) {
        std::this_thread::sleep_for(period);
        return fake->takeCalls();
    }

    test::ManualTicks manualTicks;
    std::vector<std::pair<Presence, std::string>> presence;
};

TEST_F(HungUpLineTest, GoneDeviceIsReleasedAndTriedOncePerSecondUntilItIsBack) {
    goAway();
    EXPECT_TRUE(line->Active()) << "a device that goes away does not close the line";
    EXPECT_TRUE(line->HungUp());
    ASSERT_EQ(presence.size(), 1U);
    EXPECT_EQ(presence[0].first, Presence::Lost);
    EXPECT_THAT(presence[0].second, HasSubstr("com1"));

    manualTicks.advance(999);
    EXPECT_THAT(callsWithin(300ms), IsEmpty()) << "not before a second has passed";
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        manualTicks.advance(attempt == 1 ? 1 : 1000);
        ASSERT_TRUE(fake->waitForCall("open com1", 3s));
        EXPECT_THAT(callsWithin(150ms), ElementsAre("open com1")) << "one attempt per second";
    }
    EXPECT_TRUE(line->HungUp());

    comeBack();
    manualTicks.advance(1000);
    ASSERT_TRUE(fake->waitForCall("rts 0", 3s));
    // The same settings and the levels the line held: DTR high, RTS low.
    EXPECT_THAT(fake->takeCalls(), ElementsAre("open com1", "configure", "dtr 1", "rts 0"));
    // The thread marks the line found after these calls, then reports it back.
    ASSERT_TRUE(ui.pumpUntil([&] { return presence.size() == 2; }, 3s));
    EXPECT_FALSE(line->HungUp());
    EXPECT_TRUE(line->Active());
    EXPECT_EQ(presence[1].first, Presence::Back);
    EXPECT_THAT(presence[1].second, HasSubstr("com1"));

    fake->feed("abc");
    line->setReadRequest(true);
    EXPECT_THAT(collect(1), ElementsAre(Cluster{"abc", 0}));
    manualTicks.advance(5000);
    EXPECT_THAT(callsWithin(200ms), IsEmpty()) << "no attempts once it is back";
    ui.pumpOnce();
    EXPECT_EQ(presence.size(), 2U);
}

TEST_F(HungUpLineTest, WhatArrivedBeforeTheLossIsHandedOverAtOnce) {
    fake->feed("par");
    ASSERT_TRUE(fake->waitUntilRead(3s));
    // The counter stands still, so the allowance of these 3 characters never runs out.
    goAway();
    EXPECT_THAT(collect(1), ElementsAre(Cluster{"par", 0}));
}

TEST_F(HungUpLineTest, LevelsSetWhileTheDeviceIsAwayAreTheOnesItComesBackWith) {
    goAway();
    line->setDTRState(false);
    line->setRTSState(true);
    EXPECT_THAT(fake->takeCalls(), IsEmpty());
    EXPECT_FALSE(line->DTRState());
    EXPECT_TRUE(line->RTSState());

    comeBack();
    manualTicks.advance(1000);
    ASSERT_TRUE(fake->waitForCall("rts 1", 3s));
    EXPECT_THAT(fake->takeCalls(), ElementsAre("open com1", "configure", "dtr 0", "rts 1"));
}

struct ChooseAgainCase {
    const char* name;
    void (*choose)(ThreadedSerialLine& line);
    friend void PrintTo(const ChooseAgainCase& c, std::ostream* os) { *os << c.name; }
};

class ChoosingTheNameAgain : public HungUpLineTest,
                             public ::testing::WithParamInterface<ChooseAgainCase> {};

TEST_P(ChoosingTheNameAgain, ReopensAtOnceAndEndsTheRetries) {
    goAway();
    comeBack();
    GetParam().choose(*line); // the counter stands still: no attempt of the thread's
    EXPECT_THAT(fake->takeCalls(),
                ElementsAre("open com1", "configure", "dtr 1", "rts 1", "rts 0"));
    EXPECT_TRUE(line->Active());
    EXPECT_FALSE(line->HungUp());

    manualTicks.advance(5000);
    EXPECT_THAT(callsWithin(200ms), IsEmpty());
    fake->feed("abc");
    line->setReadRequest(true);
    EXPECT_THAT(collect(1), ElementsAre(Cluster{"abc", 0}));
}

TEST_P(ChoosingTheNameAgain, WhileTheDeviceIsStillAwayFailsAndClosesTheLine) {
    goAway();
    GetParam().choose(*line);
    EXPECT_FALSE(line->Active());
    EXPECT_FALSE(line->HungUp());
    EXPECT_FALSE(line->DTRState());
    EXPECT_FALSE(line->RTSState());
    EXPECT_THAT(line->lastFailure(), HasSubstr("com1"));
    fake->takeCalls();

    manualTicks.advance(5000);
    EXPECT_THAT(callsWithin(300ms), IsEmpty()) << "a closed line tries nothing";
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, ChoosingTheNameAgain,
    ::testing::Values(
        // The setup dialog: name, Active, DTR, RTS.
        ChooseAgainCase{"Setup",
                        [](ThreadedSerialLine& line) {
                            line.setCommPort("com1");
                            line.setActive(true);
                            line.setDTRState(true);
                            line.setRTSState(false);
                        }},
        // The port combo's handler, which the window runs when the same name is chosen.
        ChooseAgainCase{"Combo",
                        [](ThreadedSerialLine& line) {
                            line.setActive(false);
                            line.setCommPort("com1");
                            line.setActive(true);
                            line.setDTRState(true);
                            line.setRTSState(false);
                        }}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(HungUpLineTest, OtherSetsOnAHungUpLineKeepTheirRules) {
    goAway();
    line->setActive(true);               // already Active: nothing
    fake->set(&FakeLine::hungUp, false); // com1x is a device that stays
    line->setCommPort("com1x");
    EXPECT_THAT(fake->takeCalls(), ElementsAre("open com1x", "configure", "dtr 1", "rts 1"))
        << "a new name is a change";
    EXPECT_TRUE(line->Active());
    EXPECT_FALSE(line->HungUp());
}

TEST_F(HungUpLineTest, CloseDuringTheRetryStopsItAndLowersTheLevels) {
    goAway();
    line->setDTRState(false);
    line->setRTSState(false);
    line->setActive(false);
    EXPECT_FALSE(line->Active());
    EXPECT_FALSE(line->HungUp());
    EXPECT_FALSE(line->DTRState());
    EXPECT_FALSE(line->RTSState());
    comeBack();
    manualTicks.advance(5000);
    EXPECT_THAT(callsWithin(300ms), IsEmpty());
}

TEST_F(HungUpLineTest, DestroyingDuringTheRetryIsPrompt) {
    goAway();
    manualTicks.advance(500); // halfway to the next attempt, which never comes
    const auto start = std::chrono::steady_clock::now();
    line.reset();
    // The thread sleeps at most 75 ms at a time; waiting out the second would take far longer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 400ms);
    comeBack();
    manualTicks.advance(5000);
    EXPECT_THAT(callsWithin(200ms), IsEmpty());
}

} // namespace
} // namespace kt::ports::serial
