#pragma once

#include "ports/unique_fd.h"
#include "production/id_sys_source.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kt::production {

/// ID sys numbers from a counter file: FILE holds the next number as decimal
/// text. A symbolic link is followed to the real file once, at open: the lock,
/// the temporary file and the rename are all beside the real file, so stations
/// whose paths are different links to one counter share one lock and one file
/// (and the links stay links). Anything that is not a regular file is refused.
///
/// The source holds an exclusive POSIX record lock (fcntl) on the companion
/// file REAL.lock for its whole life, so that stations sharing the counter,
/// on one machine or over NFS, never hand out the same number. The lock is on
/// a file that is never replaced: REAL itself is replaced by rename.
///
/// A number is spent when it is reserved, before the board sees it: reserve()
/// re-asserts the lock, re-reads REAL (a hand edit counts), and durably
/// writes the next number (REAL.tmp, fsync, rename, fsync of the folder). A
/// board that fails gives its number back by release(), durably again, if
/// REAL still holds what reserve() wrote. A crash between the two leaves a
/// gap in the numbers, never one number on two boards; a counter that cannot
/// be replaced (full disk, read-only folder) fails the reservation, before
/// anything is sent.
///
/// A counter with more than one hard link is refused: the rename would split
/// the links into counters of their own. A counter set back during a run to a
/// number the run has spent stops the next reservation.
class CounterFileIdSource final : public IdSysSource {
public:
    /// Largest number a counter may hand out: ID sys has seven digits.
    static constexpr std::uint32_t MaxIdSys = 9'999'999;

    /// Told what the source waits for, and what it could not do in release().
    using Notice = std::function<void(const std::string& message)>;

    /// Opens REAL.lock (creating it) and takes its lock, waiting while another
    /// process holds it (`notice` is told whom it waits for). The wait ends
    /// without the lock when `stopFd` (if not -1) becomes readable.
    /// @return the source, or null with the reason in `error`.
    static std::unique_ptr<CounterFileIdSource> open(const std::string& path, std::uint32_t step,
                                                     std::string& error, const Notice& notice = {},
                                                     int stopFd = -1);

    std::optional<std::uint32_t> reserve(std::string& error) override;
    /// The number was spent at reserve(): only checks that it was this one.
    bool commit(std::uint32_t idSys, std::string& error) override;
    void release(std::uint32_t idSys) noexcept override;

    const std::string& path() const { return m_path; }
    /// The file the links lead to: the one that is read and replaced.
    const std::string& realPath() const { return m_realPath; }

private:
    CounterFileIdSource(std::string path, std::string realPath, std::uint32_t step,
                        ports::UniqueFd lock, Notice notice)
        : m_path(std::move(path)), m_realPath(std::move(realPath)), m_step(step),
          m_lock(std::move(lock)), m_notice(std::move(notice)) {}

    bool assertLock(std::string& error);
    std::optional<std::uint64_t> readNumber(std::string& error) const;
    bool replaceWith(std::uint64_t number, std::string& error, bool& renamed) const;

    std::string m_path;
    std::string m_realPath;
    std::uint32_t m_step;
    ports::UniqueFd m_lock; // closing it drops the lock
    Notice m_notice;
    std::optional<std::uint32_t> m_reserved;
    std::uint64_t m_writtenNext = 0; // what reserve() left in the file
    // The highest number this run spent: a counter set back to it or below
    // would hand it out again.
    std::optional<std::uint64_t> m_highestSpent;
    std::optional<std::uint64_t> m_spentBefore; // before the reservation held now
};

/// The number a counter file's text holds: decimal digits, optionally
/// surrounded by white space; nothing for any other text.
std::optional<std::uint64_t> ParseCounterText(const std::string& text);

} // namespace kt::production
