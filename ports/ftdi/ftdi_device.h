#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kt::ports::ftdi {

/// How an FTDI chip derives its bit-bang write clock from the baud rate it is
/// given: the full-speed chips (FT232R, FT245R, FT232BM, FT2232C/D, FT230X)
/// clock one write per 1/16 bit time, the high-speed chips (FT2232H, FT4232H,
/// FT232H, on the 12 MHz reference libftdi picks for them) one per 1/5 bit time.
enum class FtdiClock { FullSpeed, HighSpeed };

/// One FTDI chip on the USB bus, as libftdi's device list shows it.
struct FtdiListedChip {
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    /// bcdDevice: tells the chips that share a product id apart.
    std::uint16_t release = 0;
    /// Its USB serial number and product string; empty when they could not be read.
    std::string serial;
    std::string description;
    /// Where it is plugged in: "1-4.2" (bus 1, port 4, port 2 of a hub), as sysfs names it.
    std::string location;
    /// libftdi's result of reading the strings: 0, or negative (usually no
    /// permission on the USB device node), with its text.
    int stringsResult = 0;
    std::string stringsError;
    /// libusb's bus number and device address: what opens this very chip
    /// (openAt), where two chips share every other fact.
    std::uint8_t busNumber = 0;
    std::uint8_t deviceAddress = 0;
};

/// The few libftdi calls the FTDI port backend makes, on one device context.
/// Results are libftdi's own: 0 (or a byte count) for success, its negative
/// codes for failures, with the text in errorString(). The real one links
/// libftdi1; tests and benchmarks use a recording one.
class FtdiDevice {
public:
    /// What open() answers when no libftdi context could be made (libusb did not start).
    static constexpr int kNoContext = -1000;

    virtual ~FtdiDevice() = default;

    /// ftdi_usb_open_desc(): the first device with these USB ids and, when
    /// `serial` is not empty, this serial number; claims its first interface.
    /// @return 0, or -3 none found, -4 cannot open (usually no permission on
    /// the USB device node), -5 cannot claim (another program has it), -8 no
    /// permission to take it from the kernel's serial driver, other negatives.
    virtual int open(std::uint16_t vendor, std::uint16_t product, const std::string& serial) = 0;
    /// ftdi_usb_open_bus_addr(): the chip at this bus number and device
    /// address, as listChips() gave them; claims its first interface.
    /// @return as open(); -3 when no such chip is attached (any more).
    virtual int openAt(std::uint8_t bus, std::uint8_t address) = 0;
    /// The open chip's clock family; meaningful after a successful open().
    virtual FtdiClock clock() const = 0;
    /// Leaves bit-bang mode (ftdi_disable_bitbang()) when this context entered
    /// it before. libftdi keeps its bit-bang flag across close and open and
    /// multiplies a rate set while the flag is on by four, so a reopen calls
    /// this before setBaudRate(). A context that never entered bit-bang mode
    /// sends nothing, and the pins of a first open keep their level.
    virtual int resetBitMode() = 0;
    /// ftdi_set_baudrate(); the backend calls it before entering bit-bang mode,
    /// where libftdi passes the value to the chip unchanged.
    virtual int setBaudRate(int baud) = 0;
    /// ftdi_write_data_set_chunksize(): the largest single USB bulk transfer.
    virtual int setWriteChunkSize(unsigned size) = 0;
    /// ftdi_set_bitmode(outputs, BITMODE_BITBANG): asynchronous bit-bang, the
    /// pins set in `outputs` driven from each byte written.
    virtual int setBitBangMode(std::uint8_t outputs) = 0;
    /// ftdi_write_data(): blocks until the chip has taken every byte (its FIFO
    /// replays them at the bit-bang rate).
    /// @return `size`, or a negative code (-666 device gone, -1 USB transfer failed).
    virtual int write(const std::uint8_t* data, int size) = 0;
    /// ftdi_read_pins(): the levels on D0..D7 now, outputs and inputs alike;
    /// meaningful in bit-bang mode.
    /// @return 0, or a negative code.
    virtual int readPins(std::uint8_t& pins) = 0;
    /// ftdi_usb_find_all() for one USB id, then each chip's strings and place.
    /// Opens nothing: the chips stay free for other programs.
    /// @return how many were found (and appended to `chips`), or a negative code.
    virtual int listChips(std::uint16_t vendor, std::uint16_t product,
                          std::vector<FtdiListedChip>& chips) = 0;
    /// ftdi_get_error_string(): the library's text for the last failure.
    virtual std::string errorString() const = 0;
    /// ftdi_usb_close(), if open. The chip stays in bit-bang mode and its pins
    /// keep the last level, as a parallel port's data register does.
    virtual void close() = 0;
};

} // namespace kt::ports::ftdi
