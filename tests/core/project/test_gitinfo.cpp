// SPDX-License-Identifier: MIT
#include "core/project/gitinfo.h"

#include "core/base/builder_proc.h"

#include "support/fixtures.h"
#include "support/test_main.h"
#include "support/tool_script.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>

using namespace Qt::StringLiterals;
using namespace ferrowick;

namespace {

bool git(const QString& cwd, const QStringList& args)
{
    return test::run_git(cwd, args);
}

bool commit(const QString& repo, const QString& name)
{
    return test::write_file(repo + u'/' + name, name.toUtf8() + '\n') && git(repo, { u"add"_s, name })
        && git(repo, { u"commit"_s, u"-q"_s, u"-m"_s, name });
}

bool new_repo(const QString& dir)
{
    return QDir().mkpath(dir) && git(dir, { u"init"_s, u"-q"_s, u"-b"_s, u"main"_s })
        && git(dir, { u"config"_s, u"user.name"_s, u"Test"_s })
        && git(dir, { u"config"_s, u"user.email"_s, u"test@example.invalid"_s });
}

// A bare "remote" with one commit on main and a working clone of it that tracks origin/main.
bool cloned_pair(const QString& root, QString& work)
{
    const QString seed = root + u"/seed"_s;
    work = root + u"/work"_s;
    return new_repo(seed) && commit(seed, u"first.txt"_s)
        && git(root, { u"clone"_s, u"-q"_s, u"--bare"_s, seed, root + u"/remote.git"_s })
        && git(root, { u"clone"_s, u"-q"_s, root + u"/remote.git"_s, work })
        && git(work, { u"config"_s, u"user.name"_s, u"Test"_s })
        && git(work, { u"config"_s, u"user.email"_s, u"test@example.invalid"_s });
}

// A stand-in for git that answers the one command it is asked from files next to it
// (status.out printed, status.code the exit code, status.sleep: it runs the "hang" tool beside
// it instead of ending), notes every start in the file "calls", and fails on any other
// argument list.
const char FAKE_GIT_SH[] = R"sh(#!/bin/sh
d=$(dirname "$0")
echo "$*" >> "$d/calls"
[ "$*" = "status --porcelain=v2 --branch" ] || exit 99
[ -f "$d/status.out" ] && cat "$d/status.out"
[ -f "$d/status.sleep" ] && exec "$d/hang"
[ -f "$d/status.code" ] && exit "$(cat "$d/status.code")"
exit 0
)sh";

// The same as a batch file, found on the search path as "git" through PATHEXT. "type" prints
// the bytes as they are. The exit code is read with "for /f": Wine's "set /p" drops the last
// character of a file without a line end.
const char FAKE_GIT_BAT[]
    = "@echo off\r\n"
      "setlocal\r\n"
      "echo %*>> \"%~dp0calls\"\r\n"
      "if not \"%*\"==\"status --porcelain=v2 --branch\" exit /b 99\r\n"
      "if exist \"%~dp0status.out\" type \"%~dp0status.out\"\r\n"
      "if exist \"%~dp0status.sleep\" call \"%~dp0hang.bat\"\r\n"
      "set \"code=0\"\r\n"
      "if exist \"%~dp0status.code\" for /f \"usebackq delims=\" %%c in (\"%~dp0status.code\") do set \"code=%%c\"\r\n"
      "exit /b %code%\r\n";

// The stand-in git in bin, with a "hang" tool beside it whose sleeping child writes its
// process id to sleeper.pid.
bool write_fake_git(const QString& bin)
{
    if (!test::write_tool(
            bin + u"/hang"_s, test::ToolScript().spawn_sleeper(60, bin + u"/sleeper.pid"_s).wait_children()))
        return false;
#ifdef Q_OS_WIN
    return test::write_file(bin + u"/git.bat"_s, FAKE_GIT_BAT);
#else
    return test::write_file(bin + u"/git"_s, FAKE_GIT_SH)
        && QFile::setPermissions(
            bin + u"/git"_s, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
#endif
}

using Answers = QMap<QString, QByteArray>;

} // namespace

