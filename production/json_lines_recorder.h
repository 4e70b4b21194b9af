#pragma once

#include "ports/unique_fd.h"
#include "production/board_recorder.h"

#include <memory>
#include <string>

namespace kt::production {

/// The production log: one JSON object per line, appended. The file is opened
/// with O_APPEND; each record goes out in one write of the whole line and is
/// fsynced before record() returns, so a kill at any moment leaves every
/// earlier line whole. A line that could not be written or synced whole (a
/// full disk) is cut back to the size before it: a line is whole or absent.
/// The append, its sync and any take-back run under an exclusive lock on the
/// file (bounded to 10 s), so a take-back never cuts another writer's line.
/// A FIFO, a socket or a folder is refused at open; character devices
/// (/dev/null, /dev/full) are taken as they are.
class JsonLinesRecorder final : public BoardRecorder {
public:
    /// Opens (or creates) the log. A last line left without its end (a crash
    /// during an earlier write) is ended first, so the next record starts a line.
    /// @return the recorder, or null with the reason in `error`.
    static std::unique_ptr<JsonLinesRecorder> open(const std::string& path, std::string& error);

    bool record(const nlohmann::json& record, std::string& error) override;

    const std::string& path() const { return m_path; }

private:
    JsonLinesRecorder(std::string path, ports::UniqueFd fd)
        : m_path(std::move(path)), m_fd(std::move(fd)) {}

    std::string m_path;
    ports::UniqueFd m_fd;
};

/// A fresh random 128-bit identifier as 32 lower-case hex digits: each record
/// carries one, so that a later import can take every line exactly once.
std::string NewRecordId();

} // namespace kt::production
