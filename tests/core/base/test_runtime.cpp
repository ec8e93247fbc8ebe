// SPDX-License-Identifier: MIT
#include "core/base/runtime.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <cstdlib>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;
using namespace ferrowick;

namespace {

// Compiled before main, as the core's static patterns are.
const QRegularExpression _RE_CODE = [] {
    QRegularExpression re(u"versionCode\\s*[= ]\\s*(\\d+)"_s);
    re.optimize();
    return re;
}();

// Threads that match a pattern and end, as the workers do, then the end of the process.
int _threads_child()
{
    std::vector<std::unique_ptr<QThread>> threads;
    for (int i = 0; i < 16; ++i) {
        threads.emplace_back(QThread::create([i] {
            const QString text = u"defaultConfig {\n    versionCode %1\n}\n"_s.arg(i);
            if (_RE_CODE.match(text).captured(1).toInt() != i)
                std::abort();
        }));
        threads.back()->start();
    }
    for (const std::unique_ptr<QThread>& thread : threads)
        thread->wait();
    return 0;
}

} // namespace

class TestRuntime : public QObject {
    Q_OBJECT

private slots:
    void process_ends_after_its_threads_matched_patterns()
    {
        QProcess child;
        child.setProgram(QCoreApplication::applicationFilePath());
        child.setArguments({ u"--threads-child"_s });
        // As the program starts: with nothing of this process's own settings.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(u"QT_ENABLE_REGEXP_JIT"_s);
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start();
        QVERIFY(child.waitForStarted());
        const bool ended = child.waitForFinished(60'000);
        if (!ended) {
            child.kill();
            child.waitForFinished();
        }
        QVERIFY2(ended, "the process did not end after its threads had ended");
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
    }
};

int main(int argc, char** argv)
{
    core::runtime::prepare();
    QCoreApplication app(argc, argv);
    if (argc == 2 && qstrcmp(argv[1], "--threads-child") == 0)
        return _threads_child();
    TestRuntime test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_runtime.moc"
