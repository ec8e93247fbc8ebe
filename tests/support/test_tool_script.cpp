// SPDX-License-Identifier: MIT
// The stand-in tools in every form that runs here give the same output, files and exit code:
// on Unix the shell script and the step runner run directly, on Windows the batch file through
// cmd.exe and the step runner run directly.
#include "support/fixtures.h"
#include "support/test_main.h"
#include "support/tool_script.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

using namespace Qt::StringLiterals;
using ferrowick::test::ToolScript;

Q_DECLARE_METATYPE(ToolScript)

namespace {

// In the working folder of each run, beside name.txt (" work \n").
const QByteArray KEY_PROPERTIES = "storePassword=a b\r\nkeyAlias=upload\nkeyPassword=c\n\n";

} // namespace

class TestToolScript : public QObject {
    Q_OBJECT

private slots:
    void forms_agree_data();
    void forms_agree();
};

void TestToolScript::forms_agree_data()
{
    QTest::addColumn<ToolScript>("script");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("files"); // "path|size" (or only "path") below the working folder, after the run

    const QStringList build { u"build"_s, u"two words"_s };
    QTest::addRow("bytes as they are")
        << ToolScript().out("one\r\ntwo\rthree\n").out("Salom, d\321").out("\217 \377 '%s' \"$x\" \\n tail") << build
        << QByteArray("one\r\ntwo\rthree\nSalom, d\321\217 \377 '%s' \"$x\" \\n tail") << QByteArray() << 0
        << QStringList {};
    QTest::addRow("lines on both streams") << ToolScript().say("out").err("err").say("out2") << build
                                           << QByteArray("out\nout2\n") << QByteArray("err\n") << 0 << QStringList {};
    QTest::addRow("environment values") << ToolScript()
                                               .say_env("JAVA_HOME=[", "FERROWICK_TOOL_VALUE", "]")
                                               .say_env("unset=[", "FERROWICK_TOOL_UNSET", "]")
                                        << build << QByteArray("JAVA_HOME=[/opt/jdk 17]\nunset=[]\n") << QByteArray()
                                        << 0 << QStringList {};
    QTest::addRow("lines of a file that hold a text")
        << ToolScript()
               .say_grep("signing with ", u"key.properties"_s, "Password")
               .say_grep("none: ", u"key.properties"_s, "absent")
        << build << QByteArray("signing with storePassword=a b\r\nkeyPassword=c\nnone: \n") << QByteArray() << 0
        << QStringList {};
    QTest::addRow("folder name and a file's content")
        << ToolScript().say_folder("in ").cat(u"key.properties"_s) << build << QByteArray("in work\n" + KEY_PROPERTIES)
        << QByteArray() << 0 << QStringList {};
    QTest::addRow("files with their folders")
        << ToolScript()
               .make_file(u"app/build/outputs/app-release.aab"_s, 1000)
               .make_file(u"flat.bin"_s, 0)
               .copy(u"key.properties"_s, u"copied/deep/key.properties"_s)
               .wait_for(u"copied/deep/key.properties"_s)
               .pause(50)
               .say("made")
        << build << QByteArray("made\n") << QByteArray() << 0
        << QStringList { u"app/build/outputs/app-release.aab|1000"_s, u"flat.bin|0"_s,
               u"copied/deep/key.properties|"_s + QString::number(KEY_PROPERTIES.size()) };
    QTest::addRow("exit code") << ToolScript().say("a").exit(3).say("never") << build << QByteArray("a\n")
                               << QByteArray() << 3 << QStringList {};
    const ToolScript clean = ToolScript()
                                 .when_arg("clean", ToolScript().say("Deleting build...").exit(1))
                                 .when_arg("two words", ToolScript().say("not the first"))
                                 .say("building");
    QTest::addRow("first argument: an exit inside")
        << clean << QStringList { u"clean"_s } << QByteArray("Deleting build...\n") << QByteArray() << 1
        << QStringList {};
    QTest::addRow("first argument: another")
        << clean << build << QByteArray("building\n") << QByteArray() << 0 << QStringList {};
    QTest::addRow("files and contents")
        << ToolScript()
               .when_file(u"key.properties"_s, ToolScript().say("has key.properties"))
               .when_file(u"copied"_s, ToolScript().say("never"))
               .unless_file(u"absent.txt"_s, ToolScript().say("no absent.txt"))
               .unless_file(u"key.properties"_s, ToolScript().say("never"))
               .when_content(u"name.txt"_s, "work", ToolScript().say("content trimmed"))
               .when_content(u"name.txt"_s, " work ", ToolScript().say("never"))
               .when_content(u"absent.txt"_s, "", ToolScript().say("absent is empty"))
               .when_folder_named_in(u"name.txt"_s, ToolScript().say("folder named"))
               .when_folder_named_in(u"key.properties"_s, ToolScript().say("never"))
               .when_folder_named_in(u"absent.txt"_s, ToolScript())
        << build << QByteArray("has key.properties\nno absent.txt\ncontent trimmed\nabsent is empty\nfolder named\n")
        << QByteArray() << 0 << QStringList {};
    QTest::addRow("a sleeper waited for")
        << ToolScript().spawn_sleeper(1, u"sleeper.pid"_s).wait_children().say("done") << build << QByteArray("done\n")
        << QByteArray() << 0 << QStringList { u"sleeper.pid"_s };
}

