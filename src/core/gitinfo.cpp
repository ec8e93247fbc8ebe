// SPDX-License-Identifier: MIT
#include "core/gitinfo.h"

#include "core/builder_proc.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>

#include <utility>

using namespace Qt::StringLiterals;

namespace ferrowick::core {

namespace {

constexpr int _TIMEOUT_MS = 10'000;

constexpr int CODE_NOT_FOUND = 127;
constexpr int CODE_TIMED_OUT = 124;
constexpr int CODE_FAILED = 1;

struct RunResult {
    int code = CODE_FAILED;
    QString output;
};

// Runs git directly (no shell) and waits at most _TIMEOUT_MS; standard error is dropped.
// git is the program found on the search path, empty when there is none.
RunResult _run(const QString& git, const QStringList& args, const QString& cwd)
{
    if (git.isEmpty())
        return { CODE_NOT_FOUND, {} };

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
    // What git starts must end with it at the limit: on Windows the git found on the search
    // path is often a launcher (a shim, a batch file) that runs the real one as its child.
    buildproc::prepare_child(process);

    process.start();
    if (!process.waitForStarted(_TIMEOUT_MS) || !process.waitForFinished(_TIMEOUT_MS)) {
        if (process.error() == QProcess::FailedToStart && !QFileInfo::exists(git))
            return { CODE_NOT_FOUND, {} };
        if (process.state() != QProcess::NotRunning) {
            buildproc::kill_tree(process.processId());
            process.kill();
            process.waitForFinished();
            return { CODE_TIMED_OUT, {} };
        }
        return { CODE_FAILED, {} };
    }
    if (process.exitStatus() != QProcess::NormalExit)
        return { CODE_FAILED, {} };

    QString output = QString::fromUtf8(process.readAllStandardOutput());
    output.replace(u"\r\n"_s, u"\n"_s);
    return { process.exitCode(), output.trimmed() };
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
    if (_run(git, { u"rev-parse"_s, u"--is-inside-work-tree"_s }, folder).code != 0)
        return result;
    result.is_repo = true;

    if (const RunResult head = _run(git, { u"rev-parse"_s, u"--abbrev-ref"_s, u"HEAD"_s }, folder); head.code == 0)
        result.branch = head.output == u"HEAD"_s ? QString() : head.output;

    if (const RunResult counts
        = _run(git, { u"rev-list"_s, u"--left-right"_s, u"--count"_s, u"@{upstream}...HEAD"_s }, folder);
        counts.code == 0 && !counts.output.isEmpty()) {
        static const QRegularExpression space(u"\\s+"_s);
        const QStringList parts = counts.output.split(space, Qt::SkipEmptyParts);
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

    if (const RunResult changes = _run(git, { u"status"_s, u"--porcelain"_s }, folder); changes.code == 0) {
        int count = 0;
        for (const QStringView line : QStringView(changes.output).split(u'\n')) {
            if (!line.trimmed().isEmpty())
                ++count;
        }
        result.dirty_files = count;
        result.dirty = count > 0;
    }
    return result;
}

} // namespace ferrowick::core
