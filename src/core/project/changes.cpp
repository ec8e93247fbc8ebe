// SPDX-License-Identifier: MIT
#include "core/project/changes.h"

#include "core/project/gitinfo.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>

using namespace Qt::StringLiterals;

namespace ferrowick::core {

namespace {

// A diff over a large repository takes its time; an endless one is ended.
constexpr int TIMEOUT_MS = 120'000;

struct Git {
    bool ok = false;
    QByteArray output;
};

Git _git(const QString& cwd, const QStringList& args)
{
    GitRun run = run_git(args, cwd, TIMEOUT_MS);
    return { run.code == 0, std::move(run.output) };
}

// NUL-separated paths (-z), relative to the repository's top.
QStringList _paths(const QByteArray& output)
{
    QStringList out;
    for (const QByteArray& path : output.split('\0'))
        if (!path.isEmpty())
            out << QString::fromUtf8(path);
    return out;
}

} // namespace

ChangedApps changed_since(const std::vector<AppInfo>& apps, const QString& since)
{
    // A revision is handed to git as an argument: one that looks like an option could make git
    // do something else entirely (--output=FILE writes a file).
    if (since.isEmpty() || since.startsWith(u'-') || since.contains(u'\0'))
        throw ChangeError(u"Git reviziyasi yaroqsiz: «%1»."_s.arg(since).toStdString());
    ChangedApps out;

    // The apps of each repository, by its top folder.
    QMap<QString, std::vector<const AppInfo*>> by_top;
    for (const AppInfo& app : apps) {
        const Git top = _git(app.root, { u"rev-parse"_s, u"--show-toplevel"_s });
        if (!top.ok) {
            out.keys.insert(app.key);
            out.notes << u"%1: git repozitoriyasi emas — o'zgargan deb hisoblanadi."_s.arg(app.key);
            continue;
        }
        by_top[QDir::cleanPath(QString::fromUtf8(top.output).trimmed())].push_back(&app);
    }

    for (auto it = by_top.cbegin(); it != by_top.cend(); ++it) {
        const QString& top = it.key();
        const Git commit
            = _git(top, { u"rev-parse"_s, u"--verify"_s, u"--quiet"_s, u"--end-of-options"_s, since + u"^{commit}"_s });
        if (!commit.ok)
            throw ChangeError(
                u"Git reviziyasi topilmadi: «%1» (%2 repozitoriyasida)."_s.arg(since, QDir::toNativeSeparators(top))
                    .toStdString());
        const QString sha = QString::fromLatin1(commit.output).trimmed();
        const Git diff = _git(top, { u"diff"_s, u"--name-only"_s, u"-z"_s, u"--no-renames"_s, sha, u"--"_s });
        const Git untracked = _git(top, { u"ls-files"_s, u"--others"_s, u"--exclude-standard"_s, u"-z"_s, u"--"_s });
        if (!diff.ok || !untracked.ok)
            throw ChangeError(
                u"Git o'zgarishlarini o'qib bo'lmadi: %1."_s.arg(QDir::toNativeSeparators(top)).toStdString());
        const QStringList changed = _paths(diff.output) + _paths(untracked.output);
        const QDir top_dir(top);
        for (const AppInfo* app : it.value()) {
            // git names the top with links resolved.
            const QString root = QFileInfo(app->root).canonicalFilePath();
            const QString folder = top_dir.relativeFilePath(root.isEmpty() ? QDir::cleanPath(app->root) : root);
            const QString prefix = folder == u"."_s ? QString() : folder + u'/';
            for (const QString& path : changed) {
                if (prefix.isEmpty() || path.startsWith(prefix)) {
                    out.keys.insert(app->key);
                    break;
                }
            }
        }
    }
    return out;
}

} // namespace ferrowick::core