void TestToolScript::forms_agree()
{
    QFETCH(ToolScript, script);
    QFETCH(QStringList, args);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QFETCH(int, code);
    QFETCH(QStringList, files);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QVERIFY(ferrowick::test::write_tool(tmp.filePath(u"tool/native"_s), script));
    QVERIFY(ferrowick::test::write_file(tmp.filePath(u"tool/direct.steps"_s), script.to_steps()));
    const QList<std::pair<QString, QStringList>> forms {
        { ferrowick::test::tool_path(tmp.filePath(u"tool/native"_s)), args },
        { ferrowick::test::tool_runner(), QStringList { tmp.filePath(u"tool/direct.steps"_s) } + args },
    };
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"FERROWICK_TOOL_VALUE"_s, u"/opt/jdk 17"_s);
    env.remove(u"FERROWICK_TOOL_UNSET"_s);

    for (const auto& [program, arguments] : forms) {
        const QString form = QFileInfo(program).fileName();
        const QString work = tmp.filePath(form + u"/work"_s);
        QVERIFY(ferrowick::test::write_file(work + u"/key.properties"_s, KEY_PROPERTIES));
        QVERIFY(ferrowick::test::write_file(work + u"/name.txt"_s, " work \n"));

        QProcess tool;
        tool.setWorkingDirectory(work);
        tool.setProcessEnvironment(env);
        tool.start(program, arguments);
        QVERIFY2(tool.waitForFinished(60000), qPrintable(form));
        QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
        QVERIFY2(tool.readAllStandardOutput() == out, qPrintable(form));
        QVERIFY2(tool.readAllStandardError() == err, qPrintable(form));
        QVERIFY2(tool.exitCode() == code, qPrintable(form + u": "_s + QString::number(tool.exitCode())));
        for (const QString& file : files) {
            const QFileInfo info(work + u'/' + file.section(u'|', 0, 0));
            QVERIFY2(info.isFile(), qPrintable(form + u": "_s + file));
            if (file.contains(u'|'))
                QCOMPARE(info.size(), file.section(u'|', 1).toLongLong());
        }
        if (QFileInfo::exists(work + u"/sleeper.pid"_s)) {
            const qint64 sleeper = ferrowick::test::read_file(work + u"/sleeper.pid"_s).trimmed().toLongLong();
            QVERIFY2(sleeper > 0, qPrintable(form));
            QVERIFY2(ferrowick::test::process_gone(sleeper), qPrintable(form + u": the sleeper was not waited for"_s));
        }
    }
}

FERROWICK_TEST_MAIN(TestToolScript)
#include "test_tool_script.moc"
