// SPDX-License-Identifier: MIT
#include "core/project/versioning.h"

#include "core/base/fileio.h"
#include "core/project/scanner.h"

#include "support/fixtures.h"
#include "support/test_main.h"

#include <QDir>
#include <QFileInfo>

#include <limits>

using namespace Qt::StringLiterals;
using namespace ferrowick;
using core::Version;

Q_DECLARE_METATYPE(std::optional<Version>)

namespace ferrowick::core {
// QCOMPARE shows both versions when they differ.
char* toString(const Version& version)
{
    return QTest::toString(version.text());
}
} // namespace ferrowick::core

namespace {

const QByteArray BOM = QByteArrayLiteral("\xEF\xBB\xBF");

core::AppInfo app_in(const QString& root, const QString& kind)
{
    core::AppInfo app(u"apps/demo"_s, u"Demo"_s, kind, root);
    app.version_name = u"0.9.0"_s;
    app.version_code = 9;
    return app;
}

// Expected texts name the file as %1.
QString with_path(QString text, const QString& path)
{
    return text.replace(u"%1"_s, QDir::toNativeSeparators(path));
}

QString kind_of(const QString& file)
{
    return file == u"pubspec.yaml"_s ? u"flutter"_s : u"expo"_s;
}

} // namespace

class TestVersioning : public QObject {
    Q_OBJECT

private slots:
    void bump_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("part");
        QTest::addColumn<bool>("bump_code");
        QTest::addColumn<QString>("new_name");
        QTest::addColumn<int>("new_code");
        QTest::addColumn<QString>("error");

