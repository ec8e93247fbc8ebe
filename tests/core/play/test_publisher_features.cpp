// SPDX-License-Identifier: MIT
// What an edit carries beyond the bundle and the track: the review flag, the deobfuscation
// files, the release name and the in-app update priority; and the refusals Play meets them with.
#include "core/play/deobfuscation.h"
#include "core/play/publisher.h"
#include "core/play/publisher_release.h"

#include "support/fake_play_server.h"
#include "support/signed_archive.h"
#include "support/test_main.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <zip.h>

using namespace Qt::StringLiterals;
using namespace ferrowick::core;
using ferrowick::test::FakePlayServer;
using ferrowick::test::TestKey;
using nlohmann::ordered_json;
using Step = FakePlayServer::Step;
using Review = FakePlayServer::ReviewMode;

Q_DECLARE_METATYPE(FakePlayServer::ReviewMode)
Q_DECLARE_METATYPE(PlayRefusal)
Q_DECLARE_METATYPE(std::optional<int>)

namespace {

const QString PACKAGE = u"uz.ferrowick.demo"_s;
constexpr qint64 CODE = 42;

QByteArray json_text(const ordered_json& value)
{
    return QByteArray::fromStdString(value.dump());
}

// internal: vc 40 completed; production: vc 40 completed and vc 41 rolling out at 10 % with
// priority 4.
ordered_json play_tracks()
{
    const ordered_json completed = { { "versionCodes", { "40" } }, { "status", "completed" }, { "name", "1.3.0" } };
    const ordered_json staged = { { "versionCodes", { "41" } }, { "status", "inProgress" }, { "userFraction", 0.1 },
        { "name", "1.4.0 (41)" }, { "inAppUpdatePriority", 4 } };
    return { { "tracks",
        { { { "track", "internal" }, { "releases", { completed } } },
            { { "track", "production" }, { "releases", { completed, staged } } } } } };
}

bool write_file(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

QByteArray sha256(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

// The names of a ZIP archive's entries.
QStringList zip_entries(const QString& path)
{
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!archive)
        return { u"(not a zip)"_s };
    QStringList out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i)
        out << QString::fromUtf8(zip_get_name(archive, static_cast<zip_uint64_t>(i), 0));
    zip_discard(archive);
    out.sort();
    return out;
}

} // namespace

class TestPublisherFeatures : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TestKey> m_key;
    std::unique_ptr<FakePlayServer> m_server;
    std::unique_ptr<QTemporaryDir> m_dir;
    QStringList m_log;
    QString m_aab;

    QString outputs() const { return m_dir->filePath(u"build/app/outputs"_s); }

    PlayUpload request(bool dry_run = false)
    {
        PlayUpload out;
        out.package = PACKAGE;
        out.aab_path = m_aab;
        out.track = u"internal"_s;
        out.dry_run = dry_run;
        out.on_log = [this](const QString& line) { m_log << line; };
        return out;
    }

    // The upload's result message, or the error's text and refusal.
    std::pair<QString, PlayRefusal> outcome(const PlayUpload& upload_request)
    {
        try {
            return { ::ferrowick::core::upload(m_server->key_json(*m_key), upload_request).message,
                PlayRefusal::Other };
        } catch (const PublishError& error) {
            return { u"ERROR: "_s + error.message(), error.refusal() };
        }
    }

    std::pair<QString, PlayRefusal> change_outcome(const ReleaseChange& change, bool dry_run, bool flag)
    {
        PlayChange play;
        play.package = PACKAGE;
        play.change = change;
        play.dry_run = dry_run;
        play.changes_not_sent_for_review = flag;
        play.on_log = [this](const QString& line) { m_log << line; };
        try {
            return { change_release(m_server->key_json(*m_key), play).message, PlayRefusal::Other };
        } catch (const PublishError& error) {
            return { u"ERROR: "_s + error.message(), error.refusal() };
        }
    }

    // The release body of the last track update.
    ordered_json sent_release(int index = -1) const
    {
        const auto body = ordered_json::parse(m_server->tracks_update_body().toStdString(), nullptr, false);
        if (!body.is_object() || !body["releases"].is_array() || body["releases"].empty())
            return {};
        const auto& releases = body["releases"];
        return index < 0 ? releases.back() : releases[static_cast<std::size_t>(index)];
    }

