// SPDX-License-Identifier: MIT
// The run lock against real processes: a live holder refuses, a lock of an ended process, of an
// id the system gave again or in a broken file is taken over; within one process the newest
// take wins and an older holder lets go of nothing.
#include "core/base/builder_proc.h"
#include "core/base/jsonio.h"
#include "core/base/run_lock.h"

#include "support/fixtures.h"
#include "support/test_main.h"
#include "support/tool_script.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;
using namespace ferrowick;

namespace {

// A process of another program that sleeps until it is killed.
struct Sleeper {
    QProcess process;

    bool start()
    {
        process.start(test::tool_runner(), { u"--sleep"_s, u"120"_s });
        return process.waitForStarted();
    }
    ~Sleeper()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
};

QByteArray lock_of(qint64 pid, quint64 started)
{
    return u"{\"pid\": %1, \"started\": %2, \"program\": \"ferrowick-cli\", \"token\": 3}"_s.arg(pid)
        .arg(started)
        .toUtf8();
}

qint64 pid_in(const QString& path)
{
    const auto lock = core::parse_json(test::read_file(path));
    return lock && lock->is_object() ? lock->value("pid", qint64(0)) : 0;
}

} // namespace

class TestRunLock : public QObject {
    Q_OBJECT

private slots:
    void who_holds_it_data()
    {
        QTest::addColumn<QString>("holder");
        QTest::addColumn<bool>("refused");
        QTest::addRow("a live process") << u"live"_s << true;
        QTest::addRow("an ended process") << u"ended"_s << false;
        QTest::addRow("a live id of another start") << u"id given again"_s << false;
        QTest::addRow("a broken file") << u"broken"_s << false;
        QTest::addRow("nobody") << u"none"_s << false;
    }

    void who_holds_it()
    {
        QFETCH(QString, holder);
        QFETCH(bool, refused);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"queue.lock"_s);
        Sleeper sleeper;
        QVERIFY(sleeper.start());
        const qint64 pid = sleeper.process.processId();
        const quint64 started = core::buildproc::process_started(pid).value_or(0);
        QVERIFY(started > 0);
        if (holder == u"ended"_s) {
            sleeper.process.kill();
            QVERIFY(sleeper.process.waitForFinished());
        }
        QByteArray written;
        if (holder == u"live"_s || holder == u"ended"_s)
            written = lock_of(pid, started);
        else if (holder == u"id given again"_s)
            written = lock_of(pid, started + 1);
        else if (holder == u"broken"_s)
            written = "{\"pid\": ";
        if (!written.isEmpty())
            QVERIFY(test::write_file(path, written));

        core::RunLock lock(path);
        const std::optional<core::RunHolder> found = lock.take();
        QCOMPARE(found.has_value(), refused);
        QCOMPARE(lock.held(), !refused);
        if (refused) {
            QCOMPARE(found->pid, pid);
            QCOMPARE(core::busy_text(u"navbat"_s, *found, path).section(u'\n', 0, 0),
                u"Boshqa navbat ketmoqda (ferrowick-cli, jarayon %1). Bir vaqtda faqat BITTA navbat ishlaydi — u "
                u"tugashini kuting."_s.arg(pid));
            QCOMPARE(test::read_file(path), written);
            QVERIFY(core::RunLock::holder(path).has_value());
            return;
        }
        QCOMPARE(pid_in(path), QCoreApplication::applicationPid());
        lock.release();
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(!core::RunLock::holder(path).has_value());
    }

    // The newest take of a process wins: an older holder that lets go late (after its last
    // write, on another thread) must not free the newer one's lock.
    void newest_take_of_a_process_wins()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"queue.lock"_s);
        core::RunLock older(path);
        QVERIFY(!older.take());
        core::RunLock newer(path);
        QVERIFY(!newer.take());
        const QByteArray newest = test::read_file(path);
        older.update([](core::ordered_json& value) { value["toolchain"] = 1; });
        older.release();
        QCOMPARE(test::read_file(path), newest);
        const std::optional<core::RunHolder> holder = core::RunLock::holder(path);
        QVERIFY(holder);
        QCOMPARE(holder->pid, QCoreApplication::applicationPid());

        core::RunLock moved = std::move(newer);
        QVERIFY(!newer.held());
        newer.release();
        QVERIFY(QFileInfo::exists(path));
        moved.release();
        QVERIFY(!QFileInfo::exists(path));
    }
};

FERROWICK_TEST_MAIN(TestRunLock)
#include "test_run_lock.moc"
