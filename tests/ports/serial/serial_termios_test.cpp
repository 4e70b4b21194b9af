#include "ports/serial/termios_settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

namespace kt::ports::serial {
namespace {

enum class Field { Input, Output, Local, Control };

struct FlagCase {
    const char* name;
    Field field;
    tcflag_t mask;
    tcflag_t expected; // value of (field & mask)
};
void PrintTo(const FlagCase& c, std::ostream* os) {
    *os << c.name;
}

tcflag_t fieldOf(const termios& t, Field f) {
    switch (f) {
    case Field::Input:
        return t.c_iflag;
    case Field::Output:
        return t.c_oflag;
    case Field::Local:
        return t.c_lflag;
    case Field::Control:
        return t.c_cflag;
    }
    return 0;
}

termios allBitsSet() {
    termios t;
    std::memset(&t, 0xFF, sizeof t);
    return t;
}

termios allBitsClear() {
    termios t;
    std::memset(&t, 0, sizeof t);
    return t;
}

class SerialTermios : public ::testing::TestWithParam<FlagCase> {};

// Whatever the device held before, the result is the same for these flags:
// start once from all bits set and once from none.
TEST_P(SerialTermios, FlagHoldsWhateverTheDeviceHadBefore) {
    const FlagCase& c = GetParam();
    EXPECT_EQ(fieldOf(serialLineTermios(allBitsSet()), c.field) & c.mask, c.expected);
    EXPECT_EQ(fieldOf(serialLineTermios(allBitsClear()), c.field) & c.mask, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Flags, SerialTermios,
    ::testing::Values(
        // 7 data bits, odd parity, one stop bit; receiver on, modem lines not watched.
        FlagCase{"baud_2400", Field::Control, CBAUD | CBAUDEX, B2400},
        FlagCase{"input_speed_follows_output", Field::Control, CIBAUD, 0},
        FlagCase{"seven_data_bits", Field::Control, CSIZE, CS7},
        FlagCase{"parity_on", Field::Control, PARENB, PARENB},
        FlagCase{"parity_odd", Field::Control, PARODD, PARODD},
        FlagCase{"no_mark_or_space_parity", Field::Control, CMSPAR, 0},
        FlagCase{"one_stop_bit", Field::Control, CSTOPB, 0},
        FlagCase{"receiver_on", Field::Control, CREAD, CREAD},
        FlagCase{"ignore_carrier", Field::Control, CLOCAL, CLOCAL},
        // No handshake; DTR and RTS move only when set.
        FlagCase{"no_rts_cts", Field::Control, CRTSCTS, 0},
        FlagCase{"no_hangup_on_close", Field::Control, HUPCL, 0},
        FlagCase{"no_xon_xoff", Field::Input, IXON | IXOFF | IXANY, 0},
        // Damaged characters delivered as received, never turned into NUL or marked.
        FlagCase{"parity_check_off", Field::Input, INPCK, 0},
        FlagCase{"no_parity_marking_or_ignoring", Field::Input, PARMRK | IGNPAR, 0},
        FlagCase{"eighth_bit_not_stripped", Field::Input, ISTRIP, 0},
        // Raw: bytes pass unchanged, nothing echoed or interpreted.
        FlagCase{"no_cr_lf_mapping", Field::Input, INLCR | IGNCR | ICRNL, 0},
        FlagCase{"break_not_a_signal", Field::Input, BRKINT | IGNBRK, 0},
        FlagCase{"no_output_processing", Field::Output, OPOST, 0},
        FlagCase{"not_canonical", Field::Local, ICANON, 0},
        FlagCase{"no_echo", Field::Local, ECHO | ECHOE | ECHOK | ECHONL, 0},
        FlagCase{"no_signals_or_extensions", Field::Local, ISIG | IEXTEN, 0}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(SerialTermiosTiming, ReadsReturnAtOnceAt2400Baud) {
    for (const termios& before : {allBitsSet(), allBitsClear()}) {
        const termios t = serialLineTermios(before);
        EXPECT_EQ(t.c_cc[VMIN], 0);
        EXPECT_EQ(t.c_cc[VTIME], 0);
        EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B2400));
        EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B2400));
    }
}

} // namespace
} // namespace kt::ports::serial
