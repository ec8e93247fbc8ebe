// SPDX-License-Identifier: MIT
#include "core/project/gitinfo.h"

#include "core/base/builder_proc.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <algorithm>
#include <optional>
#include <utility>

using namespace Qt::StringLiterals;

namespace ferrowick::core {

namespace {

QString _parent(const QString& path)
{
    const QString parent = QFileInfo(path).path();
    return parent == path ? QString() : parent;
}

bool _has_git_entry(const QString& folder)
{
    // A folder (a repository) or a file (a linked worktree, a submodule): git checks either.
    return QFileInfo::exists(folder.endsWith(u'/') ? folder + u".git"_s : folder + u"/.git"_s);
}

// The value of a "# {name} {value}" header line of porcelain v2; absent for another line.
std::optional<QStringView> _header_value(QStringView line, QStringView name)
{
    if (!line.startsWith(u"# ") || !line.mid(2).startsWith(name))
        return std::nullopt;
    const QStringView rest = line.mid(2 + name.size());
    if (!rest.startsWith(u' '))
        return std::nullopt;
    return rest.mid(1).trimmed();
}

#ifdef Q_OS_WIN
constexpr Qt::CaseSensitivity _PATH_CASE = Qt::CaseInsensitive;
#else
constexpr Qt::CaseSensitivity _PATH_CASE = Qt::CaseSensitive;
#endif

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

GitLookup::GitLookup()
    : m_git_dir_set(!qEnvironmentVariableIsEmpty("GIT_DIR"))
{
    // git takes only absolute entries; an empty one just switches off the resolving of links in
    // those after it, which a comparison with real paths does not need.
    for (const QString& entry : qEnvironmentVariable("GIT_CEILING_DIRECTORIES").split(QDir::listSeparator())) {
        const QString path = QDir::fromNativeSeparators(entry);
        if (!QDir::isAbsolutePath(path))
            continue;
        const QString real = QFileInfo(path).canonicalFilePath();
        m_ceilings.append(real.isEmpty() ? QDir::cleanPath(path) : real);
    }
}

bool GitLookup::may_be_repo(const QString& folder)
{
    if (m_git_dir_set)
        return true;
    // git works from the real path of its working folder, and climbs that one.
    const QString real = QFileInfo(folder).canonicalFilePath();
    if (real.isEmpty())
        return false;
    return _has_git_entry(real) || _above(_parent(real));
}

bool GitLookup::_above(const QString& folder)
{
    if (folder.isEmpty())
        return false;
    if (const auto it = m_known.constFind(folder); it != m_known.cend())
        return *it;
    // git never climbs into a ceiling folder (its own working folder is looked at all the same).
    const bool ceiling = std::any_of(m_ceilings.cbegin(), m_ceilings.cend(),
        [&](const QString& c) { return QString::compare(c, folder, _PATH_CASE) == 0; });
    const bool found = !ceiling && (_has_git_entry(folder) || _above(_parent(folder)));
    m_known.insert(folder, found);
    return found;
}

GitRun run_git(const QStringList& args, const QString& cwd, int timeout_ms)
{
    constexpr int CODE_NOT_FOUND = 127;
    constexpr int CODE_TIMED_OUT = 124;
    constexpr int CODE_FAILED = 1;
    // Resolved on the search path once, here: given a bare name, Windows would first look for
    // a git.exe in the program's own folder and in the current folder.
    const QString git = QStandardPaths::findExecutable(u"git"_s);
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
    if (!process.waitForStarted(timeout_ms) || !process.waitForFinished(timeout_ms)) {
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
    return { process.exitCode(), process.readAllStandardOutput() };
}

GitStatus status(const QString& folder)
{
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        GitStatus missing;
        missing.error = u"papka mavjud emas"_s;
        return missing;
    }
    if (!GitLookup().may_be_repo(folder))
        return {};
    return read_status(folder);
}

GitStatus read_status(const QString& folder)
{
    GitStatus result;
    const GitRun run = run_git({ u"status"_s, u"--porcelain=v2"_s, u"--branch"_s }, folder);
    if (run.code != 0)
        return result;
    result.is_repo = true;

    QString output = QString::fromUtf8(run.output);
    output.replace(u"\r\n"_s, u"\n"_s);
    bool initial = false;
    for (const QStringView line : QStringView(output).split(u'\n')) {
        if (line.trimmed().isEmpty())
            continue;
        if (!line.startsWith(u'#')) {
            ++result.dirty_files;
            continue;
        }
        if (const auto oid = _header_value(line, u"branch.oid")) {
            initial = *oid == u"(initial)";
        } else if (const auto head = _header_value(line, u"branch.head")) {
            result.branch = *head == u"(detached)" ? QString() : head->toString();
        } else if (const auto counts = _header_value(line, u"branch.ab")) {
            // "+{ahead} -{behind}"; anything else leaves both at 0.
            const QList<QStringView> parts = counts->split(u' ', Qt::SkipEmptyParts);
            if (parts.size() == 2 && parts[0].startsWith(u'+') && parts[1].startsWith(u'-')) {
                bool ahead_ok = false;
                bool behind_ok = false;
                const int ahead = parts[0].mid(1).toInt(&ahead_ok);
                const int behind = parts[1].mid(1).toInt(&behind_ok);
                if (ahead_ok && behind_ok && ahead >= 0 && behind >= 0) {
                    result.ahead = ahead;
                    result.behind = behind;
                }
            }
        }
    }
    // Before the first commit HEAD names no commit, and the branch is left empty.
    if (initial)
        result.branch.clear();
    result.dirty = result.dirty_files > 0;
    return result;
}

} // namespace ferrowick::core
