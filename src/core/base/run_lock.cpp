// SPDX-License-Identifier: MIT
#include "core/base/run_lock.h"

#include "core/base/builder_proc.h"
#include "core/base/fileio.h"
#include "core/base/json_members_p.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <utility>

using namespace Qt::StringLiterals;

namespace ferrowick::core {

namespace {

struct _Proc {
    qint64 pid = 0;
    quint64 started = 0;

    bool running() const
    {
        const std::optional<quint64> now = buildproc::process_started(pid);
        return now && *now == started;
    }
};

_Proc _self()
{
    const qint64 pid = QCoreApplication::applicationPid();
    return { pid, buildproc::process_started(pid).value_or(0) };
}

_Proc _proc_of(const ordered_json& value)
{
    _Proc proc;
    if (!value.is_object())
        return proc;
    if (const auto pid = value.find("pid"); pid != value.end() && pid->is_number_integer())
        proc.pid = pid->get<qint64>();
    if (const auto started = value.find("started"); started != value.end() && started->is_number_unsigned())
        proc.started = started->get<quint64>();
    return proc;
}

quint64 _token_of(const ordered_json& lock)
{
    const auto token = lock.find("token");
    return token != lock.end() && token->is_number_unsigned() ? token->get<quint64>() : 0;
}

bool _this_process(const ordered_json& lock)
{
    const _Proc holder = _proc_of(lock);
    const _Proc self = _self();
    return holder.pid == self.pid && holder.started == self.started;
}

std::optional<ordered_json> _read(const QString& path)
{
    const std::optional<QByteArray> data = read_file(path);
    if (!data)
        return std::nullopt;
    std::optional<ordered_json> value = parse_json(*data);
    if (!value || !value->is_object())
        return ordered_json::object(); // a lock of an older form, or broken: nobody's
    return value;
}

void _write(const QString& path, const ordered_json& lock)
{
    atomic_write(path, unique_tmp_path(path), dump_json(lock, 2));
}

std::optional<RunHolder> _live_holder(const ordered_json& lock, const RunLock::LeftRunning& left_running)
{
    if (lock.empty())
        return std::nullopt;
    RunHolder holder;
    holder.pid = _proc_of(lock).pid;
    members::read(lock, "program", holder.program);
    if (holder.program.isEmpty())
        holder.program = u"?"_s;
    if (holder.pid > 0 && _proc_of(lock).running())
        return holder;
    if (left_running)
        holder.left_running = left_running(lock);
    if (holder.left_running)
        return holder;
    return std::nullopt;
}

} // namespace

QString holder_text(const RunHolder& holder)
{
    // Only a build leaves a process behind: its toolchain.
    if (holder.left_running)
        return u"%1, jarayon %2 tugagan, lekin uning toolchain'i hali ishlayapti: jarayon %3"_s.arg(
            holder.program, QString::number(holder.pid), QString::number(*holder.left_running));
    return u"%1, jarayon %2"_s.arg(holder.program, QString::number(holder.pid));
}

QString busy_text(const QString& noun, const RunHolder& holder, const QString& lock_path)
{
    return u"Boshqa %1 ketmoqda (%2). Bir vaqtda faqat BITTA %1 ishlaydi — u tugashini kuting.\nQulf fayli: %3"_s.arg(
        noun, holder_text(holder), QDir::toNativeSeparators(lock_path));
}

RunLock::RunLock(QString path, LeftRunning left_running)
    : m_path(std::move(path))
    , m_left_running(std::move(left_running))
{ }

RunLock::~RunLock()
{
    release();
}

RunLock::RunLock(RunLock&& other) noexcept
    : m_path(std::move(other.m_path))
    , m_left_running(std::move(other.m_left_running))
    , m_token(std::exchange(other.m_token, 0))
{ }

RunLock& RunLock::operator=(RunLock&& other) noexcept
{
    if (this != &other) {
        release();
        m_path = std::move(other.m_path);
        m_left_running = std::move(other.m_left_running);
        m_token = std::exchange(other.m_token, 0);
    }
    return *this;
}

std::optional<RunHolder> RunLock::take()
{
    if (held())
        return std::nullopt;
    make_dirs(QFileInfo(m_path).absolutePath());
    const FileLock guard(m_path);
    // A lock of this same process is taken over too: its holder has let go, or is about to.
    if (const std::optional<ordered_json> lock = _read(m_path); lock && !_this_process(*lock))
        if (std::optional<RunHolder> holder = _live_holder(*lock, m_left_running))
            return holder;
    static std::atomic<quint64> takes { 0 };
    const quint64 token = ++takes;
    const _Proc self = _self();
    ordered_json lock = ordered_json::object();
    lock["pid"] = self.pid;
    lock["started"] = self.started;
    lock["program"] = QCoreApplication::applicationName().toStdString();
    lock["token"] = token;
    _write(m_path, lock);
    m_token = token;
    return std::nullopt;
}

void RunLock::update(const std::function<void(ordered_json&)>& change)
{
    if (!held())
        return;
    const FileLock guard(m_path);
    std::optional<ordered_json> lock = _read(m_path);
    if (!lock || !_this_process(*lock) || _token_of(*lock) != m_token)
        return;
    change(*lock);
    _write(m_path, *lock);
}

void RunLock::release() noexcept
{
    if (!held())
        return;
    const quint64 token = std::exchange(m_token, 0);
    try {
        const FileLock guard(m_path);
        const std::optional<ordered_json> lock = _read(m_path);
        if (lock && _this_process(*lock) && _token_of(*lock) == token)
            QFile::remove(m_path);
    } catch (const std::exception&) {
        // left behind, it names this process: once that has ended the lock is taken over
    }
}

std::optional<RunHolder> RunLock::holder(const QString& path, const LeftRunning& left_running)
{
    if (!QFileInfo::exists(path))
        return std::nullopt;
    const FileLock guard(path);
    const std::optional<ordered_json> lock = _read(path);
    return lock ? _live_holder(*lock, left_running) : std::nullopt;
}

} // namespace ferrowick::core
