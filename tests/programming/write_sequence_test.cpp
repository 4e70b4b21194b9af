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
class LoggingHost final : public kt::programming::WriteHost {
public:
    explicit LoggingHost(const kt::ports::parallel::RecordingPortAccess& port,
                         kt::programming::RegisterImage image)
        : m_port(port), m_image(image) {}
    void Delay(std::int32_t ms) override {
        events.push_back("wait " + std::to_string(ms) + " after " +
                         std::to_string(m_port.writes().size()));
    }
    const kt::programming::RegisterImage& buildImage() override {
        events.push_back("build after " + std::to_string(m_port.writes().size()));
        return m_image;
    }
    std::vector<std::string> events;

private:
    const kt::ports::parallel::RecordingPortAccess& m_port;
    kt::programming::RegisterImage m_image;
};

TEST(WriteSequence, BuildsTheImageOnceTheBusIsEnabledAndFramesItsBits) {
    kt::ports::parallel::RecordingPortAccess port;
    const kt::programming::RegisterImage image = kt::programming::RegisterImageFor({});
    LoggingHost host(port, image);

    kt::programming::RunWriteSequence(port, 888, host);

    const std::uint32_t bits = 320 * 3 * kt::programming::WritesPerPhase;
    EXPECT_EQ(host.events,
              (std::vector<std::string>{"wait 1 after 2", "wait 1 after 3", "build after 3",
                                        "wait 1 after " + std::to_string(3 + bits)}));
    const auto values = port.values();
    ASSERT_EQ(values.size(), kt::programming::WritesPerWrite);
    EXPECT_EQ((std::vector<std::uint16_t>(values.begin(), values.begin() + 3)),
              (std::vector<std::uint16_t>{4, 4, 6}));
    EXPECT_EQ(values.back(), 4);
    for (const auto& write : port.writes())
        EXPECT_EQ(write.port, 888);

    kt::sim::BusReceiver board;
    for (const auto v : values)
        board.onLevel(static_cast<std::uint8_t>(v));
    ASSERT_TRUE(board.latchedImage());
    EXPECT_EQ(*board.latchedImage(), kt::programming::RegisterWords(image));
}

TEST(FieldValues, DefaultsGiveTheWindowsDefaultImage) {
    const std::array<std::uint32_t, 10> expected{0xF0000000, 0xF0000000, 0xF0000000, 0xF0000000,
                                                 0xF0000000, 0x00001234, 0x01234567, 0x00000000,
                                                 0x82011389, 0};
    EXPECT_EQ(kt::programming::RegisterWords(kt::programming::RegisterImageFor({})), expected);

    kt::programming::WriteFieldValues a;
    a.directionB = false;
    a.signs[2] = false;
    const auto words = kt::programming::RegisterWords(kt::programming::RegisterImageFor(a));
    EXPECT_EQ(words[8], 0x80011389u);
    EXPECT_EQ(words[2], 0u);
}

TEST(FieldValues, TheBuildNamesEachFieldItReportsInBuildOrder) {
    kt::programming::WriteFieldValues values;
    values.text(kt::programming::WriteField::Slope) = "";
    values.text(kt::programming::WriteField::Tariff2) = "-12";
    values.text(kt::programming::WriteField::IdMan) = "12a";
    kt::programming::FieldValuesInputs inputs(values);
    kt::programming::RegisterImage image{};
    kt::programming::BuildRegImage(image, inputs);
    EXPECT_EQ(inputs.notANumber(),
              (std::vector<kt::programming::WriteField>{kt::programming::WriteField::Tariff2,
                                                        kt::programming::WriteField::IdMan,
                                                        kt::programming::WriteField::Slope}));
}

TEST(FieldValues, NamesRoundTrip) {
    for (int i = 0; i < kt::programming::WriteFieldCount; ++i) {
        const auto field = static_cast<kt::programming::WriteField>(i);
        EXPECT_EQ(kt::programming::FieldNamed(kt::programming::FieldName(field)), field);
    }
    EXPECT_FALSE(kt::programming::FieldNamed("tariff5"));
}

} // namespace
