#include "ports/parallel/recording_port_access.h"
#include "programming/bus_sequence.h"
#include "programming/field_values.h"
#include "programming/write_sequence.h"
#include "sim/bus_receiver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

/// Logs the waits and the moment of the build against the port writes so far.
class LoggingHost final : public kt::WriteHost {
public:
    explicit LoggingHost(const kt::RecordingPortAccess& port, kt::RegisterImage image)
        : m_port(port), m_image(image) {}
    void Delay(std::int32_t ms) override {
        events.push_back("wait " + std::to_string(ms) + " after " +
                         std::to_string(m_port.writes().size()));
    }
    const kt::RegisterImage& buildImage() override {
        events.push_back("build after " + std::to_string(m_port.writes().size()));
        return m_image;
    }
    std::vector<std::string> events;

private:
    const kt::RecordingPortAccess& m_port;
    kt::RegisterImage m_image;
};

TEST(WriteSequence, BuildsTheImageOnceTheBusIsEnabledAndFramesItsBits) {
    kt::RecordingPortAccess port;
    const kt::RegisterImage image = kt::RegisterImageFor({});
    LoggingHost host(port, image);

    kt::RunWriteSequence(port, 888, host);

    const std::uint32_t bits = 320 * 3 * kt::WritesPerPhase;
    EXPECT_EQ(host.events,
              (std::vector<std::string>{"wait 1 after 2", "wait 1 after 3", "build after 3",
                                        "wait 1 after " + std::to_string(3 + bits)}));
    const auto values = port.values();
    ASSERT_EQ(values.size(), kt::WritesPerWrite);
    EXPECT_EQ((std::vector<std::uint16_t>(values.begin(), values.begin() + 3)),
              (std::vector<std::uint16_t>{4, 4, 6}));
    EXPECT_EQ(values.back(), 4);
    for (const auto& write : port.writes())
        EXPECT_EQ(write.port, 888);

    kt::sim::BusReceiver board;
    for (const auto v : values)
        board.onLevel(static_cast<std::uint8_t>(v));
    ASSERT_TRUE(board.latchedImage());
    EXPECT_EQ(*board.latchedImage(), kt::RegisterWords(image));
}

TEST(FieldValues, DefaultsGiveTheWindowsDefaultImage) {
    const std::array<std::uint32_t, 10> expected{0xF0000000, 0xF0000000, 0xF0000000, 0xF0000000,
                                                 0xF0000000, 0x00001234, 0x01234567, 0x00000000,
                                                 0x82011389, 0};
    EXPECT_EQ(kt::RegisterWords(kt::RegisterImageFor({})), expected);

    kt::WriteFieldValues a;
    a.directionB = false;
    a.signs[2] = false;
    const auto words = kt::RegisterWords(kt::RegisterImageFor(a));
    EXPECT_EQ(words[8], 0x80011389u);
    EXPECT_EQ(words[2], 0u);
}

TEST(FieldValues, TheBuildNamesEachFieldItReportsInBuildOrder) {
    kt::WriteFieldValues values;
    values.text(kt::WriteField::Slope) = "";
    values.text(kt::WriteField::Tariff2) = "-12";
    values.text(kt::WriteField::IdMan) = "12a";
    kt::FieldValuesInputs inputs(values);
    kt::RegisterImage image{};
    kt::BuildRegImage(image, inputs);
    EXPECT_EQ(inputs.notANumber(),
              (std::vector<kt::WriteField>{kt::WriteField::Tariff2, kt::WriteField::IdMan,
                                           kt::WriteField::Slope}));
}

TEST(FieldValues, NamesRoundTrip) {
    for (int i = 0; i < kt::WriteFieldCount; ++i) {
        const auto field = static_cast<kt::WriteField>(i);
        EXPECT_EQ(kt::FieldNamed(kt::FieldName(field)), field);
    }
    EXPECT_FALSE(kt::FieldNamed("tariff5"));
}

} // namespace
