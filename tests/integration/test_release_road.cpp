// SPDX-License-Identifier: MIT
// One release as the user makes it, through the real modules: scan the workspace, raise the
// version, write the notes, store the keystore passwords, build with a stand-in toolchain,
// record the history and upload the built bundle to the fake Play server.
#include "core/base/paths.h"
#include "core/build/builder.h"
#include "core/play/publisher.h"
#include "core/play/publisher_signing.h"
#include "core/project/scanner.h"
#include "core/project/versioning.h"
#include "core/project/whatsnew.h"
#include "core/store/history.h"
#include "core/store/secrets.h"
#include "core/store/settings.h"

#include "support/fake_play_server.h"
#include "support/fake_toolchain.h"
#include "support/fixtures.h"
#include "support/plain_cipher.h"
#include "support/release_fixture.h"
#include "support/signed_archive.h"
#include "support/test_main.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;
using namespace ferrowick;
using nlohmann::ordered_json;
using test::FakePlayServer;

namespace {

const QString STORE_PASSWORD = u"Kassa-St0re-Secret"_s;
// Derived from the store password, as people often do: masking must not leave its tail behind.
const QString KEY_PASSWORD = STORE_PASSWORD + u"#k3y"_s;
const QString KEY_ALIAS = u"upload"_s;

const QString FLUTTER_KEY = u"apps/kassa"_s;
const QString EXPO_KEY = u"apps/yetkazish"_s;
const QString FLUTTER_PACKAGE = u"uz.ferrowick.kassa"_s;
const QString EXPO_PACKAGE = u"uz.ferrowick.yetkazish"_s;

const QString NOTE_UZ = u"Kassa hisobotlari tezlashdi.\nXatolar tuzatildi — rahmat!"_s;
const QString NOTE_RU = u"Отчёты кассы стали быстрее."_s;
const QString NOTE_EN = u"Faster till reports."_s;

QByteArray sha256_of(const QString& path)
{
    return QCryptographicHash::hash(test::read_file(path), QCryptographicHash::Sha256);
}

const core::AppInfo* find_app(const std::vector<core::AppInfo>& apps, const QString& key)
{
    const auto it = std::find_if(apps.begin(), apps.end(), [&](const core::AppInfo& app) { return app.key == key; });
    return it == apps.end() ? nullptr : &*it;
}

// The bundle a toolchain would produce, signed with a fresh certificate of this subject.
bool write_bundle(const QString& path, const test::NameAttributes& subject)
{
    const test::SignatureBlock block = test::make_signature_block(subject);
    if (block.pkcs7.isEmpty())
        return false;
    return test::write_zip(path,
        { { u"base/manifest/AndroidManifest.xml"_s, "manifest" }, { u"base/dex/classes.dex"_s, QByteArray(4096, 'd') },
            { u"META-INF/MANIFEST.MF"_s, "Manifest-Version: 1.0\r\n" }, { u"META-INF/UPLOAD.RSA"_s, block.pkcs7 } });
}

ordered_json notes_json(const core::ReleaseNotes& notes)
{
    ordered_json out = ordered_json::array();
    for (const core::ReleaseNote& note : notes)
        out.push_back({ { "language", note.language.toStdString() }, { "text", note.text.toStdString() } });
    return out;
}

} // namespace

class TestReleaseRoad : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void flutter_release_from_scan_to_play();
    void debug_signed_expo_build_never_reaches_play();

private:
    QString path(const QString& relative) const { return m_fixture->path(relative); }
    void make_workspace();
    std::vector<core::AppInfo> scan();
    bool has_secret(const QString& text) const;

    std::unique_ptr<test::ReleaseFixture> m_fixture;
    FakePlayServer* m_server = nullptr;
    core::SecretStore* m_store = nullptr;
    core::Settings m_settings;
    QStringList m_upload_log;
};

void TestReleaseRoad::initTestCase()
{
    QVERIFY(test::shared_key().is_valid());
}

