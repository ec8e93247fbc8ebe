// SPDX-License-Identifier: MIT
#pragma once

#include "core/project/scanner.h"
#include "core/store/settings.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

class QProcessEnvironment;

// Release builds: the checks before a build, the toolchain command, the temporary signing
// file and the one-build-at-a-time runner with its log and error summary.
namespace ferrowick::core {

class RunLock;
class SecretStore;

// A build that cannot be formed or started; what() is the user-facing text (UTF-8).
class BuildError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// Refused because another build on the data folder holds the lock: worth trying again later.
class BuildBusy : public BuildError {
public:
    using BuildError::BuildError;
};

// The Flutter tool named by flutter_bin (the tool, its bin folder or the SDK folder), else
// "flutter" on the search path.
std::optional<QString> flutter_executable(const Settings& settings);

struct PreflightResult {
    QStringList errors; // the build must not start
    QStringList warnings; // the user may go on
};

// Changes nothing on disk. An error of the secret store propagates.
PreflightResult preflight(const AppInfo& app, const Settings& settings, const SecretStore* store);

struct BuildCommand {
    QStringList args; // program first; passed as a list, never through a shell
    QString workdir;
};

// fmt is "aab" or "apk"; throws BuildError.
BuildCommand build_command(
    const AppInfo& app, const QString& fmt, const Settings& settings, const QStringList& extra_args = {});

// Where the toolchain usually puts the built file; nothing for an Expo app without android/.
std::optional<QString> expected_artifact(const AppInfo& app, const QString& fmt);

// The newest release file of the format written no earlier than newer_than - 5 s
// (wall-clock seconds).
std::optional<QString> find_artifact(const AppInfo& app, const QString& fmt, double newer_than = 0.0);

// key.properties written from the saved credentials for the length of one build, when the
// project has none. The constructor writes it (or decides not to); the destructor removes a
// file that this scope wrote. Before writing, the file's path, a salted SHA-256 of its content
// and the writing process are recorded in the data folder, so that a file left behind by a
// killed program is removed by remove_leftover_key_properties.
class TempKeyProperties {
public:
    TempKeyProperties(const AppInfo& app, const SecretStore* store);
    ~TempKeyProperties();
    TempKeyProperties(const TempKeyProperties&) = delete;
    TempKeyProperties& operator=(const TempKeyProperties&) = delete;

    bool created() const { return m_created; }
    const std::optional<QString>& path() const { return m_path; }
    // The saved values as the file spells them, where escaping changed them: output that
    // quotes the file is masked for these as well as for the saved values.
    const QStringList& written_forms() const { return m_written_forms; }

    // The file's content: the four values in Java properties form, platform line ends.
    static QByteArray content(const QString& store_password, const QString& key_password, const QString& key_alias,
        const QString& store_file);

private:
    std::optional<QString> m_path;
    bool m_created = false;
    QStringList m_written_forms;
};

// Deletes every recorded key.properties that still holds exactly the recorded content and
// whose writer is no longer running, and clears the records; a file that differs is left
// alone. Never throws. Run at program start and before every build.
void remove_leftover_key_properties();

// Java properties escaping of one value, as java.util.Properties.load reads it back.
QString escape_properties_value(const QString& value);

struct BuildRequest {
    explicit BuildRequest(
        AppInfo app, QString fmt = QStringLiteral("aab"), QStringList extra_args = {}, bool clean = false)
        : app(std::move(app))
        , fmt(std::move(fmt))
        , extra_args(std::move(extra_args))
        , clean(clean)
    { }

    AppInfo app;
    QString fmt;
    QStringList extra_args;
    bool clean; // Flutter apps only
    // How long to wait, in seconds, for another process's build to end before refusing this one
    // (0: refuse at once; negative: wait until it ends or this build is cancelled).
    int lock_wait_s = 0;
};

struct BuildResult {
    bool ok = false;
    std::optional<QString> artifact;
    QString fmt = QStringLiteral("aab");
    double duration_s = 0.0; // the locked build, without waiting for the lock
    // When the build was asked for (core/release's run_build sets it): anything next to its
    // bundle written before then is left from an earlier build.
    std::optional<QDateTime> started;
    QString error_summary;
    std::optional<QString> log_path;
    QString command;
    int returncode = 0;
    bool busy = false; // refused: another build held the lock (BuildBusy)
};

using LineCallback = std::function<void(const QString&)>;

// The lock file in the data folder that a running build holds, for every process on it.
inline constexpr char BUILD_LOCK_FILE[] = "build.lock";

// Runs one build. At most one build runs in the process at a time; a second run waits for
// the first. Across processes on the same data folder BUILD_LOCK_FILE keeps it to one as well:
// it names the build's program and its toolchain's process tree, and a build that meets a lock
// of which any process still runs is refused with BuildError. The toolchain ends with the
// program that runs it, however that ends. cancel() may be called from any thread.
class BuildRunner {
public:
    // Both are used by reference for the runner's life; store may be null.
    BuildRunner(const Settings& settings, const SecretStore* store);
    ~BuildRunner();
    BuildRunner(const BuildRunner&) = delete;
    BuildRunner& operator=(const BuildRunner&) = delete;

    // on_line is called on this thread, once per output line, in order. Throws BuildError
    // when the command cannot be formed or a program fails to start for another reason than
    // being missing; a secret store error passes through as well.
    BuildResult run(
        const BuildRequest& request, const LineCallback& on_line = {}, const std::atomic<bool>* cancel_event = nullptr);
    // Ends the running child process and everything it started; nothing when none runs.
    void cancel();

private:
    struct Output; // the error summary and the log file

    BuildResult _run_locked(
        const BuildRequest& request, const LineCallback& on_line, const std::atomic<bool>* cancel_event);
    int _exec(const QStringList& command, const QString& workdir, const QProcessEnvironment& env,
        const LineCallback& on_line, Output& output, const std::atomic<bool>* cancel_event);
    // m_store, or m_default_store when none was given.
    const SecretStore& _redact_store() const;

    const Settings& m_settings;
    const SecretStore* m_store;
    std::unique_ptr<SecretStore> m_default_store; // masks output when no store was given
    std::mutex m_child_mutex;
    qint64 m_child_pid = 0; // guarded by m_child_mutex; 0 between processes
    RunLock* m_lock = nullptr; // BUILD_LOCK_FILE while this runner holds it
};

// The build lock names a build of that process whose program or toolchain still runs.
bool build_lock_holder_lives(qint64 pid);

// A short readable reason of a failed build, gathered line by line as the output comes. It keeps
// only what the reason can be made of (the last failure block, the last error lines, the last
// other lines, at most max_lines of each), so a long build costs no more memory than a short one.
class ErrorSummary {
public:
    explicit ErrorSummary(int max_lines = 40);
    void add(const QString& line);
    QString text() const;

private:
    int m_max;
    qint64 m_count = 0;
    bool m_has_block = false;
    QStringList m_block; // from the last "FAILURE: Build failed" / "* What went wrong:" on, as printed
    std::deque<QString> m_hits; // lines with an error marker, right-stripped
    std::deque<QString> m_quiet; // other lines that are not noise; not needed once there are hits
};

// The same reason from all the lines at once.
QString summarize_error(const QStringList& lines, int max_lines = 40);

// A file-name-safe form of an app key.
QString _safe(const QString& text);

} // namespace ferrowick::core
