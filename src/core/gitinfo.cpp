// SPDX-License-Identifier: MIT
#include "core/gitinfo.h"

#include "core/childproc.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>

#include <optional>

using namespace Qt::StringLiterals;

namespace ferrowick::core {

namespace {

constexpr int _TIMEOUT_MS = 10'000;

// The trimmed standard output of git run directly (no shell), or nothing when it did not end
// with exit code 0 within _TIMEOUT_MS. Standard error is dropped.
std::optional<QString> _run(const QString& git, const QStringList& args, const QString& cwd)
{
    QProcess process;
    process.setProgram(git);
    process.setArguments(args);
    process.setWorkingDirectory(cwd);
    // "git status" would otherwise refresh the index: a write into the user's repository that
    // can also make their own git command fail on a held index.lock.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"GIT_OPTIONAL_LOCKS"_s, u"0"_s);
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    hide_console_window(process);

    process.start();
    if (!process.waitForStarted(_TIMEOUT_MS) || !process.waitForFinished(_TIMEOUT_MS)) {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;

    QString output = QString::fromUtf8(process.readAllStandardOutput());
    output.replace(u"\r\n"_s, u"\n"_s);
    return output.trimmed();
}

} // namespace

QString GitStatus::summary() const
{
    if (!is_repo)
        return u"git yo'q"_s;
    const QString head = branch.isEmpty() ? u"(HEAD ajratilgan)"_s : branch;
    const QString counts = u"↑"_s + QString::number(ahead) + u"↓"_s + QString::number(behind);
    const QString tree = dirty ? u"● "_s + QString::number(dirty_files) + u" o'zgargan"_s : u"toza"_s;
    return head + u"  "_s + counts + u"  "_s + tree;
}

GitStatus status(const QString& folder)
{
    GitStatus result;
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        result.error = u"papka mavjud emas"_s;
        return result;
    }

    // Resolved on the search path once, here: given a bare name, Windows would first look for
    // a git.exe in the program's own folder and in the current folder.
    const QString git = QStandardPaths::findExecutable(u"git"_s);
    if (git.isEmpty() || !_run(git, { u"rev-parse"_s, u"--is-inside-work-tree"_s }, folder))
        return result;
    result.is_repo = true;

    if (const std::optional<QString> head = _run(git, { u"rev-parse"_s, u"--abbrev-ref"_s, u"HEAD"_s }, folder))
        result.branch = *head == u"HEAD"_s ? QString() : *head;

    if (const std::optional<QString> counts
        = _run(git, { u"rev-list"_s, u"--left-right"_s, u"--count"_s, u"@{upstream}...HEAD"_s }, folder);
        counts && !counts->isEmpty()) {
        static const QRegularExpression space(u"\\s+"_s);
        const QStringList parts = counts->split(space, Qt::SkipEmptyParts);
        if (parts.size() == 2) {
            bool behind_ok = false;
            bool ahead_ok = false;
            const int behind = parts[0].toInt(&behind_ok);
            const int ahead = parts[1].toInt(&ahead_ok);
            if (behind_ok && ahead_ok) {
                result.behind = behind;
                result.ahead = ahead;
            }
        }
    }

    if (const std::optional<QString> changes = _run(git, { u"status"_s, u"--porcelain"_s }, folder)) {
        int count = 0;
        for (const QStringView line : QStringView(*changes).split(u'\n')) {
            if (!line.trimmed().isEmpty())
                ++count;
        }
        result.dirty_files = count;
        result.dirty = count > 0;
    }
    return result;
}

} // namespace ferrowick::core