void TestReleaseRoad::init()
{
    m_fixture = std::make_unique<test::ReleaseFixture>();
    QVERIFY(m_fixture->start());
    m_fixture->extra_secrets = { STORE_PASSWORD, KEY_PASSWORD };
    m_server = &m_fixture->server();
    m_store = &m_fixture->store();
    // The key is stored where a test stores it.
    m_store->remove(u"sa_json"_s);
    m_settings = core::Settings();
    m_settings.workspace_dir = path(u"workspace"_s);
    m_settings.flutter_bin = path(u"sdk/flutter"_s);
    m_settings.developer_id = u"5550001"_s;
    m_upload_log.clear();
    make_workspace();
}

void TestReleaseRoad::cleanup()
{
    for (const QString& line : std::as_const(m_upload_log))
        QVERIFY2(!has_secret(line), "an upload log line carries a secret");
    m_store = nullptr;
    m_server = nullptr;
    m_fixture.reset();
}

// A Flutter app with a keystore but no key.properties, and an Expo app with its Gradle wrapper.
void TestReleaseRoad::make_workspace()
{
    const QString kassa = path(u"workspace/"_s + FLUTTER_KEY);
    QVERIFY(test::write_file(kassa + u"/pubspec.yaml"_s,
        "name: kassa\n"
        "description: Do'kon kassasi\n"
        "version: 2.3.9+41\n"
        "\n"
        "environment:\n"
        "  sdk: '>=3.3.0 <4.0.0'\n"));
    QVERIFY(test::write_file(kassa + u"/android/app/build.gradle"_s,
        "android {\n"
        "    namespace \"uz.ferrowick.kassa\"\n"
        "    compileSdk 36\n"
        "    defaultConfig {\n"
        "        applicationId \"uz.ferrowick.kassa\"\n"
        "        minSdkVersion 23\n"
        "        targetSdkVersion 36\n"
        "    }\n"
        "}\n"));
    QVERIFY(test::write_file(kassa + u"/android/app/upload-keystore.jks"_s, "not a real keystore"));
    QVERIFY(test::write_file(kassa + u"/distribution/whatsnew/whatsnew-en-US"_s, "Older notes.\n"));

    const QString yetkazish = path(u"workspace/"_s + EXPO_KEY);
    QVERIFY(test::write_file(yetkazish + u"/app.json"_s,
        R"({"expo": {"name": "Yetkazish", "version": "1.0.0", "android": {"package": "uz.ferrowick.yetkazish", )"
        R"("versionCode": 5}}})"));
    QVERIFY(test::write_file(yetkazish + u"/package.json"_s, R"({"name": "yetkazish", "private": true})"));
    QVERIFY(test::write_file(yetkazish + u"/android/app/build.gradle"_s,
        "android {\n    defaultConfig {\n        targetSdkVersion 36\n    }\n}\n"));
    // Gradle signs a release without key.properties with the debug key.
    QVERIFY(QDir().mkpath(path(u"staged"_s)));
    QVERIFY(write_bundle(
        path(u"staged/debug.aab"_s), { { "C", u"US"_s }, { "O", u"Android"_s }, { "CN", u"Android Debug"_s } }));
    QVERIFY(test::write_tool(yetkazish + u"/android/gradlew"_s,
        test::ToolScript()
            .say("> Task :app:bundleRelease")
            .copy(path(u"staged/debug.aab"_s), u"app/build/outputs/bundle/release/app-release.aab"_s)
            .say("BUILD SUCCESSFUL in 3s")));
}

std::vector<core::AppInfo> TestReleaseRoad::scan()
{
    return core::scan_workspace(m_settings);
}

bool TestReleaseRoad::has_secret(const QString& text) const
{
    return m_fixture->has_secret(text);
}