class TestGitInfo : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Keep the machine's own git configuration out of the fixtures.
        QVERIFY(m_home.isValid());
        qputenv("HOME", QFile::encodeName(m_home.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.path() + u"/.config"_s));
        qputenv("GIT_CONFIG_NOSYSTEM", "1");
        qputenv("GIT_CEILING_DIRECTORIES", QFile::encodeName(QDir::tempPath()));
        m_path = qgetenv("PATH");
    }

    void cleanup() { qputenv("PATH", m_path); }

    void summary_data()
    {
        QTest::addColumn<bool>("is_repo");
        QTest::addColumn<QString>("branch");
        QTest::addColumn<int>("ahead");
        QTest::addColumn<int>("behind");
        QTest::addColumn<int>("dirty_files");
        QTest::addColumn<QString>("expected");

        QTest::addRow("no repository") << false << u"main"_s << 1 << 1 << 1 << u"git yo'q"_s;
        QTest::addRow("ahead and clean") << true << u"main"_s << 2 << 0 << 0 << u"main  ↑2↓0  toza"_s;
        QTest::addRow("behind and dirty") << true << u"develop"_s << 0 << 3 << 5 << u"develop  ↑0↓3  ● 5 o'zgargan"_s;
        QTest::addRow("detached head") << true << QString() << 0 << 0 << 0 << u"(HEAD ajratilgan)  ↑0↓0  toza"_s;
    }
    void summary()
    {
        QFETCH(bool, is_repo);
        QFETCH(QString, branch);
        QFETCH(int, ahead);
        QFETCH(int, behind);
        QFETCH(int, dirty_files);
        core::GitStatus status;
        status.is_repo = is_repo;
        status.branch = branch;
        status.ahead = ahead;
        status.behind = behind;
        status.dirty_files = dirty_files;
        status.dirty = dirty_files > 0;
        QTEST(status.summary(), "expected");
    }

    void folder_outside_any_repository()
    {
        QTemporaryDir dir;
        const core::GitStatus status = core::status(dir.path());
        QVERIFY(!status.is_repo);
        QVERIFY(status.error.isEmpty());
        QCOMPARE(status.summary(), u"git yo'q"_s);
    }

    void missing_folder()
    {
        QTemporaryDir dir;
        const core::GitStatus status = core::status(dir.path() + u"/gone"_s);
        QVERIFY(!status.is_repo);
        QCOMPARE(status.error, u"papka mavjud emas"_s);
        QCOMPARE(status.summary(), u"git yo'q"_s);
    }

    void clean_and_in_step_with_upstream()
    {
        FERROWICK_REQUIRE_GIT();
        QTemporaryDir root;
        QString work;
        QVERIFY(cloned_pair(root.path(), work));
        const core::GitStatus status = core::status(work);
        QVERIFY(status.is_repo);
        QCOMPARE(status.branch, u"main"_s);
        QCOMPARE(status.summary(), u"main  ↑0↓0  toza"_s);
    }

    void ahead_with_untracked_files()
    {
        FERROWICK_REQUIRE_GIT();
        QTemporaryDir root;
        QString work;
        QVERIFY(cloned_pair(root.path(), work));
        QVERIFY(commit(work, u"a.txt"_s));
        QVERIFY(commit(work, u"b.txt"_s));
        for (const QString& name : { u"u1"_s, u"u2"_s, u"u3"_s })
            QVERIFY(test::write_file(work + u'/' + name, "x"));
        const core::GitStatus status = core::status(work);
        QCOMPARE(status.ahead, 2);
        QCOMPARE(status.behind, 0);
        QVERIFY(status.dirty);
        QCOMPARE(status.dirty_files, 3);
        QCOMPARE(status.summary(), u"main  ↑2↓0  ● 3 o'zgargan"_s);
    }

    void behind_and_diverged()
    {
        FERROWICK_REQUIRE_GIT();
        QTemporaryDir root;
        QString work;
        QVERIFY(cloned_pair(root.path(), work));
        const QString seed = root.path() + u"/seed"_s;
        QVERIFY(git(seed, { u"remote"_s, u"add"_s, u"origin"_s, root.path() + u"/remote.git"_s }));
        for (const QString& name : { u"r1"_s, u"r2"_s, u"r3"_s })
            QVERIFY(commit(seed, name));
        QVERIFY(git(seed, { u"push"_s, u"-q"_s, u"origin"_s, u"main"_s }));
        QVERIFY(git(work, { u"fetch"_s, u"-q"_s }));
        QVERIFY(commit(work, u"local"_s));
        // A modified tracked file and an untracked folder of two files: two entries.
        QVERIFY(test::write_file(work + u"/first.txt"_s, "changed\n"));
        QVERIFY(test::write_file(work + u"/new/one"_s, "1"));
        QVERIFY(test::write_file(work + u"/new/two"_s, "2"));

        const core::GitStatus status = core::status(work);
        QCOMPARE(status.behind, 3);
        QCOMPARE(status.ahead, 1);
        QCOMPARE(status.dirty_files, 2);
        QCOMPARE(status.summary(), u"main  ↑1↓3  ● 2 o'zgargan"_s);
    }

    void branch_without_upstream_and_subfolder()
    {
        FERROWICK_REQUIRE_GIT();
        QTemporaryDir root;
        const QString repo = root.path() + u"/repo"_s;
        QVERIFY(new_repo(repo));
        QVERIFY(commit(repo, u"a"_s));
        QVERIFY(commit(repo, u"b"_s));
        QVERIFY(git(repo, { u"checkout"_s, u"-q"_s, u"-b"_s, u"feature/x"_s }));
        QVERIFY(test::write_file(repo + u"/apps/one/pubspec.yaml"_s, "name: one\n"));
        QVERIFY(test::write_file(repo + u"/elsewhere.txt"_s, "x"));
        // The project folder lies inside a larger repository: the whole tree is counted.
        const core::GitStatus status = core::status(repo + u"/apps/one"_s);
        QVERIFY(status.is_repo);
        QCOMPARE(status.summary(), u"feature/x  ↑0↓0  ● 2 o'zgargan"_s);
    }

    void status_does_not_rewrite_the_index()
    {
        FERROWICK_REQUIRE_GIT();
        QTemporaryDir root;
        QVERIFY(new_repo(root.path()));
        QVERIFY(commit(root.path(), u"a.txt"_s));
        // Same content, new time stamp: git would refresh the index if it were allowed to.
        QFile file(root.path() + u"/a.txt"_s);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
        file.close();
        const QByteArray index = test::read_file(root.path() + u"/.git/index"_s);
        QVERIFY(!index.isEmpty());
        QCOMPARE(core::status(root.path()).summary(), u"main  ↑0↓0  toza"_s);
        QCOMPARE(test::read_file(root.path() + u"/.git/index"_s), index);
    }

    void detached_head()
    {
        FERROWICK_REQUIRE_GIT();
        QTemporaryDir root;
        QString work;
        QVERIFY(cloned_pair(root.path(), work));
        QVERIFY(commit(work, u"second"_s));
        QVERIFY(git(work, { u"checkout"_s, u"-q"_s, u"--detach"_s, u"HEAD~1"_s }));
        const core::GitStatus status = core::status(work);
        QVERIFY(status.is_repo);
        QVERIFY(status.branch.isEmpty());
        QCOMPARE(status.summary(), u"(HEAD ajratilgan)  ↑0↓0  toza"_s);
    }

    void repository_without_commits()
    {
        FERROWICK_REQUIRE_GIT();
        QTemporaryDir root;
        QVERIFY(new_repo(root.path()));
        QVERIFY(test::write_file(root.path() + u"/draft.txt"_s, "x"));
        const core::GitStatus status = core::status(root.path());
        QVERIFY(status.is_repo);
        QVERIFY(status.branch.isEmpty());
        QCOMPARE(status.ahead, 0);
        QCOMPARE(status.behind, 0);
        QCOMPARE(status.dirty_files, 1);
    }

    void git_absent_from_path()
    {
        FERROWICK_REQUIRE_GIT();
        QTemporaryDir root;
        QVERIFY(new_repo(root.path()));
        QTemporaryDir empty_bin;
        qputenv("PATH", QFile::encodeName(empty_bin.path()));
        const core::GitStatus status = core::status(root.path());
        QVERIFY(!status.is_repo);
        QVERIFY(status.error.isEmpty());
        QCOMPARE(status.summary(), u"git yo'q"_s);
    }

    void renamed_file_is_one_entry()
    {
        FERROWICK_REQUIRE_GIT();
        QTemporaryDir root;
        QVERIFY(new_repo(root.path()));
        QVERIFY(commit(root.path(), u"old.txt"_s));
        QVERIFY(git(root.path(), { u"mv"_s, u"old.txt"_s, u"new.txt"_s }));
        const core::GitStatus status = core::status(root.path());
        QCOMPARE(status.dirty_files, 1);
        QCOMPARE(status.summary(), u"main  ↑0↓0  ● 1 o'zgargan"_s);
    }

    // A linked worktree has a .git file, not a folder; git follows it, and so does the lookup.
    void linked_worktree()
    {
        FERROWICK_REQUIRE_GIT();
        QTemporaryDir root;
        const QString repo = root.path() + u"/repo"_s;
        QVERIFY(new_repo(repo));
        QVERIFY(commit(repo, u"a"_s));
        const QString linked = root.path() + u"/linked"_s;
        QVERIFY(git(repo, { u"worktree"_s, u"add"_s, u"-q"_s, u"-b"_s, u"side"_s, linked }));
        QVERIFY(QFileInfo(linked + u"/.git"_s).isFile());
        QVERIFY(test::write_file(linked + u"/sub/x.txt"_s, "x"));
        QCOMPARE(core::status(linked + u"/sub"_s).summary(), u"side  ↑0↓0  ● 1 o'zgargan"_s);
    }

    // Output handling, checked against a stand-in git whose answers are exact bytes.
    void output_of_git_data()
    {
        QTest::addColumn<Answers>("answers");
        QTest::addColumn<bool>("is_repo");
        QTest::addColumn<QString>("branch");
        QTest::addColumn<int>("ahead");
        QTest::addColumn<int>("behind");
        QTest::addColumn<int>("dirty_files");

        const auto out = [](const QByteArray& text) { return Answers { { u"status.out"_s, text } }; };
        QTest::addRow("crlf and invalid utf-8")
            << out("# branch.oid 0123abcd\r\n# branch.head feat/\xff-x\r\n# branch.upstream origin/feat\r\n"
                   "# branch.ab +3 -2\r\n1 .M N... 100644 100644 100644 0123 0123 a\r\n? b\r\n")
            << true << u"feat/\uFFFD-x"_s << 3 << 2 << 2;
        QTest::addRow("detached head") << out("# branch.oid 0123abcd\n# branch.head (detached)\n") << true << QString()
                                       << 0 << 0 << 0;
        QTest::addRow("no commit yet") << out("# branch.oid (initial)\n# branch.head main\n? draft.txt\n") << true
                                       << QString() << 0 << 0 << 1;
        QTest::addRow("upstream gone") << out("# branch.oid 0123abcd\n# branch.head main\n"
                                              "# branch.upstream origin/main\n")
                                       << true << u"main"_s << 0 << 0 << 0;
        QTest::addRow("three counts") << out("# branch.head main\n# branch.ab +1 -2 -3\n") << true << u"main"_s << 0
                                      << 0 << 0;
        QTest::addRow("counts not numbers")
            << out("# branch.head main\n# branch.ab +one -two\n") << true << u"main"_s << 0 << 0 << 0;
        QTest::addRow("blank lines and other headers")
            << out("# branch.head main\n\n   \n# stash 3\n1 .M N... 100644 100644 100644 0123 0123 a\n\n? b\n\n")
            << true << u"main"_s << 0 << 0 << 2;
        QTest::addRow("a rename is one line")
            << out("# branch.head main\n2 R. N... 100644 100644 100644 0123 0123 R100 new.txt\told.txt\n") << true
            << u"main"_s << 0 << 0 << 1;
        QTest::addRow("git fails") << Answers { { u"status.out"_s, "? a\n" }, { u"status.code"_s, "128" } } << false
                                   << QString() << 0 << 0 << 0;
        // The one slow row: git hangs until the 10-second limit ends it.
        QTest::addRow("git hangs") << Answers { { u"status.sleep"_s, "" } } << false << QString() << 0 << 0 << 0;
    }
    void output_of_git()
    {
        QFETCH(Answers, answers);
        QTemporaryDir bin;
        QVERIFY(write_fake_git(bin.path()));
        for (auto it = answers.cbegin(); it != answers.cend(); ++it)
            QVERIFY(test::write_file(bin.path() + u'/' + it.key(), it.value()));
        qputenv("PATH", QFile::encodeName(QDir::toNativeSeparators(bin.path()) + QDir::listSeparator()) + m_path);

        QTemporaryDir project;
        QVERIFY(QDir().mkpath(project.path() + u"/.git"_s));
        const core::GitStatus status = core::status(project.path());
        QTEST(status.is_repo, "is_repo");
        QTEST(status.branch, "branch");
        QTEST(status.ahead, "ahead");
        QTEST(status.behind, "behind");
        QTEST(status.dirty_files, "dirty_files");
        QCOMPARE(status.dirty, status.dirty_files > 0);
        // One git process a status.
        QCOMPARE(test::read_file(bin.path() + u"/calls"_s).count('\n'), 1);

        // A hanging git is ended together with what it started.
        if (answers.contains(u"status.sleep"_s)) {
            bool ok = false;
            const qint64 sleeper = test::read_file(bin.path() + u"/sleeper.pid"_s).trimmed().toLongLong(&ok);
            QVERIFY(ok);
            QTRY_VERIFY(!core::buildproc::process_running(sleeper));
        }
    }

    // Without a .git in the folder or above it (up to the ceiling), git is not started at all.
    void no_git_started_outside_a_repository()
    {
        QTemporaryDir bin;
        QVERIFY(write_fake_git(bin.path()));
        QVERIFY(test::write_file(bin.path() + u"/status.out"_s, "# branch.head main\n"));
        qputenv("PATH", QFile::encodeName(QDir::toNativeSeparators(bin.path()) + QDir::listSeparator()) + m_path);

        QTemporaryDir root;
        QVERIFY(QDir().mkpath(root.path() + u"/a/b"_s));
        QCOMPARE(core::status(root.path() + u"/a/b"_s), core::GitStatus());
        QVERIFY(!QFileInfo::exists(bin.path() + u"/calls"_s));
        // A .git two levels up is found, and git then has its say.
        QVERIFY(QDir().mkpath(root.path() + u"/.git"_s));
        QCOMPARE(core::status(root.path() + u"/a/b"_s).summary(), u"main  ↑0↓0  toza"_s);
        QCOMPARE(test::read_file(bin.path() + u"/calls"_s).count('\n'), 1);
        // git does not look into a ceiling folder from below it, nor does the lookup.
        const QByteArray ceilings = qgetenv("GIT_CEILING_DIRECTORIES");
        qputenv("GIT_CEILING_DIRECTORIES", QFile::encodeName(QDir::toNativeSeparators(root.path())));
        const core::GitStatus below_ceiling = core::status(root.path() + u"/a/b"_s);
        qputenv("GIT_CEILING_DIRECTORIES", ceilings);
        QCOMPARE(below_ceiling, core::GitStatus());
        QCOMPARE(test::read_file(bin.path() + u"/calls"_s).count('\n'), 1);
    }

private:
    QTemporaryDir m_home;
    QByteArray m_path;
};

FERROWICK_TEST_MAIN(TestGitInfo)
#include "test_gitinfo.moc"