        const int max = std::numeric_limits<int>::max();
        QTest::addRow("patch") << u"1.4.1"_s << 18 << u"patch"_s << true << u"1.4.2"_s << 19 << QString();
        QTest::addRow("minor") << u"1.4.1"_s << 18 << u"minor"_s << true << u"1.5.0"_s << 19 << QString();
        QTest::addRow("major") << u"1.4.1"_s << 18 << u"major"_s << true << u"2.0.0"_s << 19 << QString();
        QTest::addRow("suffix carried over")
            << u"1.4.1-beta+7"_s << 1 << u"minor"_s << true << u"1.5.0-beta+7"_s << 2 << QString();
        QTest::addRow("fourth number is a suffix")
            << u"1.2.3.4"_s << 1 << u"patch"_s << true << u"1.2.4.4"_s << 2 << QString();
        QTest::addRow("leading zeros fall away")
            << u"1.02.3"_s << 1 << u"patch"_s << true << u"1.2.4"_s << 2 << QString();
        QTest::addRow("blanks around the name dropped")
            << u" 1.4.1\t"_s << 1 << u"major"_s << true << u"2.0.0"_s << 2 << QString();
        QTest::addRow("code kept on request") << u"1.4.1"_s << 5 << u"patch"_s << false << u"1.4.2"_s << 5 << QString();
        QTest::addRow("none keeps a non-semantic name")
            << u" 1.4"_s << 3 << u"none"_s << true << u" 1.4"_s << 4 << QString();
        QTest::addRow("non-semantic name, untrimmed in the message")
            << u" 1.4 "_s << 3 << u"patch"_s << true << QString() << 0
            << u"Versiya semver formatida emas: ' 1.4 ' (kutilgan: 1.2.3)"_s;
        QTest::addRow("unknown part checked before the name")
            << u"abc"_s << 3 << u"build"_s << true << QString() << 0 << u"Noma'lum qism: 'build'"_s;
        QTest::addRow("code cannot rise further")
            << u"1.0.0"_s << max << u"patch"_s << true << QString() << 0 << u"versionCode juda katta: 2147483647"_s;
        QTest::addRow("number too long to raise")
            << u"99999999999999999999.0.0"_s << 1 << u"major"_s << true << QString() << 0
            << u"Versiya semver formatida emas: '99999999999999999999.0.0' (kutilgan: 1.2.3)"_s;
    }
    void bump()
    {
        QFETCH(QString, name);
        QFETCH(int, code);
        QFETCH(QString, part);
        QFETCH(bool, bump_code);
        QFETCH(QString, new_name);
        QFETCH(int, new_code);
        QFETCH(QString, error);

        try {
            const Version bumped = core::bump(Version { name, code }, part, bump_code);
            QVERIFY2(error.isEmpty(), "expected an error");
            QCOMPARE(bumped, (Version { new_name, new_code }));
        } catch (const core::VersionError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), error);
        }
    }

    void text_form()
    {
        QCOMPARE((Version { u"1.0.0"_s, 0 }).text(), u"1.0.0+0"_s);
        QCOMPARE((Version { u"1.4.1"_s, 18 }).text(), u"1.4.1+18"_s);
        const core::SemVer semver = core::parse_semver(u"01.2.30rc1"_s);
        QCOMPARE(semver.major, qint64(1));
        QCOMPARE(semver.minor, qint64(2));
        QCOMPARE(semver.patch, qint64(30));
        QCOMPARE(semver.suffix, u"rc1"_s);
    }

    void validate_data()
    {
        QTest::addColumn<Version>("version");
        QTest::addColumn<std::optional<Version>>("previous");
        QTest::addColumn<QStringList>("problems");

        const QString not_semver = u"Versiya semver formatida emas: 'abc' (kutilgan: 1.2.3)"_s;
        const QString not_positive = u"versionCode 0 dan katta bo'lishi shart"_s;
        QTest::addRow("all three, in order")
            << Version { u"abc"_s, 0 } << std::optional(Version { u"1.0.0"_s, 5 })
            << QStringList { not_semver, not_positive,
                   u"versionCode (0) avvalgisidan (5) katta emas — Play bunday relizni rad etadi"_s };
        QTest::addRow("above the previous code")
            << Version { u"1.0.0"_s, 6 } << std::optional(Version { u"1.0.0"_s, 5 }) << QStringList();
        QTest::addRow("equal to the previous code")
            << Version { u"1.0.1"_s, 5 } << std::optional(Version { u"1.0.0"_s, 5 })
            << QStringList { u"versionCode (5) avvalgisidan (5) katta emas — Play bunday relizni rad etadi"_s };
        QTest::addRow("names are never compared")
            << Version { u"1.0.0"_s, 8 } << std::optional(Version { u"9.9.9"_s, 7 }) << QStringList();
        QTest::addRow("negative code without a previous version")
            << Version { u"1.0.0"_s, -1 } << std::optional<Version>() << QStringList { not_positive };
    }
    void validate()
    {
        QFETCH(Version, version);
        QFETCH(std::optional<Version>, previous);
        QFETCH(QStringList, problems);
        QCOMPARE(core::validate(version, previous), problems);
    }

    void impossible_versions_data()
    {
        QTest::addColumn<Version>("version");
        QTest::addColumn<QStringList>("faults");
        const QString no_code = u"versionCode 0 dan katta bo'lishi shart"_s;
        QTest::addRow("Play's largest code") << Version { u"1.2.3"_s, 2100000000 } << QStringList();
        QTest::addRow("one above it") << Version { u"1.2.3"_s, 2100000001 }
                                      << QStringList { u"versionCode (2100000001) Google Play qabul qiladigan eng "
                                                       u"kattasidan (2100000000) katta"_s };
        QTest::addRow("code 0") << Version { u"1.2.3"_s, 0 } << QStringList { no_code };
        QTest::addRow("code -1") << Version { u"1.2.3"_s, -1 } << QStringList { no_code };
        QTest::addRow("nothing at all") << Version { QString(), 0 }
                                        << QStringList { u"Versiya nomi bo'sh bo'lishi mumkin emas"_s, no_code };
        QTest::addRow("a name of 100 characters") << Version { QString(100, u'9'), 1 } << QStringList();
        QTest::addRow("a name of 10 000") << Version { u"1.2.3-"_s + QString(9994, u'a'), 1 }
                                          << QStringList { u"Versiya nomi juda uzun: 10000 belgi (ko'pi bilan 100)"_s };
        QTest::addRow("bytes that were no UTF-8") << Version { u"1.2."_s + QChar::ReplacementCharacter, 1 }
                                                  << QStringList { u"Versiya nomida UTF-8 bo'lmagan baytlar bor"_s };
    }
    // Never written, whatever the caller says: the version file stays as it was.
    void impossible_versions()
    {
        QFETCH(Version, version);
        QFETCH(QStringList, faults);
        QCOMPARE(core::impossible(version), faults);

        QTemporaryDir dir;
        const QString path = dir.filePath(u"pubspec.yaml"_s);
        QVERIFY(test::write_file(path, "version: 0.9.0+9\n"));
        core::AppInfo app = app_in(dir.path(), u"flutter"_s);
        if (faults.isEmpty()) {
            core::write_version(app, version);
            QCOMPARE(core::read_pubspec_version(path), version);
            return;
        }
        try {
            core::write_version(app, version);
            QFAIL("the write succeeded");
        } catch (const core::VersionError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), faults.join(u'\n'));
        }
        QCOMPARE(test::read_file(path), QByteArray("version: 0.9.0+9\n"));
        QCOMPARE(app.version_code, 9);
    }

    void read_pubspec_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<Version>("version");
        QTest::addColumn<QString>("error"); // %1: the file's path

        const QString missing = u"pubspec.yaml ichida `version:` satri topilmadi: %1"_s;
        QTest::addRow("name and code") << QByteArray("name: a\nversion: 1.4.1+18\n") << Version { u"1.4.1"_s, 18 }
                                       << QString();
        QTest::addRow("no plus sign") << QByteArray("version: 2.0.0") << Version { u"2.0.0"_s, 0 } << QString();
        QTest::addRow("crlf line ends") << QByteArray("name: a\r\nversion: 1.0.0+7\r\n") << Version { u"1.0.0"_s, 7 }
                                        << QString();
        QTest::addRow("signed code") << QByteArray("version:1.0.0+-3\n") << Version { u"1.0.0"_s, -3 } << QString();
        QTest::addRow("split at the first plus")
            << QByteArray("version: 1.0.0+1+2\n") << Version() << u"versionCode raqam emas: '1+2'"_s;
        QTest::addRow("quotes are part of the value")
            << QByteArray("version: \"1.0.0+1\"\n") << Version() << u"versionCode raqam emas: '1\"'"_s;
        QTest::addRow("code beyond the integer range")
            << QByteArray("version: 1.0.0+99999999999\n") << Version() << u"versionCode juda katta: 99999999999"_s;
        QTest::addRow("code below the range")
            << QByteArray("version: 1.0.0+-2147483648\n") << Version() << u"versionCode juda kichik: -2147483648"_s;
        QTest::addRow("lowest code") << QByteArray("version: 1.0.0+-2147483647\n")
                                     << Version { u"1.0.0"_s, -2147483647 } << QString();
        QTest::addRow("only an indented key") << QByteArray("flutter:\n  version: 1.0.0+1\n") << Version() << missing;
        QTest::addRow("comment after the value") << QByteArray("version: 1.0.0+1 # release\n") << Version() << missing;
        QTest::addRow("byte-order mark before the key")
            << QByteArray(BOM + "version: 1.0.0+1\n") << Version() << missing;
        QTest::addRow("empty value") << QByteArray("version:\nname: a\n") << Version() << missing;
    }
    void read_pubspec()
    {
        QFETCH(QByteArray, content);
        QFETCH(Version, version);
        QFETCH(QString, error);

        QTemporaryDir dir;
        const QString path = dir.filePath(u"pubspec.yaml"_s);
        QVERIFY(test::write_file(path, content));
        try {
            QCOMPARE(core::read_pubspec_version(path), version);
            QVERIFY2(error.isEmpty(), "expected an error");
        } catch (const core::VersionError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), with_path(error, path));
        }
    }

    void write_pubspec_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<Version>("version");
        QTest::addColumn<QByteArray>("expected");

        const Version next { u"1.0.1"_s, 2 };
        QTest::addRow("spacing after the colon kept, trailing blanks dropped")
            << QByteArray("name: app\nversion:   1.0.0+1   \nflutter:\n  uses-material-design: true\n") << next
            << QByteArray("name: app\nversion:   1.0.1+2\nflutter:\n  uses-material-design: true\n");
        QTest::addRow("tab after the colon")
            << QByteArray("version:\t1.0.0+1\t\n") << next << QByteArray("version:\t1.0.1+2\n");
        QTest::addRow("crlf line ends") << QByteArray("name: app\r\nversion: 1.0.0+1\r\n\r\n# note\r\n") << next
                                        << QByteArray("name: app\nversion: 1.0.1+2\n\n# note\n");
        QTest::addRow("lone cr line ends")
            << QByteArray("name: app\rversion: 1.0.0+1\r") << next << QByteArray("name: app\nversion: 1.0.1+2\n");
        QTest::addRow("only the first top-level line")
            << QByteArray("dependencies:\n  version: 9.9.9\nversion: 1.0.0+1\nversion: 5.0.0+5\n") << next
            << QByteArray("dependencies:\n  version: 9.9.9\nversion: 1.0.1+2\nversion: 5.0.0+5\n");
        QTest::addRow("line with a comment is not the version line")
            << QByteArray("version: 0.9.0+1 # old\nversion: 1.0.0+1\n") << next
            << QByteArray("version: 0.9.0+1 # old\nversion: 1.0.1+2\n");
        QTest::addRow("byte-order mark kept") << QByteArray(BOM + "name: app\nversion: 1.0.0+1\n") << next
                                              << QByteArray(BOM + "name: app\nversion: 1.0.1+2\n");
        QTest::addRow("new value inserted literally")
            << QByteArray("version: 1.0.0+1\n") << Version { u"1.0.0-\\1$0"_s, 2 }
            << QByteArray("version: 1.0.0-\\1$0+2\n");
        QTest::addRow("value without a code")
            << QByteArray("version: 2.0.0\n") << Version { u"2.0.0"_s, 3 } << QByteArray("version: 2.0.0+3\n");
        QTest::addRow("code 0 and no final line feed")
            << QByteArray("description: Ilova — o‘zbek tilida\nversion: 1.0.0+1") << Version { u"1.0.0"_s, 0 }
            << QByteArray("description: Ilova — o‘zbek tilida\nversion: 1.0.0+0");
    }
    void write_pubspec()
    {
        QFETCH(QByteArray, content);
        QFETCH(Version, version);
        QFETCH(QByteArray, expected);

        QTemporaryDir dir;
        const QString path = dir.filePath(u"pubspec.yaml"_s);
        QVERIFY(test::write_file(path, content));
        core::write_pubspec_version(path, version);
        QCOMPARE(test::read_file(path), expected);
        QCOMPARE(core::read_pubspec_version(path), version);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList { u"pubspec.yaml"_s });
    }

    void read_expo_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<Version>("version");
        QTest::addColumn<QString>("error"); // a prefix; %1: the file's path

        const QString not_json = u"JSON faylni o'qib bo'lmadi: %1 ("_s;
        QTest::addRow("name and code") << QByteArray(
            R"({"expo": {"version": "2.1.0", "android": {"versionCode": 21}}})")
                                       << Version { u"2.1.0"_s, 21 } << QString();
        QTest::addRow("no expo") << QByteArray(R"({"name": "x"})") << Version { u"0.0.0"_s, 0 } << QString();
        QTest::addRow("null expo and android")
            << QByteArray(R"({"expo": {"android": null}, "x": {"expo": 1}})") << Version { u"0.0.0"_s, 0 } << QString();
        QTest::addRow("no version") << QByteArray(R"({"expo": {"android": {"versionCode": 5}}})")
                                    << Version { u"0.0.0"_s, 5 } << QString();
        QTest::addRow("empty version") << QByteArray(R"({"expo": {"version": ""}})") << Version { u"0.0.0"_s, 0 }
                                       << QString();
        QTest::addRow("zero version") << QByteArray(R"({"expo": {"version": 0}})") << Version { u"0.0.0"_s, 0 }
                                      << QString();
        QTest::addRow("numeric version") << QByteArray(R"({"expo": {"version": 1.50}})") << Version { u"1.5"_s, 0 }
                                         << QString();
        QTest::addRow("code as text") << QByteArray(R"({"expo": {"android": {"versionCode": " 12 "}}})")
                                      << Version { u"0.0.0"_s, 12 } << QString();
        QTest::addRow("fraction of the code cut off")
            << QByteArray(R"({"expo": {"android": {"versionCode": 12.9}}})") << Version { u"0.0.0"_s, 12 } << QString();
        QTest::addRow("empty text code") << QByteArray(R"({"expo": {"android": {"versionCode": ""}}})")
                                         << Version { u"0.0.0"_s, 0 } << QString();
        QTest::addRow("text code not a number") << QByteArray(R"({"expo": {"android": {"versionCode": "12a"}}})")
                                                << Version() << u"versionCode raqam emas: '12a'"_s;
        QTest::addRow("boolean code") << QByteArray(R"({"expo": {"android": {"versionCode": true}}})") << Version()
                                      << u"versionCode raqam emas: 'true'"_s;
        QTest::addRow("integer code too large") << QByteArray(R"({"expo": {"android": {"versionCode": 3000000000}}})")
                                                << Version() << u"versionCode juda katta: 3000000000"_s;
        QTest::addRow("code beyond 64 bits")
            << QByteArray(R"({"expo": {"android": {"versionCode": -99999999999999999999}}})") << Version()
            << u"versionCode juda kichik: -99999999999999999999"_s;
        QTest::addRow("float code too large") << QByteArray(R"({"expo": {"android": {"versionCode": 3e9}}})")
                                              << Version() << u"versionCode juda katta: 3000000000.0"_s;
        QTest::addRow("text code too large") << QByteArray(R"({"expo": {"android": {"versionCode": " 99999999999 "}}})")
                                             << Version() << u"versionCode juda katta: 99999999999"_s;
        QTest::addRow("expo is text") << QByteArray(R"({"expo": "1.0.0"})") << Version()
                                      << u"JSON tuzilishi noto'g'ri: \"expo\" obyekt emas (%1)"_s;
        QTest::addRow("byte-order mark") << QByteArray(BOM + R"({"expo": {"version": "1.0.0"}})") << Version()
                                         << not_json;
        QTest::addRow("trailing comma") << QByteArray(R"({"expo": {"version": "1.0.0",}})") << Version() << not_json;
        QTest::addRow("comment") << QByteArray("// app\n{\"expo\": {}}") << Version() << not_json;
    }
    void read_expo()
    {
        QFETCH(QByteArray, content);
        QFETCH(Version, version);
        QFETCH(QString, error);

        QTemporaryDir dir;
        const QString path = dir.filePath(u"app.json"_s);
        QVERIFY(test::write_file(path, content));
        try {
            QCOMPARE(core::read_expo_version(path), version);
            QVERIFY2(error.isEmpty(), "expected an error");
        } catch (const core::VersionError& e) {
            QVERIFY(!error.isEmpty());
            const QString message = QString::fromUtf8(e.what());
            QVERIFY2(message.startsWith(with_path(error, path)), e.what());
        }
    }

    void write_expo_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("expected");

        const QByteArray added_expo = "  \"expo\": {\n    \"version\": \"1.0.1\",\n    \"android\": {\n"
                                      "      \"versionCode\": 4\n    }\n  }\n}\n";

        QTest::addRow("four spaces, nested containers") << QByteArray(R"({
    "expo": {
        "name": "Demo",
        "version": "1.0.0",
        "android": {
            "package": "uz.demo",
            "versionCode": 3
        },
        "plugins": ["a", ["b", {}]]
    },
    "extra": []
}
)") << QByteArray(R"({
    "expo": {
        "name": "Demo",
        "version": "1.0.1",
        "android": {
            "package": "uz.demo",
            "versionCode": 4
        },
        "plugins": [
            "a",
            [
                "b",
                {}
            ]
        ]
    },
    "extra": []
}
)");
        QTest::addRow("tabs give two spaces, android appended")
            << QByteArray("{\n\t\"expo\": {\n\t\t\"version\": \"1.0.0\"\n\t}\n}") << QByteArray("{\n" + added_expo);
        QTest::addRow("one line, members keep their places")
            << QByteArray(R"({"expo": {"android": {"versionCode": 1}, "version": "1.0.0"}, "x": [1, 2]})")
            << QByteArray(R"({
  "expo": {
    "android": {
      "versionCode": 4
    },
    "version": "1.0.1"
  },
  "x": [
    1,
    2
  ]
}
)");
        QTest::addRow("missing expo appended last")
            << QByteArray("{\n  \"name\": \"app\",\n  \"other\": {\"a\": null, \"b\": false}\n}\n")
            << QByteArray(
                   "{\n  \"name\": \"app\",\n  \"other\": {\n    \"a\": null,\n    \"b\": false\n  },\n" + added_expo);
        QTest::addRow("first line and blank lines do not set the width")
            << QByteArray(
                   " {\n      \n   \"expo\": {\"version\": 1, \"android\": {\"versionCode\": \"3\", \"x\": 1}}\n}")
            << QByteArray("{\n   \"expo\": {\n      \"version\": \"1.0.1\",\n      \"android\": {\n"
                          "         \"versionCode\": 4,\n         \"x\": 1\n      }\n   }\n}\n");
        QTest::addRow("escapes and non-ASCII")
            << QByteArray("{\n  \"s\": \"q\\\" b\\\\ \\/ \\n\\r\\t\\b\\f \\u0001\\u001F\x7f \\u00e9 é \\u2028 "
                          "\\ud83d\\ude00\",\n"
                          "  \"\\u0000k\": true\n}")
            << QByteArray("{\n  \"s\": \"q\\\" b\\\\ / \\n\\r\\t\\b\\f \\u0001\\u001f\x7f é é \u2028 😀\",\n"
                          "  \"\\u0000k\": true,\n"
                   + added_expo);
        QTest::addRow("numbers keep their values") << QByteArray(R"({
  "big": 123456789012345678901234567890,
  "neg": -98765432109876543210987654321,
  "u64": 18446744073709551615,
  "mz": -0,
  "f": [1.50, 1e2, 1E-7, 1e16, 1e15, 0.0001, -0.0, 2.5e-3, -1.5E+3, 12345678901234567890123e0, 1e-400]
})") << QByteArray(R"({
  "big": 123456789012345678901234567890,
  "neg": -98765432109876543210987654321,
  "u64": 18446744073709551615,
  "mz": 0,
  "f": [
    1.5,
    100.0,
    1e-07,
    1e+16,
    1000000000000000.0,
    0.0001,
    -0.0,
    0.0025,
    -1500.0,
    1.2345678901234568e+22,
    1e-400
  ],
)" + added_expo);
        QTest::addRow("duplicate keys: last value at the first place") << QByteArray(
            R"({"expo": {"version": "0.1.0"}, "a": 1, "expo": {"android": {"versionCode": 7, "versionCode": 8}}, "a": 2})")
                                                                       << QByteArray(R"({
  "expo": {
    "android": {
      "versionCode": 4
    },
    "version": "1.0.1"
  },
  "a": 2
}
)");
    }
    void write_expo()
    {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, expected);

        QTemporaryDir dir;
        const QString path = dir.filePath(u"app.json"_s);
        QVERIFY(test::write_file(path, content));
        core::write_expo_version(path, Version { u"1.0.1"_s, 4 });
        QCOMPARE(test::read_file(path), expected);
        QCOMPARE(core::read_expo_version(path), (Version { u"1.0.1"_s, 4 }));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList { u"app.json"_s });
    }

    // What a writer writes reads back as exactly that version; what would not is refused
    // with the file byte for byte as it was.
    void written_version_reads_back_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("error"); // empty: written

        const QString pubspec = u"pubspec.yaml"_s;
        const QString app_json = u"app.json"_s;
        const int lowest = std::numeric_limits<int>::min();
        const int highest = std::numeric_limits<int>::max();
        const QString lone_surrogate = u"1.0."_s + QChar(0xD800);
        for (const QString& file : { pubspec, app_json }) {
            const QByteArray tag = file.toUtf8() + ":";
            QTest::addRow("%s semantic name", tag.constData()) << file << u"1.4.2-beta.1"_s << 7 << QString();
            QTest::addRow("%s highest code", tag.constData()) << file << u"1.0.0"_s << highest << QString();
            QTest::addRow("%s lowest readable code", tag.constData()) << file << u"1.0.0"_s << -highest << QString();
            QTest::addRow("%s code 0", tag.constData()) << file << u"1.0.0"_s << 0 << QString();
            QTest::addRow("%s code below what reads back", tag.constData())
                << file << u"1.0.0"_s << lowest << u"versionCode juda kichik: -2147483648"_s;
            QTest::addRow("%s lone surrogate", tag.constData())
                << file << lone_surrogate << 5 << u"Versiya nomida yaroqsiz belgi bor: "_s;
            QTest::addRow("%s non-ASCII name", tag.constData()) << file << u"1.0.0-yangi—ʻ"_s << 5 << QString();
        }
        const QString plus = u"Versiya nomida '+' bo'lishi mumkin emas: "_s;
        QTest::addRow("pubspec: plus with a build number") << pubspec << u"1.0.0+3"_s << 5 << plus + u"'1.0.0+3'"_s;
        QTest::addRow("pubspec: trailing plus") << pubspec << u"1.0.0+"_s << 5 << plus + u"'1.0.0+'"_s;
        QTest::addRow("pubspec: plus only") << pubspec << u"+"_s << 0 << plus + u"'+'"_s;
        QTest::addRow("pubspec: empty name") << pubspec << QString() << 5 << QString();
        QTest::addRow("app.json: plus is kept") << app_json << u"1.0.0+3"_s << 5 << QString();
        QTest::addRow("app.json: empty name")
            << app_json << QString() << 5 << u"Versiya nomi bo'sh bo'lishi mumkin emas"_s;
        QTest::addRow("app.json: zero as text") << app_json << u"0"_s << 1 << QString();
    }
    void written_version_reads_back()
    {
        QFETCH(QString, file);
        QFETCH(QString, name);
        QFETCH(int, code);
        QFETCH(QString, error);

        QTemporaryDir dir;
        const QString path = dir.filePath(file);
        const QByteArray content = file == u"pubspec.yaml"_s ? QByteArray("name: app\nversion: 0.9.0+9 \r\n")
                                                             : QByteArray("{\"expo\": {\"version\": \"0.9.0\"}}");
        QVERIFY(test::write_file(path, content));
        core::AppInfo app = app_in(dir.path(), kind_of(file));
        const Version version { name, code };
        // The file formats' own limits: what Play takes is write_version's rule (impossible_versions).
        try {
            if (file == u"pubspec.yaml"_s)
                core::write_pubspec_version(path, version);
            else
                core::write_expo_version(path, version);
            QVERIFY2(error.isEmpty(), "the write succeeded");
        } catch (const core::VersionError& e) {
            QVERIFY2(!error.isEmpty(), e.what());
            QVERIFY2(QString::fromUtf8(e.what()).startsWith(error), e.what());
            QCOMPARE(test::read_file(path), content);
            QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList { file });
            return;
        }
        QCOMPARE(core::read_version(app), version);
    }

    void write_version_sets_the_record_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("content");

        QTest::addRow("flutter") << u"flutter"_s << u"pubspec.yaml"_s << QByteArray("version: 0.9.0+9\n");
        QTest::addRow("expo") << u"expo"_s << u"app.json"_s << QByteArray(R"({"expo": {}})");
        QTest::addRow("any other kind") << u"react-native"_s << u"app.json"_s << QByteArray("{}");
    }
    void write_version_sets_the_record()
    {
        QFETCH(QString, kind);
        QFETCH(QString, file);
        QFETCH(QByteArray, content);

        QTemporaryDir dir;
        const QString path = dir.filePath(file);
        QVERIFY(test::write_file(path, content));
        core::AppInfo app = app_in(dir.path(), kind);
        QCOMPARE(core::version_file(app), path);

        const Version version { u"1.2.0"_s, 10 };
        QCOMPARE(core::write_version(app, version), path);
        QCOMPARE(app.version_name, u"1.2.0"_s);
        QCOMPARE(app.version_code, 10);
        QCOMPARE(core::read_version(app), version);
    }

    // Every row fails the write: the file stays byte for byte, no temporary file is left and
    // the record keeps its old version.
    void failed_write_changes_nothing_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("content"); // null: no file at all
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("error"); // a prefix; %1: the file's path

        const QString not_json = u"JSON faylni o'qib bo'lmadi: %1 ("_s;
        const QString pubspec = u"pubspec.yaml"_s;
        const QString app_json = u"app.json"_s;
        QTest::addRow("pubspec without a version line")
            << pubspec << QByteArray("name: a\n  version: 1.0.0+1\r\n") << u"1.0.1"_s
            << u"pubspec.yaml ichida `version:` satri topilmadi: %1"_s;
        QTest::addRow("pubspec not UTF-8") << pubspec << QByteArray("name: \xC3\x28\nversion: 1.0.0+1\n") << u"1.0.1"_s
                                           << u"Faylni o'qib bo'lmadi: %1 (UTF-8 emas)"_s;
        QTest::addRow("pubspec cut inside a character") << pubspec << QByteArray("version: 1.0.0+1\n# \xE2\x80")
                                                        << u"1.0.1"_s << u"Faylni o'qib bo'lmadi: %1 (UTF-8 emas)"_s;
        QTest::addRow("line break in the name")
            << pubspec << QByteArray("version: 1.0.0+1\n") << u"1.0.1\nflutter: x"_s
            << u"Versiya nomida bo'sh joy yoki yangi qator bo'lishi mumkin emas: "_s;
        QTest::addRow("blank in the name")
            << pubspec << QByteArray("version: 1.0.0+1\n") << u"1.0.1 beta"_s
            << u"Versiya nomida bo'sh joy yoki yangi qator bo'lishi mumkin emas: '1.0.1 beta'"_s;
        QTest::addRow("missing pubspec") << pubspec << QByteArray() << u"1.0.1"_s
                                         << u"Faylni o'qib bo'lmadi: %1 (fayl topilmadi)"_s;
        QTest::addRow("missing app.json")
            << app_json << QByteArray() << u"1.0.1"_s << u"Faylni o'qib bo'lmadi: %1 (fayl topilmadi)"_s;
        QTest::addRow("byte-order mark") << app_json << QByteArray(BOM + R"({"expo": {}})") << u"1.0.1"_s << not_json;
        QTest::addRow("invalid JSON") << app_json << QByteArray(R"({"expo": {"version": "1.0.0"})") << u"1.0.1"_s
                                      << not_json;
        QTest::addRow("not UTF-8 inside a string")
            << app_json << QByteArray("{\"a\": \"\xFF\"}") << u"1.0.1"_s << not_json;
        QTest::addRow("lone surrogate escape")
            << app_json << QByteArray(R"({"a": "\ud800"})") << u"1.0.1"_s << not_json;
        QTest::addRow("number beyond a double") << app_json << QByteArray(R"({"a": 1e400})") << u"1.0.1"_s << not_json;
        QTest::addRow("text after the value") << app_json << QByteArray(R"({"expo": {}} {})") << u"1.0.1"_s << not_json;
        QTest::addRow("nesting too deep")
            << app_json << QByteArray(QByteArray(2000, '[') + QByteArray(2000, ']')) << u"1.0.1"_s << not_json;
        QTest::addRow("top level is an array") << app_json << QByteArray(R"([{"expo": {}}])") << u"1.0.1"_s
                                               << u"JSON tuzilishi noto'g'ri: yuqori daraja obyekt emas (%1)"_s;
        QTest::addRow("expo is null") << app_json << QByteArray(R"({"expo": null})") << u"1.0.1"_s
                                      << u"JSON tuzilishi noto'g'ri: \"expo\" obyekt emas (%1)"_s;
        QTest::addRow("expo is a list") << app_json << QByteArray(R"({"expo": []})") << u"1.0.1"_s
                                        << u"JSON tuzilishi noto'g'ri: \"expo\" obyekt emas (%1)"_s;
        QTest::addRow("android is text") << app_json << QByteArray(R"({"expo": {"android": "x"}})") << u"1.0.1"_s
                                         << u"JSON tuzilishi noto'g'ri: \"android\" obyekt emas (%1)"_s;
    }
    void failed_write_changes_nothing()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, content);
        QFETCH(QString, name);
        QFETCH(QString, error);

        QTemporaryDir dir;
        const QString path = dir.filePath(file);
        if (!content.isNull())
            QVERIFY(test::write_file(path, content));
        core::AppInfo app = app_in(dir.path(), kind_of(file));

        try {
            core::write_version(app, Version { name, 2 });
            QFAIL("the write succeeded");
        } catch (const std::runtime_error& e) {
            const QString message = QString::fromUtf8(e.what());
            QVERIFY2(message.startsWith(with_path(error, path)), e.what());
        }
        if (content.isNull())
            QVERIFY(!QFileInfo::exists(path));
        else
            QCOMPARE(test::read_file(path), content);
        QVERIFY(!QFileInfo::exists(path + u".tmp"_s));
        QCOMPARE(app.version_name, u"0.9.0"_s);
        QCOMPARE(app.version_code, 9);
    }

    void unwritable_temporary_file_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("content");
        QTest::addRow("pubspec.yaml") << u"pubspec.yaml"_s << QByteArray("version: 0.9.0+9\n");
        QTest::addRow("app.json") << u"app.json"_s << QByteArray(R"({"expo": {"version": "0.9.0"}})");
    }
    void unwritable_temporary_file()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, content);

        // Root ignores permissions, so block the temporary file with a folder of that name.
        QTemporaryDir dir;
        const QString path = dir.filePath(file);
        QVERIFY(test::write_file(path, content));
        QVERIFY(test::write_file(path + u".tmp/keep"_s, "x"));
        core::AppInfo app = app_in(dir.path(), kind_of(file));

        QVERIFY_THROWS_EXCEPTION(core::FileError, core::write_version(app, Version { u"1.0.0"_s, 10 }));
        QCOMPARE(test::read_file(path), content);
        QCOMPARE(app.version_name, u"0.9.0"_s);
        QCOMPARE(app.version_code, 9);
    }
};

FERROWICK_TEST_MAIN(TestVersioning)
#include "test_versioning.moc"
