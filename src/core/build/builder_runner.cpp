// SPDX-License-Identifier: MIT
// The build runner: one build at a time, live redacted output, the build log and the result.
#include "core/build/builder.h"

#include "core/base/builder_proc.h"
#include "core/base/fileio.h"
#include "core/base/fileio_platform.h"
#include "core/base/jsonio.h"
#include "core/base/paths.h"
#include "core/base/run_lock.h"
#include "core/store/secrets.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QThread>

#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

using namespace Qt::StringLiterals;

namespace ferrowick::core {

namespace {

// Parallel Gradle and Flutter builds fill the machine's memory, so the whole process runs
// one build at a time.
std::mutex g_build_lock;

const QString RULE = QString(70, u'-');

double _wall_clock_now()
{
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

// Splits a byte stream into lines ending at LF, CR LF or a lone CR, also when an ending or a
// multi-byte character is split between two reads. Lines are cut on bytes (CR and LF never
// occur inside a UTF-8 sequence) and decoded whole, invalid bytes as U+FFFD.
class LineSplitter {
public:
    template <typename Emit> void feed(const QByteArray& chunk, Emit&& sink)
    {
        const char* data = chunk.constData();
        const qsizetype size = chunk.size();
        qsizetype start = 0;
        if (m_after_cr && size > 0) {
            m_after_cr = false;
            if (data[0] == '\n')
                start = 1;
        }
        for (qsizetype i = start; i < size; ++i) {
            const char c = data[i];
            if (c != '\n' && c != '\r')
                continue;
            if (m_pending.isEmpty()) {
                if (!sink(QString::fromUtf8(data + start, i - start)))
                    return;
            } else {
                m_pending.append(data + start, i - start);
                const QString line = QString::fromUtf8(m_pending);
                m_pending.clear();
                if (!sink(line))
                    return;
            }
            if (c == '\r') {
                if (i + 1 < size) {
                    if (data[i + 1] == '\n')
                        ++i;
                } else {
                    m_after_cr = true;
                }
            }
            start = i + 1;
        }
        m_pending.append(data + start, size - start);
    }

    template <typename Emit> void finish(Emit&& sink)
    {
        if (!m_pending.isEmpty()) {
            const QString line = QString::fromUtf8(m_pending);
            m_pending.clear();
            sink(line);
        }
    }

private:
    QByteArray m_pending;
    bool m_after_cr = false;
};

QString _display(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// The build log, written line by line into a temporary file beside it as the output comes
// and renamed into place at the end: a long build's redacted output is not held in memory a
// second time. Any failure only loses the log; without commit the temporary file goes.
class LogWriter {
public:
    explicit LogWriter(const QString& target)
        : m_target(target)
        , m_file(target + u".tmp"_s)
    {
        if (QFileInfo(m_file.fileName()).isFile())
            QFile::remove(m_file.fileName());
        m_opened = m_file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        m_ok = m_opened;
    }
    ~LogWriter()
    {
        if (!m_committed)
            _discard();
    }
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    // Lines are separated by the platform's line break, with none after the last.
    void append(const QString& line)
    {
        if (!m_ok)
            return;
        if (m_lines++ > 0)
            m_ok = _write(platform_line_end());
        m_ok = m_ok && _write(line.toUtf8());
    }

    std::optional<QString> commit()
    {
        m_committed = true;
        if (m_ok && m_file.flush() && platform::sync_to_disk(m_file)) {
            m_file.close();
            std::error_code ec;
            if (m_file.error() == QFileDevice::NoError) {
                std::filesystem::rename(_fs_path(m_file.fileName()), _fs_path(m_target), ec);
                if (!ec)
                    return m_target;
            }
        }
        _discard();
        return std::nullopt;
    }

private:
    static std::filesystem::path _fs_path(const QString& path)
    {
        return std::filesystem::path(QDir::toNativeSeparators(path).toStdU16String());
    }
    bool _write(const QByteArray& data) { return m_file.write(data) == data.size(); }
    void _discard()
    {
        m_file.close();
        if (m_opened) // only a file this writer created
            QFile::remove(m_file.fileName());
    }

    QString m_target;
    QFile m_file;
    bool m_opened = false;
    bool m_ok = false;
    bool m_committed = false;
    qint64 m_lines = 0;
};

// The saved secrets masked, and the escaped forms in which the temporary key.properties
// holds them, for a tool that prints that file.
QString _mask(QString text, const QStringList& written_forms, const SecretStore& store)
{
    for (const QString& form : written_forms)
        text.replace(form, u"***"_s);
    return redact(text, store);
}

// --- the build lock across processes --------------------------------------------------------

// BUILD_LOCK_FILE names the build that holds it (see RunLock) and the process tree of its
// toolchain, each with its start time, so that an id the system gave again is told apart. A
// build holds it from before its first process to after its last.
QString _build_lock_path()
{
    return QDir(app_data_dir()).filePath(QString::fromLatin1(BUILD_LOCK_FILE));
}

// A process of the toolchain that still runs, or nothing.
std::optional<qint64> _live_toolchain(const ordered_json& lock)
{
    if (const auto tree = lock.find("toolchain"); tree != lock.end() && tree->is_object()) {
        qint64 pid = 0;
        quint64 started = 0;
        if (const auto p = tree->find("pid"); p != tree->end() && p->is_number_integer())
            pid = p->get<qint64>();
        if (const auto s = tree->find("started"); s != tree->end() && s->is_number_unsigned())
            started = s->get<quint64>();
        if (pid > 0 && buildproc::process_started(pid) == std::optional<quint64>(started))
            return pid;
        // What the toolchain started stays in its process group (Unix).
        qint64 group = 0;
        if (const auto g = tree->find("group"); g != tree->end() && g->is_number_integer())
            group = g->get<qint64>();
        if (group > 0 && buildproc::group_running(group))
            return group;
    }
    return std::nullopt;
}

// The toolchain that has just started, into the lock, before it can start anything.
void _record_toolchain(RunLock& lock, qint64 pid)
{
    lock.update([pid](ordered_json& value) {
        ordered_json tree = ordered_json::object();
        tree["pid"] = pid;
        tree["started"] = buildproc::process_started(pid).value_or(0);
#ifndef Q_OS_WIN
        tree["group"] = pid; // the toolchain leads a process group of its own
#endif
        value["toolchain"] = std::move(tree);
    });
}

} // namespace

bool build_lock_holder_lives(qint64 pid)
{
    try {
        const std::optional<RunHolder> holder = RunLock::holder(_build_lock_path(), _live_toolchain);
        return holder && holder->pid == pid;
    } catch (const std::exception&) {
        return true; // unknown: a file is better left than taken from a running build
    }
}

struct BuildRunner::Output {
    explicit Output(const QString& log_path)
        : log(log_path)
    { }

    ErrorSummary summary; // of the lines as the tools printed them
    LogWriter log; // every line, redacted
    QStringList written_forms; // of the temporary key.properties, masked as well
};

BuildRunner::BuildRunner(const Settings& settings, const SecretStore* store)
    : m_settings(settings)
    , m_store(store)
{ }

BuildRunner::~BuildRunner() = default;

BuildResult BuildRunner::run(
    const BuildRequest& request, const LineCallback& on_line, const std::atomic<bool>* cancel_event)
{
    const LineCallback say = on_line ? on_line : [](const QString&) {};
    std::unique_lock lock(g_build_lock, std::try_to_lock);
    if (!lock.owns_lock()) {
        say(u"[NAVBAT] Boshqa build ketmoqda — tugashini kutmoqdaman (parallel build TAQIQLANGAN: RAM "
            u"to'lib qoladi)..."_s);
        lock.lock();
    }
    // The window and the command line share the data folder: one build across processes too.
    // A lock whose program and toolchain have ended is taken over.
    RunLock build_lock(_build_lock_path(), _live_toolchain);
    QElapsedTimer waited;
    waited.start();
    bool said_waiting = false;
    for (;;) {
        std::optional<RunHolder> holder;
        try {
            holder = build_lock.take();
        } catch (const FileError& e) {
            throw BuildError(QString(u"Build qulfini olib bo'lmadi: "_s + QString::fromUtf8(e.what())).toStdString());
        }
        if (!holder)
            break;
        const bool may_wait = request.lock_wait_s < 0 || waited.elapsed() < qint64(request.lock_wait_s) * 1000;
        const bool cancelled = cancel_event && cancel_event->load();
        if (cancelled)
            throw BuildError(busy_text(u"build"_s, *holder, build_lock.path()).toStdString());
        if (!may_wait)
            throw BuildBusy(busy_text(u"build"_s, *holder, build_lock.path()).toStdString());
        if (!said_waiting) {
            say(u"[NAVBAT] Boshqa build ketmoqda (%1) — tugashini kutmoqdaman..."_s.arg(holder_text(*holder)));
            said_waiting = true;
        }
        QThread::msleep(200);
    }
    m_lock = &build_lock;
    const auto release = qScopeGuard([&] {
        m_lock = nullptr;
        build_lock.release();
    });
    return _run_locked(request, say, cancel_event);
}

BuildResult BuildRunner::_run_locked(
    const BuildRequest& request, const LineCallback& on_line, const std::atomic<bool>* cancel_event)
{
    remove_leftover_key_properties();

    const double started = _wall_clock_now();
    QElapsedTimer clock;
    clock.start();
    const AppInfo& app = request.app;
    const BuildCommand plan = build_command(app, request.fmt, m_settings, request.extra_args);
    const QString command_text = plan.args.join(u' ');

    // Without a store of its own the runner still masks what the default store holds, read
    // once rather than once per line.
    if (!m_store && !m_default_store)
        m_default_store = std::make_unique<SecretStore>();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The Play key has no use in a toolchain, whose plugins may print their environment.
    for (const char* name : { "FERROWICK_SERVICE_ACCOUNT_JSON", "FERROWICK_SERVICE_ACCOUNT_FILE" })
        env.remove(QString::fromLatin1(name));
    if (!m_settings.java_home.isEmpty())
        env.insert(u"JAVA_HOME"_s, m_settings.java_home);
    env.insert(u"GRADLE_OPTS"_s, env.value(u"GRADLE_OPTS"_s) + u" -Dorg.gradle.daemon=true"_s);

    const QString stamp = QDateTime::currentDateTime().toString(u"yyyyMMdd-HHmmss"_s);
    QString log_path = QDir(logs_dir()).filePath(u"build-"_s + _safe(app.key) + u'-' + stamp + u".log"_s);

    on_line(u"[BUILD] "_s + app.name + u" · "_s + request.fmt.toUpper() + u" · v"_s + app.version_full());
    on_line(u"[BUILD] Papka: "_s + _display(plan.workdir));
    on_line(u"[BUILD] Buyruq: "_s + command_text);
    on_line(u"[BUILD] Log: "_s + _display(log_path));
    on_line(RULE);

    Output output(log_path);
    int code = -1;
    {
        const TempKeyProperties key_properties(app, m_store);
        output.written_forms = key_properties.written_forms();
        if (key_properties.created())
            on_line(u"[BUILD] key.properties sirlardan vaqtincha yaratildi (build oxirida o'chiriladi)."_s);
        if (request.clean && app.kind == u"flutter"_s)
            _exec({ plan.args.first(), u"clean"_s }, plan.workdir, env, on_line, output, cancel_event);
        code = _exec(plan.args, plan.workdir, env, on_line, output, cancel_event);
    }

    // The build's result matters more than its log: a log that cannot be written is left out.
    const std::optional<QString> written_log = output.log.commit();

    BuildResult result;
    result.fmt = request.fmt;
    result.duration_s = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    result.log_path = written_log;
    result.command = command_text;
    result.returncode = code;
    const QString seconds = QString::number(qRound(result.duration_s));

    if (cancel_event && cancel_event->load()) {
        result.error_summary = u"Build foydalanuvchi tomonidan bekor qilindi."_s;
        return result;
    }
    if (code != 0) {
        result.error_summary = _mask(output.summary.text(), output.written_forms, _redact_store());
        on_line(RULE);
        on_line(u"[XATO] Build muvaffaqiyatsiz (kod "_s + QString::number(code) + u", "_s + seconds + u"s)"_s);
        return result;
    }
    const auto artifact = find_artifact(app, request.fmt, started);
    if (!artifact) {
        result.error_summary = u"Build tugadi, lekin natija fayli topilmadi. Kutilgan: "_s
            + _display(expected_artifact(app, request.fmt).value_or(QString()));
        return result;
    }
    const QFileInfo info(*artifact);
    const double megabytes = static_cast<double>(info.size()) / 1048576.0;
    on_line(RULE);
    on_line(
        u"[OK] "_s + info.fileName() + u" ("_s + QString::number(megabytes, 'f', 1) + u" MB) — "_s + seconds + u's');
    on_line(u"[OK] Yo'l: "_s + _display(info.absoluteFilePath()));
    result.ok = true;
    result.artifact = *artifact;
    return result;
}

int BuildRunner::_exec(const QStringList& command, const QString& workdir, const QProcessEnvironment& env,
    const LineCallback& on_line, Output& output, const std::atomic<bool>* cancel_event)
{
    QProcess process;
    process.setProgram(command.first());
    process.setArguments(command.mid(1));
    process.setWorkingDirectory(workdir);
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    buildproc::ChildTie tie;
    tie.prepare(process);

    process.start();
    if (!process.waitForStarted(-1)) {
        QString reason;
        if (buildproc::failed_as_not_found(process, reason)) {
            const QString message = u"Buyruq topilmadi: "_s + command.first() + u" ("_s + reason + u')';
            on_line(u"[XATO] "_s + message);
            output.summary.add(message);
            output.log.append(_mask(message, output.written_forms, _redact_store()));
            return 127;
        }
        throw BuildError(
            QString(u"Buyruqni ishga tushirib bo'lmadi: "_s + command.first() + u" ("_s + process.errorString() + u')')
                .toStdString());
    }
    if (m_lock) {
        try {
            _record_toolchain(*m_lock, process.processId());
        } catch (const std::exception&) {
            // the toolchain still dies with this program; only the lock knows less
        }
    }
    tie.started(process);
    {
        const std::lock_guard lock(m_child_mutex);
        m_child_pid = process.processId();
    }
    // Qt reaps the child inside the reads below: its id is forgotten right then, so that a
    // cancel from another thread never signals an id that the system may have given anew.
    QObject::connect(&process, &QProcess::stateChanged, [this](QProcess::ProcessState state) {
        if (state == QProcess::NotRunning) {
            const std::lock_guard lock(m_child_mutex);
            m_child_pid = 0;
        }
    });
    // When an error passes out while the child still runs, its whole tree is ended as a
    // cancel would: no toolchain outlives the build.
    const auto clear_child = qScopeGuard([&] {
        if (process.state() != QProcess::NotRunning) {
            cancel();
            process.kill();
            process.waitForFinished(-1);
        }
        const std::lock_guard lock(m_child_mutex);
        m_child_pid = 0;
    });
    // A cancel that came between two processes has found no child to stop.
    if (cancel_event && cancel_event->load())
        cancel();

    bool stopped = false;
    const auto take = [&](const QString& line) {
        output.summary.add(line);
        const QString shown = _mask(line, output.written_forms, _redact_store());
        output.log.append(shown);
        on_line(shown);
        if (cancel_event && cancel_event->load()) {
            cancel();
            stopped = true;
            return false;
        }
        return true;
    };

    LineSplitter splitter;
    while (!stopped && process.waitForReadyRead(-1))
        splitter.feed(process.readAll(), take);
    process.waitForFinished(-1);
    tie.release();
    if (!stopped) {
        splitter.feed(process.readAll(), take);
        if (!stopped)
            splitter.finish(take);
    }
    // Killed by a signal: the negative signal number, as shells and most tools report it.
    if (process.exitStatus() == QProcess::CrashExit)
        return process.exitCode() > 0 ? -process.exitCode() : -1;
    return process.exitCode();
}

const SecretStore& BuildRunner::_redact_store() const
{
    return m_store ? *m_store : *m_default_store;
}

void BuildRunner::cancel()
{
    const std::lock_guard lock(m_child_mutex);
    if (m_child_pid > 0)
        buildproc::kill_tree(m_child_pid);
}

} // namespace ferrowick::core
