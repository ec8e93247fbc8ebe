// SPDX-License-Identifier: MIT
#include "support/fixtures.h"

#include "core/base/builder_proc.h"
#include "core/base/fileio_platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtDebug>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace ferrowick::test {

bool write_file(const QString& path, const QByteArray& data)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(data) == data.size();
}

QByteArray read_file(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

bool run_git(const QString& cwd, const QStringList& args)
{
    const QStringList identity { QStringLiteral("-c"), QStringLiteral("user.name=Test"), QStringLiteral("-c"),
        QStringLiteral("user.email=test@example.invalid") };
    QProcess git;
    git.setWorkingDirectory(cwd);
    git.start(QStringLiteral("git"), identity + args);
    if (!git.waitForFinished(60'000) || git.exitStatus() != QProcess::NormalExit || git.exitCode() != 0) {
        qWarning().noquote() << "git" << args.join(u' ') << "failed:" << git.readAllStandardError();
        return false;
    }
    return true;
}

bool under_wine()
{
#ifdef Q_OS_WIN
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
    return false;
#endif
}

bool git_available()
{
    static const bool found = !QStandardPaths::findExecutable(QStringLiteral("git")).isEmpty();
    return found;
}

int unix_mode(const QString& path)
{
#ifdef Q_OS_WIN
    Q_UNUSED(path);
    return 0;
#else
    struct stat st { };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return static_cast<int>(st.st_mode & 07777);
#endif
}

bool process_gone(qint64 pid)
{
    if (!core::buildproc::process_running(pid))
        return true;
#ifdef Q_OS_LINUX
    const QByteArray stat = read_file(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype close = stat.lastIndexOf(')');
    return close > 0 && stat.mid(close + 2, 1) == "Z";
#else
    return false;
#endif
}

namespace {

QMutex g_writes_mutex;
QRegularExpression g_fail_name;
QStringList g_seen_writes;

bool _probe_write(const QString& tmp_path)
{
    const QMutexLocker lock(&g_writes_mutex);
    const QString name = QFileInfo(tmp_path).fileName();
    g_seen_writes.append(name);
    return g_fail_name.pattern().isEmpty() || !g_fail_name.match(name).hasMatch();
}

} // namespace

FailingWrites::FailingWrites(const QString& fail_name)
{
    const QMutexLocker lock(&g_writes_mutex);
    g_fail_name = QRegularExpression(fail_name);
    g_seen_writes.clear();
    core::platform::set_write_probe(&_probe_write);
}

FailingWrites::~FailingWrites()
{
    core::platform::set_write_probe(nullptr);
}

QStringList FailingWrites::seen() const
{
    const QMutexLocker lock(&g_writes_mutex);
    return g_seen_writes;
}

} // namespace ferrowick::test
