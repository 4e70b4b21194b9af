#pragma once

// A disk that fills up: a tmpfs of a few pages, mounted on a fresh folder.
// Mounting needs root; a test without it skips.

#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace kt::test {

class SmallDisk {
public:
    explicit SmallDisk(std::size_t bytes) {
        std::string pattern = (std::filesystem::temp_directory_path() / "kt_small_disk_XXXXXX");
        if (!::mkdtemp(pattern.data()))
            return;
        m_dir = pattern;
        const std::string size = "size=" + std::to_string(bytes);
        m_mounted = ::geteuid() == 0 &&
                    ::mount("tmpfs", m_dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, size.c_str()) == 0;
    }
    ~SmallDisk() {
        if (m_mounted)
            ::umount2(m_dir.c_str(), MNT_DETACH);
        if (!m_dir.empty())
            ::rmdir(m_dir.c_str());
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    /// False without root (or where tmpfs cannot be mounted): skip the test.
    bool mounted() const { return m_mounted; }
    std::filesystem::path operator/(const std::string& name) const { return m_dir / name; }

private:
    std::filesystem::path m_dir;
    bool m_mounted = false;
};

} // namespace kt::test
