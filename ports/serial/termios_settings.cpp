#include "ports/serial/termios_settings.h"

#include "ports/serial/serial_settings.h"

namespace kt::ports::serial {

static_assert(serial_settings::BaudRate == 2400 && serial_settings::DataBits == 7 &&
                  serial_settings::ParityType == 1 && serial_settings::StopBits == 0 &&
                  serial_settings::FlowControl == 0,
              "serialLineTermios() builds exactly these line settings");

termios serialLineTermios(const termios& current) {
    termios t = current;

    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR |
                                        IGNCR | ICRNL | IUCLC | IXON | IXOFF | IXANY | IMAXBEL);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHONL | IEXTEN);

    // CIBAUD cleared: the input speed follows the output speed.
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS |
                                        HUPCL | CIBAUD);
    t.c_cflag |= static_cast<tcflag_t>(CS7 | PARENB | PARODD | CREAD | CLOCAL);

    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;

    // Cannot fail for a speed from the B* table.
    (void)cfsetispeed(&t, B2400);
    (void)cfsetospeed(&t, B2400);
    return t;
}

} // namespace kt::ports::serial
