#include "ports/serial/serial_port_name.h"

#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <string>

namespace kt::ports::serial {
namespace {

struct NameCase {
    const char* name;
    std::string port;
    std::string path;
};
void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.name;
}

class SerialPortName : public ::testing::TestWithParam<NameCase> {};

TEST_P(SerialPortName, MapsToDevicePath) {
    EXPECT_EQ(serialDevicePath(GetParam().port), GetParam().path);
}

const std::string kLongDir = "/dev/" + std::string(70, 'd'); // 75 characters

INSTANTIATE_TEST_SUITE_P(
    Names, SerialPortName,
    ::testing::Values(NameCase{"com1_is_first_uart", "com1", "/dev/ttyS0"},
                      NameCase{"upper_case", "COM1", "/dev/ttyS0"},
                      NameCase{"mixed_case", "cOm3", "/dev/ttyS2"},
                      NameCase{"two_digits", "Com12", "/dev/ttyS11"},
                      NameCase{"com0_is_no_com_name", "com0", "/dev/com0"},
                      NameCase{"leading_zero_is_no_com_name", "com01", "/dev/com01"},
                      NameCase{"com_without_number", "com", "/dev/com"},
                      NameCase{"trailing_letters", "com1x", "/dev/com1x"},
                      NameCase{"bare_name_under_dev", "ttyUSB0", "/dev/ttyUSB0"},
                      NameCase{"bare_name_with_folder", "pts/3", "/dev/pts/3"},
                      NameCase{"absolute_path_as_given", "/dev/serial/by-id/usb-x",
                               "/dev/serial/by-id/usb-x"},
                      NameCase{"empty_names_nothing", "", ""},
                      NameCase{"long_path_used_whole", kLongDir + "/abcdef", kLongDir + "/abcdef"},
                      NameCase{"long_bare_name_cut_to_79", std::string(70, 'n') + "/abcdefghijk",
                               "/dev/" + std::string(70, 'n') + "/abcdefgh"},
                      NameCase{"com_name_beyond_79_characters_is_cut_first",
                               std::string(79, ' ') + "com1", "/dev/" + std::string(79, ' ')}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(CommPortName, PathsKeepUpToThePathLimitOtherNames255) {
    const std::string byId = "/dev/serial/by-id/usb-" + std::string(300, 'x') + "-if00-port0";
    EXPECT_EQ(commPortName(byId), byId);
    EXPECT_EQ(commPortName(std::string(300, 'c')), std::string(255, 'c'));
    const std::string huge = "/" + std::string(PATH_MAX + 10, 'p');
    EXPECT_EQ(commPortName(huge).size(), std::size_t{PATH_MAX});
    EXPECT_EQ(deviceNamePart(commPortName(byId)), byId);
    EXPECT_EQ(deviceNamePart(std::string(100, 'n')), std::string(79, 'n'));
    EXPECT_EQ(commPortName(" /dev/x" + std::string(300, 'x')).size(), 255U)
        << "a path begins with the slash itself";
}

} // namespace
} // namespace kt::ports::serial
