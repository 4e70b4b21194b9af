#pragma once

#include "hardware/auto_port_access.h"
#include "ports/ftdi/recording_ftdi_device.h"
#include "setup/system_roots.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

namespace kt::test {

/// A made-up system in a temporary directory: the kernel's parallel-port list
/// under /proc, /dev, /sys/module, a group file (for a GroupFile stand-in),
/// udev rule directories and a program directory, for the port lists and
/// their checks. Removed when destroyed.
class SystemTree {
public:
    SystemTree() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kt-system-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        m_root = pattern;
        for (const auto& dir : {proc(), dev(), sys() / "module", etcRules(), usrRules(), bin()})
            std::filesystem::create_directories(dir);
        write(groupFile(), "root:x:0:\nlp:x:7:\nplugdev:x:46:\n");
    }
    ~SystemTree() {
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }
    SystemTree(const SystemTree&) = delete;
    SystemTree& operator=(const SystemTree&) = delete;

    std::filesystem::path root() const { return m_root; }
    std::filesystem::path proc() const { return m_root / "proc/sys/dev/parport"; }
    std::filesystem::path dev() const { return m_root / "dev"; }
    std::filesystem::path sys() const { return m_root / "sys"; }
    std::filesystem::path groupFile() const { return m_root / "etc/group"; }
    std::filesystem::path etcRules() const { return m_root / "etc/udev/rules.d"; }
    std::filesystem::path usrRules() const { return m_root / "usr/lib/udev/rules.d"; }
    std::filesystem::path bin() const { return m_root / "usr/bin"; }

    /// The roots the inventory and checks read.
    setup::SystemRoots roots() const {
        setup::SystemRoots r;
        r.proc = m_root / "proc";
        r.dev = dev();
        r.sys = sys();
        r.files = m_root;
        return r;
    }

    /// parportN at `base` in the kernel's list; `holder` in devices/active.
    void addParport(unsigned index, unsigned long base, const std::string& holder = "none") {
        const auto dir = proc() / ("parport" + std::to_string(index));
        std::filesystem::create_directories(dir / "devices");
        write(dir / "base-addr", std::to_string(base) + "\t" + std::to_string(base + 0x400) + "\n");
        write(dir / "devices" / "active", holder + "\n");
    }
    /// /dev/parportN as a plain file with this group and mode.
    std::filesystem::path addNode(unsigned index, gid_t group = 7, mode_t mode = 0660) {
        const auto node = dev() / ("parport" + std::to_string(index));
        write(node, "");
        if (::chown(node.c_str(), 0, group) != 0 || ::chmod(node.c_str(), mode) != 0)
            throw std::runtime_error("cannot set up " + node.string());
        return node;
    }
    void loadModule(const std::string& name) {
        std::filesystem::create_directories(sys() / "module" / name);
    }

    static void write(const std::filesystem::path& file, const std::string& text) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::trunc);
        out << text;
        if (!out)
            throw std::runtime_error("cannot write " + file.string());
    }

private:
    std::filesystem::path m_root;
};

/// A bus environment over a stand-in tree whose FTDI devices all lend `chips`.
inline hardware::BusEnvironment fakeBusEnvironment(const SystemTree& tree,
                                                   ports::ftdi::RecordingFtdiDevice& chips) {
    hardware::BusEnvironment environment;
    environment.procRoot = tree.proc();
    environment.devDir = tree.dev();
    environment.makeFtdiDevice = [&chips] {
        return std::make_unique<ports::ftdi::LentFtdiDevice>(chips);
    };
    return environment;
}

/// An FTDI chip attached to the fake, with this serial number.
inline ports::ftdi::RecordingFtdiDevice::Attached fakeChip(const std::string& serial,
                                                           const std::string& location = "1-1") {
    ports::ftdi::RecordingFtdiDevice::Attached chip;
    chip.serial = serial;
    chip.location = location;
    return chip;
}

} // namespace kt::test
