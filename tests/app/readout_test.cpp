#include "support/window_fixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {

std::string meterString() {
    std::string s(75, '-');
    s.replace(1, 3, "123");
    s.replace(6, 8, "01234567");
    s.replace(19, 8, "00012345");
    s.replace(30, 8, "00000678");
    s.replace(41, 8, "00000000");
    s.replace(52, 8, "00000009");
    s.replace(63, 8, "00054321");
    return s;
}

/// A cluster the serial line hands over `at` ms after the click (negative: waiting before it).
struct Arrival {
    int at;
    std::string text;
    std::uint32_t error = 0;
};

struct Case {
    const char* name;
    bool parallel;
    std::vector<Arrival> arrivals;
    bool accepted;
    std::uint32_t elapsedMs;
    int presses;
    int clustersLeft;
};

std::vector<Arrival> manyShortThenString() {
    std::vector<Arrival> a(22, Arrival{-1, "noise"});
    a.push_back({-1, meterString()});
    return a;
}

const std::string Good = meterString();
const std::string Damaged = meterString();

class Readout : public kt::test::WindowFixture, public testing::WithParamInterface<Case> {};

TEST_P(Readout, FollowsItsTimeline) {
    const auto& c = GetParam();
    window->PushViaParallel = c.parallel;
    for (auto* edit : {window->edtReadTariff1, window->edtReadIDSys})
        edit->setText("before");
    const std::uint32_t t0 = time.now();
    for (const auto& a : c.arrivals) {
        if (a.at < 0)
            line->deliver(a.text, a.error);
        else
            time.at(t0 + static_cast<std::uint32_t>(a.at),
                    [this, a] { line->deliver(a.text, a.error); });
    }
    window->btnRead->click();

    EXPECT_EQ(time.now() - t0, c.elapsedMs) << "waits only";
    EXPECT_EQ(line->clearInputQueueCalls, 1);
    EXPECT_FALSE(line->ReadRequest());
    EXPECT_EQ(window->lblStatus->text(), "Finished Reading!");
    EXPECT_TRUE(window->btnRead->isEnabled());

    const auto values = port->values();
    const auto presses = std::count(values.begin(), values.end(), std::uint16_t{1});
    EXPECT_EQ(presses, c.presses);
    EXPECT_EQ(values.size(), static_cast<std::size_t>(2 * c.presses + 1));
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(values.back(), 0) << "the readout leaves the port at level 0";
    for (std::size_t i = 0; i + 1 < port->writes.size(); i += 2) {
        EXPECT_EQ(port->writes[i].value, 1);
        EXPECT_EQ(port->writes[i + 1].tick - port->writes[i].tick, 300u) << "a press lasts 300 ms";
    }
    EXPECT_EQ(static_cast<int>(line->clustersWaiting()), c.clustersLeft);

    if (c.accepted) {
        EXPECT_EQ(window->Memo1->toPlainText().toStdString(), Good);
        EXPECT_EQ(window->edtReadTariff1->text(), "00012345");
        EXPECT_EQ(window->edtReadTariff2->text(), "00000678");
        EXPECT_EQ(window->edtReadTariff3->text(), "00000000");
        EXPECT_EQ(window->edtReadTariff4->text(), "00000009");
        EXPECT_EQ(window->edtReadTariffTotal->text(), "00054321");
        EXPECT_EQ(window->edtReadIDMan->text(), "123");
        EXPECT_EQ(window->edtReadIDSys->text(), "01234567");
    } else {
        EXPECT_EQ(window->Memo1->toPlainText(), "Error reading from device!");
        EXPECT_EQ(window->edtReadTariff1->text(), "before");
        EXPECT_EQ(window->edtReadIDSys->text(), "before");
    }
}

// Cycle k polls 500 + 300 k ms after the click, 1000 ms later from cycle 11 on.
INSTANTIATE_TEST_SUITE_P(
    Timelines, Readout,
    testing::Values(
        Case{"NothingInParallelMode", true, {}, false, 7800, 22, 0},
        Case{"NothingInOpticalMode", false, {}, false, 7800, 0, 0},
        Case{"AcceptedInCycle0", true, {{100, Good}}, true, 800, 2, 0},
        Case{"AcceptedInCycle0Optical", false, {{100, Good}}, true, 800, 0, 0},
        Case{"AcceptedInCycle10StillWaitsTheExtraSecond", true, {{3400, Good}}, true, 4800, 12, 0},
        Case{"AcceptedInCycle20", true, {{7300, Good}}, true, 7800, 22, 0},
        Case{"WaitingGoodStringIsDrained", true, {{-1, Good}}, false, 7800, 22, 0},
        Case{"ZeroLengthAtTheHeadStopsTheDrain", true, {{-1, ""}, {-1, Good}}, true, 1100, 3, 0},
        Case{"DrainTakesAtMost21", true, manyShortThenString(), true, 1100, 3, 0},
        Case{"LaterClustersStayQueued", true, {{100, Good}, {100, "after"}}, true, 800, 2, 1},
        Case{"Length74And76AreDiscarded",
             true,
             {{100, Good.substr(0, 74)}, {600, Good + "x"}},
             false,
             7800,
             22,
             0},
        Case{"SplitStringIsNotJoined",
             true,
             {{100, Good.substr(0, 40)}, {100, Good.substr(40)}},
             false,
             7800,
             22,
             0},
        Case{
            "ShortClusterCostsOneMoreCycle", true, {{100, "noise"}, {100, Good}}, true, 1100, 3, 0},
        Case{"DamagedStringDoesNotBlockACleanOne",
             true,
             {{100, Damaged, 4}, {100, Good}},
             true,
             1100,
             3,
             0}),
    [](const testing::TestParamInfo<Case>& row) { return std::string(row.param.name); });

using ReadoutButtonLine = kt::test::WindowFixture;

TEST_F(ReadoutButtonLine, LowOnlyBetweenPressesExceptAfterTheFirstAndTheEleventh) {
    const std::uint32_t t0 = time.now();
    window->btnRead->click();
    // From each release to the next write: 200 ms after the first press, 1000 ms
    // after cycle 10's, none otherwise (the last one leads to the final level 0).
    std::vector<std::uint32_t> gaps;
    for (std::size_t i = 1; i + 1 < port->writes.size(); i += 2)
        gaps.push_back(port->writes[i + 1].tick - port->writes[i].tick);
    ASSERT_EQ(gaps.size(), 22u);
    EXPECT_EQ(gaps[0], 200u);
    EXPECT_EQ(gaps[11], 1000u);
    for (std::size_t i = 1; i < gaps.size(); ++i) {
        if (i != 11) {
            EXPECT_EQ(gaps[i], 0u) << i;
        }
    }
    EXPECT_EQ(port->writes.front().tick, t0);
}

} // namespace