void TestReleaseRoad::flutter_release_from_scan_to_play()
{
    // The scan finds both projects.
    std::vector<core::AppInfo> apps = scan();
    QCOMPARE(apps.size(), std::size_t(2));
    const core::AppInfo* found = find_app(apps, FLUTTER_KEY);
    QVERIFY(found);
    QVERIFY(find_app(apps, EXPO_KEY));
    QCOMPARE(find_app(apps, EXPO_KEY)->kind, u"expo"_s);
    QCOMPARE(find_app(apps, EXPO_KEY)->application_id, EXPO_PACKAGE);
    QCOMPARE(find_app(apps, EXPO_KEY)->version_full(), u"1.0.0+5"_s);
    QVERIFY(find_app(apps, EXPO_KEY)->gradlew());

    core::AppInfo app = *found;
    QCOMPARE(app.kind, u"flutter"_s);
    QCOMPARE(app.application_id, FLUTTER_PACKAGE);
    QCOMPARE(app.version_full(), u"2.3.9+41"_s);
    QCOMPARE(app.target_sdk, std::optional<int>(36));
    QVERIFY(app.has_keystore());
    QVERIFY(!app.key_properties);
    QCOMPARE(app.warnings, QStringList());

    // Raise the version and write it; a fresh scan reads the new one back.
    const core::Version current = core::read_version(app);
    QCOMPARE(current, (core::Version { u"2.3.9"_s, 41 }));
    const core::Version next = core::bump(current, u"patch"_s);
    QCOMPARE(core::validate(next, current), QStringList());
    core::write_version(app, next);
    QCOMPARE(core::read_version(app), (core::Version { u"2.3.10"_s, 42 }));
    QCOMPARE(test::read_file(app.root + u"/pubspec.yaml"_s),
        QByteArray("name: kassa\n"
                   "description: Do'kon kassasi\n"
                   "version: 2.3.10+42\n"
                   "\n"
                   "environment:\n"
                   "  sdk: '>=3.3.0 <4.0.0'\n"));
    apps = scan();
    QCOMPARE(find_app(apps, FLUTTER_KEY)->version_full(), u"2.3.10+42"_s);

    // Notes in the three languages; the existing English file is rewritten in place.
    core::NoteSet notes = core::read_notes(app.whatsnew_dir);
    QCOMPARE(notes.get(u"en-US"_s), u"Older notes."_s);
    notes.set(u"uz"_s, NOTE_UZ);
    notes.set(u"ru-RU"_s, NOTE_RU);
    notes.set(u"en-US"_s, NOTE_EN);
    for (const QString& locale : core::order())
        QCOMPARE(core::validate(notes.get(locale)), QStringList());
    const QString notes_folder = core::notes_dir(app);
    QCOMPARE(core::write_notes(notes_folder, notes),
        (QStringList { notes_folder + u"/whatsnew-uz"_s, notes_folder + u"/whatsnew-ru-RU"_s,
            notes_folder + u"/whatsnew-en-US"_s }));
    QCOMPARE(QDir(notes_folder).entryList(QDir::Files),
        (QStringList { u"whatsnew-en-US"_s, u"whatsnew-ru-RU"_s, u"whatsnew-uz"_s }));

    // The keystore passwords and the service-account key go into the secret store.
    m_store->set_keystore_creds(app.key, STORE_PASSWORD, KEY_PASSWORD, KEY_ALIAS, *app.keystore_path);
    m_store->set_service_account(m_server->key_json(test::shared_key()));

    // The build: the stand-in tool needs key.properties while it runs and reads the version
    // from pubspec.yaml as the real one does.
    const QString staged = path(u"staged/release.aab"_s);
    QVERIFY(write_bundle(staged, { { "C", u"UZ"_s }, { "O", u"Ferrowick"_s }, { "CN", u"Kassa Upload"_s } }));
    QVERIFY(test::write_tool(path(u"sdk/flutter/bin/flutter"_s),
        test::ToolScript()
            .unless_file(u"android/key.properties"_s, test::ToolScript().say("key.properties not found").exit(3))
            .say_grep("signing with ", u"android/key.properties"_s, "storePassword")
            .cat(u"android/key.properties"_s)
            .say_grep("Building ", u"pubspec.yaml"_s, "version:")
            .copy(staged, u"build/app/outputs/bundle/release/app-release.aab"_s)));

    const core::PreflightResult checks = core::preflight(app, m_settings, m_store);
    QCOMPARE(checks.errors, QStringList());

    QStringList lines;
    core::BuildRunner runner(m_settings, m_store);
    const core::BuildResult built
        = runner.run(core::BuildRequest(app), [&lines](const QString& line) { lines.append(line); });
    for (const QString& line : std::as_const(lines))
        QVERIFY2(!has_secret(line), "a build line carries a password");

    QVERIFY2(built.ok, qPrintable(built.error_summary));
    const QString artifact = app.root + u"/build/app/outputs/bundle/release/app-release.aab"_s;
    QCOMPARE(built.artifact, std::optional<QString>(artifact));
    QVERIFY(lines.contains(u"signing with storePassword=***"_s));
    QVERIFY(lines.contains(u"keyPassword=***"_s));
    QVERIFY(lines.contains(u"Building version: 2.3.10+42"_s));
    QVERIFY(!QFileInfo::exists(*app.android_dir + u"/key.properties"_s));
    QVERIFY(built.log_path && QFileInfo::exists(*built.log_path));
    QVERIFY2(!has_secret(QString::fromUtf8(test::read_file(*built.log_path))), "the build log carries a password");
    QCOMPARE(core::check_debug_signature(artifact), std::nullopt);

    core::Entry build_entry;
    build_entry.app_key = app.key;
    build_entry.app_name = app.name;
    build_entry.package = app.application_id;
    build_entry.version = app.version_name;
    build_entry.version_code = app.version_code;
    build_entry.action = u"build"_s;
    build_entry.fmt = built.fmt;
    build_entry.ok = built.ok;
    build_entry.artifact = artifact;
    build_entry.duration_s = built.duration_s;
    core::history::add(build_entry);

    // Upload what was built, first as a dry run and then for real, with the notes on disk.
    const core::ReleaseNotes release_notes = core::build_release_notes(core::read_notes(notes_folder),
        m_settings.uz_into_ru_slot, m_settings.primary_slot, m_settings.send_uz_slot_too);
    QCOMPARE(
        release_notes, (core::ReleaseNotes { { u"ru-RU"_s, NOTE_UZ }, { u"uz"_s, NOTE_UZ }, { u"en-US"_s, NOTE_EN } }));
    const auto sa_json = m_store->get(u"sa_json"_s);
    QVERIFY(sa_json && sa_json->is_string());
    const core::Version on_disk = core::read_version(app);
    m_server->set_tracks({ { "kind", "androidpublisher#tracksListResponse" },
        { "tracks",
            { { { "track", "internal" },
                { "releases",
                    { { { "versionCodes", { std::to_string(current.code) } }, { "status", "completed" } } } } } } } });
    // Play reads the code from the bundle, which the tool built from the version file.
    m_server->set_version_code(on_disk.code);

    const auto run_upload = [&](bool dry_run) {
        return core::upload(QString::fromStdString(sa_json->get<std::string>()),
            { .package = app.application_id,
                .aab_path = artifact,
                .track = m_settings.default_track,
                .release_notes = release_notes,
                .dry_run = dry_run,
                .developer_id = m_settings.developer_id,
                .on_log = [this](const QString& line) { m_upload_log.append(line); } });
    };
    const ordered_json expected_release = { { "status", "completed" },
        { "versionCodes", { std::to_string(on_disk.code) } }, { "releaseNotes", notes_json(release_notes) } };

    const core::PublishResult dry = run_upload(true);
    QVERIFY(dry.ok && dry.dry_run);
    QCOMPARE(dry.version_code, qint64(on_disk.code));
    QCOMPARE(m_server->received_sha256(), sha256_of(artifact));
    auto body = ordered_json::parse(m_server->tracks_update_body().toStdString(), nullptr, false);
    QCOMPARE(QString::fromStdString(body.dump()),
        QString::fromStdString(ordered_json({ { "track", "internal" }, { "releases", { expected_release } } }).dump()));
    QCOMPARE(m_server->committed(), QStringList());
    QCOMPARE(m_server->deleted(), QStringList { dry.edit_id });
    core::Entry dry_entry = build_entry;
    dry_entry.ts.clear();
    dry_entry.action = u"dry-run"_s;
    dry_entry.track = dry.track;
    dry_entry.message = dry.message;
    dry_entry.langs = { u"ru-RU"_s, u"uz"_s, u"en-US"_s };
    core::history::add(dry_entry);

    const core::PublishResult real = run_upload(false);
    QVERIFY(real.ok && !real.dry_run);
    QCOMPARE(real.version_code, qint64(on_disk.code));
    QVERIFY(real.edit_id != dry.edit_id);
    QCOMPARE(m_server->committed(), QStringList { real.edit_id });
    QCOMPARE(m_server->deleted(), QStringList { dry.edit_id });
    body = ordered_json::parse(m_server->tracks_update_body().toStdString(), nullptr, false);
    QCOMPARE(QString::fromStdString(body.dump()),
        QString::fromStdString(ordered_json({ { "track", "internal" }, { "releases", { expected_release } } }).dump()));
    QCOMPARE(real.console_url,
        u"https://play.google.com/console/u/0/developers/5550001/app/uz.ferrowick.kassa/tracks/internal"_s);
    QCOMPARE(m_server->problems(), QStringList());
    core::Entry upload_entry = dry_entry;
    upload_entry.ts.clear();
    upload_entry.action = u"upload"_s;
    upload_entry.message = real.message;
    core::history::add(upload_entry);

    // The journal holds the three steps, newest first, and nothing secret.
    const QList<core::Entry> journal = core::history::load();
    QCOMPARE(journal.size(), 3);
    QCOMPARE(journal[0].action, u"upload"_s);
    QCOMPARE(journal[1].action, u"dry-run"_s);
    QCOMPARE(journal[2].action, u"build"_s);
    for (const core::Entry& entry : journal) {
        QCOMPARE(entry.app_key, FLUTTER_KEY);
        QCOMPARE(entry.version, u"2.3.10"_s);
        QCOMPARE(entry.version_code, 42);
        QVERIFY(entry.ok);
    }
    QVERIFY2(!has_secret(QString::fromUtf8(test::read_file(core::history_file()))), "the history carries a secret");
}

