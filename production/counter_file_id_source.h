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
/// text. The source holds an exclusive POSIX record lock (fcntl) on the
/// companion file FILE.lock for its whole life, so that stations sharing the
/// counter, on one machine or over NFS, never hand out the same number. The
/// lock is on a file that is never replaced: FILE itself is replaced by
/// rename at every commit, and a lock on it would guard a file nobody reads.
///
/// A number is spent only by commit(): the next number (this one plus the
/// step) goes to FILE.tmp, is fsynced, renamed over FILE, and the directory
/// is fsynced. release() spends nothing, so a failed board's number goes to
/// the next board.
class CounterFileIdSource final : public IdSysSource {
public:
    /// Largest number a counter may hand out: ID sys has seven digits.
    static constexpr std::uint32_t MaxIdSys = 9'999'999;

    /// Told once when the lock is held by another process and the open waits for it.
    using WaitNotice = std::function<void(const std::string& message)>;

    /// Opens FILE.lock (creating it) and takes its lock, waiting while another
    /// process holds it (`notice` is told whom it waits for).
    /// @return the source, or null with the reason in `error`.
    static std::unique_ptr<CounterFileIdSource> open(const std::string& path, std::uint32_t step,
                                                     std::string& error,
                                                     const WaitNotice& notice = {});

    std::optional<std::uint32_t> reserve(std::string& error) override;
    bool commit(std::uint32_t idSys, std::string& error) override;
    void release(std::uint32_t idSys) noexcept override;

    const std::string& path() const { return m_path; }

private:
    CounterFileIdSource(std::string path, std::uint32_t step, UniqueFd lock)
        : m_path(std::move(path)), m_step(step), m_lock(std::move(lock)) {}

    std::string m_path;
    std::uint32_t m_step;
    UniqueFd m_lock; // closing it drops the lock
    std::optional<std::uint32_t> m_reserved;
};

/// The number a counter file's text holds: decimal digits, optionally
/// surrounded by white space; nothing for any other text.
std::optional<std::uint64_t> ParseCounterText(const std::string& text);

} // namespace kt::production
