// SPDX-License-Identifier: MIT
#pragma once

#include "core/base/jsonio.h"

#include <QString>

#include <functional>
#include <optional>

namespace ferrowick::core {

// Who holds a run lock: its program ("ferrowick-cli") and process, and, once that process has
// ended, the process it left running (a build's toolchain).
struct RunHolder {
    QString program;
    qint64 pid = 0;
    std::optional<qint64> left_running;
};

// The holder as a refusal names it: "ferrowick-cli, jarayon 4242".
QString holder_text(const RunHolder& holder);

// "Boshqa {noun} ketmoqda ({holder}). Bir vaqtda faqat BITTA {noun} ishlaydi — u tugashini
// kuting." with the lock file on a line of its own.
QString busy_text(const QString& noun, const RunHolder& holder, const QString& lock_path);

// A lock across the processes on one data folder for the whole of a run (a build, a queue): a
// small JSON file that names its holder's program and process, the process with its start time
// so that an id the system gave again is told apart. The file is read and changed only under
// its FileLock. A lock whose holder has ended is taken over, unless left_running finds a process
// the holder left that still runs. Within one process the newest take wins: an older holder of
// the same process lets go of nothing that is no longer its own.
class RunLock {
public:
    // For a lock whose holder has ended: a process it left that still runs, or nothing.
    using LeftRunning = std::function<std::optional<qint64>(const ordered_json& lock)>;

    explicit RunLock(QString path, LeftRunning left_running = {});
    // Lets go when held.
    ~RunLock();
    RunLock(RunLock&& other) noexcept;
    RunLock& operator=(RunLock&& other) noexcept;
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

    // Takes the lock for this object: nothing then. Otherwise its holder, which lives. Throws
    // FileError when the lock file cannot be read or written.
    std::optional<RunHolder> take();
    bool held() const { return m_token != 0; }
    // Changes what the lock file says while this object holds it (its own members stay).
    void update(const std::function<void(ordered_json&)>& change);
    // Removes the lock file when it is still this object's; never throws (a lock left behind
    // names this process and is taken over once the process has ended).
    void release() noexcept;
    const QString& path() const { return m_path; }

    // The holder of the lock at path while it lives; nothing when it is free. Throws FileError.
    static std::optional<RunHolder> holder(const QString& path, const LeftRunning& left_running = {});

private:
    QString m_path;
    LeftRunning m_left_running;
    quint64 m_token = 0; // this take's mark in the file; 0 while not held
};

} // namespace ferrowick::core