void TestReleaseRoad::debug_signed_expo_build_never_reaches_play()
{
    const std::vector<core::AppInfo> apps = scan();
    const core::AppInfo* found = find_app(apps, EXPO_KEY);
    QVERIFY(found);
    const core::AppInfo app = *found;
    m_store->set_service_account(m_server->key_json(test::shared_key()));

    // No saved passwords: the build may go on, but the user is told it signs with the debug key.
    const core::PreflightResult checks = core::preflight(app, m_settings, m_store);
    QCOMPARE(checks.errors, QStringList());
    QVERIFY(std::any_of(checks.warnings.cbegin(), checks.warnings.cend(),
        [](const QString& warning) { return warning.contains(u"DEBUG kalit"_s); }));

    core::BuildRunner runner(m_settings, m_store);
    const core::BuildResult built = runner.run(core::BuildRequest(app));
    QVERIFY2(built.ok, qPrintable(built.error_summary));
    QCOMPARE(built.artifact,
        std::optional<QString>(*app.android_dir + u"/app/build/outputs/bundle/release/app-release.aab"_s));

    const auto sa_json = m_store->get(u"sa_json"_s);
    QVERIFY(sa_json && sa_json->is_string());
    for (const bool dry_run : { true, false }) {
        try {
            core::upload(QString::fromStdString(sa_json->get<std::string>()),
                { .package = app.application_id,
                    .aab_path = *built.artifact,
                    .track = m_settings.default_track,
                    .dry_run = dry_run,
                    .on_log = [this](const QString& line) { m_upload_log.append(line); } });
            QFAIL("a debug-signed bundle was uploaded");
        } catch (const core::PublishError& error) {
            QVERIFY2(error.message().startsWith(u"Bu AAB DEBUG kalit bilan imzolangan"_s), qPrintable(error.message()));
        }
    }
    QCOMPARE(m_server->requests(), QStringList());
    QCOMPARE(m_upload_log, QStringList());
}

FERROWICK_TEST_MAIN(TestReleaseRoad)
#include "test_release_road.moc"