private slots:
    void initTestCase()
    {
        m_key = std::make_unique<TestKey>();
        QVERIFY(m_key->is_valid());
    }

    void init()
    {
        m_server = std::make_unique<FakePlayServer>(*m_key);
        QVERIFY(m_server->start());
        qputenv("FERROWICK_PLAY_API_ROOT", m_server->root().toUtf8());
        qputenv("FERROWICK_PLAY_RETRY_UNIT_MS", "1");
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_aab = outputs() + u"/bundle/release/app-release.aab"_s;
        QDir().mkpath(QFileInfo(m_aab).absolutePath());
        QVERIFY(ferrowick::test::write_release_bundle(m_aab, CODE));
        m_server->set_version_code(CODE);
        m_server->set_tracks(play_tracks());
        m_log.clear();
    }

    void cleanup()
    {
        QCOMPARE(m_server->open_edits(), QStringList());
        m_server.reset();
        m_dir.reset();
    }

    // Both of Play's opposite refusals, for an upload and for a change of a release, and a dry
    // run, which validates without the flag whatever the app wants.
    void review_flag_data()
    {
        QTest::addColumn<bool>("change");
        QTest::addColumn<Review>("mode");
        QTest::addColumn<bool>("flag");
        QTest::addColumn<bool>("dry_run");
        QTest::addColumn<PlayRefusal>("refusal");
        QTest::addColumn<QString>("text"); // in the message or the error

        const QString needed = u"ilovada Play Console'dan qo'lda ko'rib chiqishga yuborilishi kerak bo'lgan "
                               u"o'zgarishlar bor"_s;
        const QString refused = u"commit changesNotSentForReview parametrisiz yuborilishi kerak"_s;
        const QString waits = u"ko'rib chiqishga (review) yuborilmadi"_s;
        for (const bool change : { false, true }) {
            const char* what = change ? "change" : "upload";
            QTest::addRow("%s: either, plain", what)
                << change << Review::Either << false << false << PlayRefusal::Other << u"DIQQAT"_s;
            QTest::addRow("%s: either, flagged", what)
                << change << Review::Either << true << false << PlayRefusal::Other << waits;
            QTest::addRow("%s: manual review, plain", what)
                << change << Review::Manual << false << false << PlayRefusal::ReviewFlagNeeded << needed;
            QTest::addRow("%s: manual review, flagged", what)
                << change << Review::Manual << true << false << PlayRefusal::Other << waits;
            QTest::addRow("%s: automatic review, flagged", what)
                << change << Review::Automatic << true << false << PlayRefusal::ReviewFlagRefused << refused;
            QTest::addRow("%s: automatic review, plain", what)
                << change << Review::Automatic << false << false << PlayRefusal::Other << u"DIQQAT"_s;
            QTest::addRow("%s: automatic review, flagged dry run", what)
                << change << Review::Automatic << true << true << PlayRefusal::Other << u"DRY-RUN muvaffaqiyatli"_s;
        }
    }

    void review_flag()
    {
        QFETCH(bool, change);
        QFETCH(Review, mode);
        QFETCH(bool, flag);
        QFETCH(bool, dry_run);
        QFETCH(PlayRefusal, refusal);
        QFETCH(QString, text);
        m_server->set_review_mode(mode);
        std::pair<QString, PlayRefusal> got;
        if (change) {
            got = change_outcome({ ReleaseAction::Rollout, u"production"_s, { 41 }, {}, {}, 0.5 }, dry_run, flag);
        } else {
            PlayUpload upload = request(dry_run);
            upload.changes_not_sent_for_review = flag;
            got = outcome(upload);
        }
        QVERIFY2(got.first.contains(text), qPrintable(got.first));
        QCOMPARE(got.second, refusal);
        const bool committed = !dry_run && refusal == PlayRefusal::Other;
        QCOMPARE(m_server->commit_queries(),
            committed ? QStringList { flag ? u"changesNotSentForReview=true"_s : QString() } : QStringList());
        // Play's words, never the generic 400 that blames a language code.
        QVERIFY(!got.first.contains(u"qo'llab-quvvatlanmagan til kodi"_s));
        QCOMPARE(m_log.contains(u"Review          : commit changesNotSentForReview=true bilan — Console'dan qo'lda "
                                u"yuboriladi"_s),
            flag);
        if (dry_run) {
            QCOMPARE(m_server->validated().size(), 1);
            QVERIFY(m_log.contains(u"Eslatma: edits.validate changesNotSentForReview parametrini olmaydi — u "
                                   u"tekshiruvsiz; haqiqiy commit changesNotSentForReview=true bilan yuboriladi."_s));
        }
        QCOMPARE(m_server->problems(), QStringList());
    }

    // The first refusal answered as the window's button and the option do: the same release
    // again, with the flag; the bundle of the refused edit did not use up its code.
    void review_refusal_then_again_with_the_flag()
    {
        m_server->set_review_mode(Review::Manual);
        PlayUpload upload = request();
        QCOMPARE(outcome(upload).second, PlayRefusal::ReviewFlagNeeded);
        upload.changes_not_sent_for_review = true;
        const auto [message, refusal] = outcome(upload);
        QVERIFY2(message.startsWith(u"Nashr qilindi: versionCode 42 -> [internal]."_s), qPrintable(message));
        QCOMPARE(m_server->commit_queries(), QStringList { u"changesNotSentForReview=true"_s });
        QCOMPARE(m_server->deleted().size(), 1);
        QCOMPARE(m_server->problems(), QStringList());
    }

    void find_deobfuscation_files_data()
    {
        QTest::addColumn<QStringList>("files"); // under the outputs folder
        QTest::addColumn<QStringList>("aged"); // of those, written before the bundle's build
        QTest::addColumn<QString>("mapping"); // found, relative; empty: none
        QTest::addColumn<QString>("native");
        QTest::addColumn<QStringList>("older"); // the types left out for their age

        const QString mapping = u"mapping/release/mapping.txt"_s;
        const QString gradle = u"native-debug-symbols/release/native-debug-symbols.zip"_s;
        const QString arm64 = u"symbols/app.android-arm64.symbols"_s;
        const QString arm = u"symbols/app.android-arm.symbols"_s;
        const QStringList none;
        QTest::addRow("both from Gradle") << QStringList { mapping, gradle } << none << mapping << gradle << none;
        QTest::addRow("Flutter's split debug info")
            << QStringList { mapping, arm64 } << none << mapping << u"symbols"_s << none;
        QTest::addRow("Gradle's archive before Flutter's folder")
            << QStringList { gradle, arm } << none << QString() << gradle << none;
        QTest::addRow("a symbols folder of other files")
            << QStringList { u"symbols/notes.txt"_s, u"mapping/debug/mapping.txt"_s } << none << QString() << QString()
            << none;
        QTest::addRow("nothing") << QStringList() << none << QString() << QString() << none;
        QTest::addRow("both of an earlier build") << QStringList { mapping, gradle } << QStringList { mapping, gradle }
                                                  << QString() << QString()
                                                  << QStringList { u"proguard"_s, u"nativeCode"_s };
        QTest::addRow("symbols folder with one new file")
            << QStringList { arm64, arm } << QStringList { arm } << QString() << u"symbols"_s << none;
        QTest::addRow("symbols folder all of an earlier build") << QStringList { mapping, arm64, arm }
                                                                << QStringList { arm64, arm } << mapping << QString()
                                                                << QStringList { u"nativeCode"_s };
    }

    void find_deobfuscation_files()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, aged);
        QFETCH(QString, mapping);
        QFETCH(QString, native);
        QFETCH(QStringList, older);
        const QDateTime built_since = QDateTime::currentDateTimeUtc().addSecs(-60);
        for (const QString& file : files) {
            QVERIFY(write_file(outputs() + u"/"_s + file, "x"));
            QFile written(outputs() + u"/"_s + file);
            QVERIFY(written.open(QIODevice::ReadWrite));
            QVERIFY(written.setFileTime(
                built_since.addSecs(aged.contains(file) ? -3600 : 30), QFileDevice::FileModificationTime));
        }
        const std::vector<DeobfuscationFile> found = ::ferrowick::core::find_deobfuscation_files(m_aab, built_since);
        QCOMPARE(found.size(), std::size_t(2));
        QCOMPARE(found[0].type, u"proguard"_s);
        QCOMPARE(found[1].type, u"nativeCode"_s);
        const auto relative
            = [&](const QString& path) { return path.isEmpty() ? QString() : QDir(outputs()).relativeFilePath(path); };
        QCOMPARE(relative(found[0].path), mapping);
        QCOMPARE(relative(found[1].path), native);
        if (mapping.isEmpty())
            QCOMPARE(found[0].looked, outputs() + u"/mapping/release/mapping.txt"_s);
        if (native.isEmpty() && !found[1].older)
            QVERIFY(found[1].looked.contains(u"native-debug-symbols.zip"_s));
        // What was left behind for its age is named, so that the log can say which file it was.
        QStringList left;
        for (const DeobfuscationFile& file : found)
            if (file.older) {
                left << file.type;
                QVERIFY(files.contains(QDir(outputs()).relativeFilePath(file.looked))
                    || file.looked == outputs() + u"/symbols"_s);
            }
        QCOMPARE(left, older);
        // Without the build's start nothing is judged by its age.
        for (const DeobfuscationFile& file : ::ferrowick::core::find_deobfuscation_files(m_aab))
            QVERIFY(!file.older);
    }

    // Flutter's symbols packed in the layout Play reads, one folder an ABI.
    void native_symbols_packed()
    {
        const QString folder = outputs() + u"/symbols"_s;
        QVERIFY(write_file(folder + u"/app.android-arm64.symbols"_s, QByteArray(3000, 'a')));
        QVERIFY(write_file(folder + u"/app.android-arm.symbols"_s, QByteArray(1000, 'b')));
        QVERIFY(write_file(folder + u"/app.android-x64.symbols"_s, QByteArray(500, 'c')));
        QVERIFY(write_file(folder + u"/README"_s, "not symbols"));
        const QString zip = m_dir->filePath(u"out.zip"_s);
        pack_native_symbols(folder, zip);
        QCOMPARE(zip_entries(zip),
            (QStringList { u"arm64-v8a/libapp.so.dbg"_s, u"armeabi-v7a/libapp.so.dbg"_s, u"x86_64/libapp.so.dbg"_s }));
        QCOMPARE(deobfuscation_size({ u"nativeCode"_s, folder, {} }), qint64(4500));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, pack_native_symbols(m_dir->filePath(u"empty"_s), zip));
    }

    void deobfuscation_upload_data()
    {
        QTest::addColumn<QString>("native"); // "zip", "folder" or "" (missing)
        QTest::addColumn<bool>("mapping");
        QTest::addColumn<bool>("older"); // the mapping dates from before the bundle's build
        QTest::addColumn<bool>("fail"); // Play refuses the first deobfuscation upload
        QTest::addColumn<QStringList>("types"); // taken by Play, in order

        QTest::addRow("mapping and Gradle's symbols")
            << u"zip"_s << true << false << false << QStringList { u"proguard"_s, u"nativeCode"_s };
        QTest::addRow("Flutter's symbols packed")
            << u"folder"_s << false << false << false << QStringList { u"nativeCode"_s };
        QTest::addRow("mapping alone") << QString() << true << false << false << QStringList { u"proguard"_s };
        QTest::addRow("nothing found") << QString() << false << false << false << QStringList();
        QTest::addRow("mapping of an earlier build")
            << u"zip"_s << true << true << false << QStringList { u"nativeCode"_s };
        QTest::addRow("Play refuses the mapping") << u"zip"_s << true << false << true << QStringList();
    }

    void deobfuscation_upload()
    {
        QFETCH(QString, native);
        QFETCH(bool, mapping);
        QFETCH(bool, older);
        QFETCH(bool, fail);
        QFETCH(QStringList, types);
        const QByteArray mapping_text = "com.example.Foo -> a:\n";
        const QString mapping_path = outputs() + u"/mapping/release/mapping.txt"_s;
        const QDateTime built_since = QDateTime::currentDateTimeUtc().addSecs(-60);
        if (mapping) {
            QVERIFY(write_file(mapping_path, mapping_text));
            QFile file(mapping_path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(built_since.addSecs(older ? -3600 : 30), QFileDevice::FileModificationTime));
        }
        if (native == u"zip"_s)
            QVERIFY(write_file(outputs() + u"/native-debug-symbols/release/native-debug-symbols.zip"_s, "PK-zip"));
        if (native == u"folder"_s)
            QVERIFY(write_file(outputs() + u"/symbols/app.android-arm64.symbols"_s, "ELF"));
        if (fail)
            m_server->set_fault(
                Step::DeobfuscationUpload, FakePlayServer::google_error(400, u"The deobfuscation file is invalid."_s));

        PlayUpload upload = request();
        upload.deobfuscation_files = ::ferrowick::core::find_deobfuscation_files(m_aab, built_since);
        const auto [message, refusal] = outcome(upload);

        QStringList taken;
        for (const auto& file : m_server->deobfuscation_uploads()) {
            QCOMPARE(file.version_code, CODE);
            QCOMPARE(file.edit, u"edit-1"_s);
            taken << file.type;
            if (file.type == u"proguard"_s)
                QCOMPARE(file.sha256, sha256(mapping_text));
        }
        QCOMPARE(taken, types);
        if (fail) {
            QVERIFY2(message.contains(u"Mapping fayli Play'ga yuklanmadi (proguard, mapping.txt): HTTP 400: The "
                                      u"deobfuscation file is invalid.\nEdit commit QILINMADI"_s),
                qPrintable(message));
            QVERIFY(m_server->committed().isEmpty());
            QVERIFY(m_server->tracks_update_body().isEmpty());
            return;
        }
        QVERIFY2(message.startsWith(u"Nashr qilindi"_s), qPrintable(message));
        // In the same edit, before the track update and the commit.
        const QStringList requests = m_server->requests();
        const auto first_of = [&](const QString& part) {
            for (qsizetype i = 0; i < requests.size(); ++i)
                if (requests[i].contains(part))
                    return i;
            return qsizetype(-1);
        };
        if (!types.isEmpty()) {
            QVERIFY(first_of(u"/deobfuscationFiles/"_s) > first_of(u"upload_id="_s));
            QVERIFY(first_of(u"/deobfuscationFiles/"_s) < first_of(u"/tracks/internal"_s));
            QVERIFY(requests.filter(u"/deobfuscationFiles/"_s).first().endsWith(u"?uploadType=media"_s));
        }
        QCOMPARE(m_log.filter(u"— yuklanmaydi"_s).size(), 2 - types.size());
        if (older)
            QVERIFY2(m_log.contains(u"Mapping         : eski (%1): AAB'ni yaratgan build'dan oldin yozilgan, avvalgi "
                                    u"build'dan qolgan — yuklanmaydi"_s.arg(mapping_path)),
                qPrintable(m_log.join(u'\n')));
        if (!mapping)
            QVERIFY(m_log.contains(
                u"Mapping         : topilmadi (%1/mapping/release/mapping.txt) — yuklanmaydi"_s.arg(outputs())));
        if (mapping && !older)
            QVERIFY(m_log.contains(u"Mapping         : mapping.txt (0.0 MB) -> vc 42 (proguard)"_s));
        QCOMPARE(m_server->problems(), QStringList());
    }

    // A draft app takes drafts only: Play's refusal of the commit, or the track read that shows
    // nothing but drafts before a byte of the bundle goes out; the same release as a draft is taken.
    void draft_app_data()
    {
        QTest::addColumn<QByteArray>("tracks");
        QTest::addColumn<bool>("bundle_sent");
        const ordered_json draft = { { "versionCodes", { "3" } }, { "status", "draft" } };
        QTest::addRow("no release yet: Play refuses the commit")
            << json_text({ { "tracks", ordered_json::array() } }) << true;
        QTest::addRow("drafts only: refused before the upload")
            << json_text({ { "tracks", { { { "track", "internal" }, { "releases", { draft } } } } } }) << false;
    }

    void draft_app()
    {
        QFETCH(QByteArray, tracks);
        QFETCH(bool, bundle_sent);
        m_server->set_tracks(ordered_json::parse(tracks.toStdString()));
        m_server->set_draft_app(true);
        PlayUpload upload = request();
        upload.status = u"inProgress"_s;
        upload.user_fraction = 0.2;
        const auto [error, refusal] = outcome(upload);
        QCOMPARE(refusal, PlayRefusal::DraftApp);
        QVERIFY2(
            error.contains(u"--draft"_s) && error.contains(u"o'sha yerda qo'lda nashr qilinadi"_s), qPrintable(error));
        QCOMPARE(m_server->requests().filter(u"upload_id="_s).isEmpty(), !bundle_sent);
        QVERIFY(m_server->committed().isEmpty());

        upload.status = u"draft"_s;
        upload.user_fraction.reset();
        const auto [message, none] = outcome(upload);
        QCOMPARE(none, PlayRefusal::Other);
        QVERIFY2(message.contains(u"Reliz qoralama (draft): u Play Console'da yaratildi"_s), qPrintable(message));
        QVERIFY(sent_release()["status"] == "draft");
        QVERIFY(!sent_release().contains("userFraction"));
        QCOMPARE(m_server->problems(), QStringList());
    }

    void name_and_priority_data()
    {
        QTest::addColumn<QString>("version_name");
        QTest::addColumn<QString>("release_name");
        QTest::addColumn<std::optional<int>>("priority");
        QTest::addColumn<QString>("sent_name"); // empty: no name member
        QTest::addColumn<QString>("error"); // refused before anything is sent

        QTest::addRow("default name") << u"1.2.3"_s << QString() << std::optional<int>() << u"1.2.3 (42)"_s
                                      << QString();
        QTest::addRow("own name, top priority")
            << u"1.2.3"_s << u"  Bahor relizi "_s << std::optional<int>(5) << u"Bahor relizi"_s << QString();
        QTest::addRow("no version name: Play names it")
            << QString() << QString() << std::optional<int>(0) << QString() << QString();
        QTest::addRow("priority above 5") << u"1.2.3"_s << QString() << std::optional<int>(6) << QString()
                                          << u"Yangilanish ustuvorligi (inAppUpdatePriority) 0 dan 5 gacha butun son "
                                             u"bo'ladi, berilgan: 6."_s;
        QTest::addRow("priority below 0")
            << u"1.2.3"_s << QString() << std::optional<int>(-1) << QString() << u"berilgan: -1."_s;
    }

    void name_and_priority()
    {
        QFETCH(QString, version_name);
        QFETCH(QString, release_name);
        QFETCH(std::optional<int>, priority);
        QFETCH(QString, sent_name);
        QFETCH(QString, error);
        PlayUpload upload = request();
        upload.version_name = version_name;
        upload.release_name = release_name;
        upload.in_app_update_priority = priority;
        const auto [message, refusal] = outcome(upload);
        if (!error.isEmpty()) {
            QVERIFY2(message.contains(error), qPrintable(message));
            QCOMPARE(m_server->requests(), QStringList());
            return;
        }
        QVERIFY2(message.startsWith(u"Nashr qilindi"_s), qPrintable(message));
        const ordered_json release = sent_release();
        QCOMPARE(release.contains("name"), !sent_name.isEmpty());
        if (!sent_name.isEmpty())
            QCOMPARE(QString::fromStdString(release["name"].get<std::string>()), sent_name);
        QCOMPARE(release.contains("inAppUpdatePriority"), priority.has_value());
        if (priority)
            QCOMPARE(release["inAppUpdatePriority"].get<int>(), *priority);
        QCOMPARE(m_server->problems(), QStringList());
    }

    // A change of a release sends its priority back as Play holds it (Play refuses a new one on
    // a release that reached users); a promoted release takes it along.
    void priority_kept_on_release_changes_data()
    {
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("to_track");
        QTest::addRow("rollout") << int(ReleaseAction::Rollout) << QString();
        QTest::addRow("halt") << int(ReleaseAction::Halt) << QString();
        QTest::addRow("promote") << int(ReleaseAction::Promote) << u"internal"_s;
    }

    void priority_kept_on_release_changes()
    {
        QFETCH(int, action);
        QFETCH(QString, to_track);
        const auto kind = static_cast<ReleaseAction>(action);
        ReleaseChange change { kind, u"production"_s, { 41 }, to_track,
            kind == ReleaseAction::Promote ? u"completed"_s : QString(),
            kind == ReleaseAction::Rollout ? std::optional(0.5) : std::nullopt };
        const auto [message, refusal] = change_outcome(change, false, false);
        QVERIFY2(message.startsWith(u"Bajarildi"_s), qPrintable(message));
        ordered_json changed;
        const auto body = ordered_json::parse(m_server->tracks_update_body().toStdString());
        for (const auto& release : body["releases"])
            if (release["versionCodes"] == ordered_json::array({ "41" }))
                changed = release;
        QCOMPARE(changed.value("inAppUpdatePriority", -1), 4);
        QCOMPARE(changed.value("name", std::string()), std::string("1.4.0 (41)"));
        QCOMPARE(m_server->problems(), QStringList());
    }

    // The stand-in refuses what Play's reader refuses: a field the release has not, a value of the
    // wrong type, a priority out of range, a new priority on a release that reached users.
    void stand_in_refuses_what_play_refuses_data()
    {
        QTest::addColumn<QByteArray>("release");
        QTest::addColumn<QString>("error");
        QTest::addRow("unknown field") << QByteArray(R"({"versionCodes":["42"],"status":"completed","priority":3})")
                                       << u"Unknown name \"priority\" at 'track.releases[0]'"_s;
        QTest::addRow("priority as text")
            << QByteArray(R"({"versionCodes":["42"],"status":"completed","inAppUpdatePriority":"3"})")
            << u"Invalid value at 'track.releases[0].inAppUpdatePriority'"_s;
        QTest::addRow("name as number") << QByteArray(R"({"versionCodes":["42"],"status":"completed","name":7})")
                                        << u"Invalid value at 'track.releases[0].name'"_s;
        QTest::addRow("priority 9") << QByteArray(
            R"({"versionCodes":["42"],"status":"completed","inAppUpdatePriority":9})")
                                    << u"In-app update priority must be between 0 and 5."_s;
        QTest::addRow("new priority on a release out there")
            << QByteArray(R"({"versionCodes":["40"],"status":"completed","inAppUpdatePriority":2})")
            << u"can not be updated if the release is rolled out"_s;
    }

    void stand_in_refuses_what_play_refuses()
    {
        QFETCH(QByteArray, release);
        QFETCH(QString, error);
        auto [client, email] = build_service(m_server->key_json(*m_key));
        const QString edit = QString::fromStdString(client->edits_insert(PACKAGE)["id"].get<std::string>());
        QString got;
        try {
            ordered_json body = { { "track", "internal" },
                { "releases", ordered_json::array({ ordered_json::parse(release.toStdString()) }) } };
            client->edits_tracks_update(PACKAGE, edit, u"internal"_s, body);
            client->edits_commit(PACKAGE, edit);
        } catch (const HttpError& failure) {
            got = humanize_http_error(failure).second;
        }
        client->edits_delete(PACKAGE, edit);
        QVERIFY2(got.contains(error), qPrintable(got));
        QVERIFY(m_server->committed().isEmpty());
    }
};

FERROWICK_TEST_MAIN(TestPublisherFeatures)
#include "test_publisher_features.moc"
