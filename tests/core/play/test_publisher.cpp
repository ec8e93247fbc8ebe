// SPDX-License-Identifier: MIT
#include "core/play/publisher.h"

#include "support/connect_proxy.h"
#include "support/fake_play_server.h"
#include "support/fixtures.h"
#include "support/hostile_server.h"
#include "support/signed_archive.h"
#include "support/test_main.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkProxyFactory>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cstdint>
#include <limits>

using namespace Qt::StringLiterals;
using namespace ferrowick::core;
using ferrowick::test::ConnectProxy;
using ferrowick::test::FakePlayServer;
using ferrowick::test::HostileServer;
using ferrowick::test::TestKey;
using nlohmann::ordered_json;
using Step = FakePlayServer::Step;

Q_DECLARE_METATYPE(FakePlayServer::Fault)
Q_DECLARE_METATYPE(FakePlayServer::Step)
Q_DECLARE_METATYPE(FakePlayServer::Framing)
Q_DECLARE_METATYPE(std::optional<int>)
Q_DECLARE_METATYPE(std::optional<ReleaseNotes>)
Q_DECLARE_METATYPE(QList<HostileServer::Answer>)

// Faults set on the fake server, and the request after which it revokes every token.
using Faults = QList<std::pair<Step, FakePlayServer::Fault>>;
using Revocation = std::optional<std::pair<Step, int>>;
Q_DECLARE_METATYPE(Faults)
Q_DECLARE_METATYPE(Revocation)

namespace {

constexpr qint64 MIB = 1024 * 1024;
const QString PACKAGE = u"uz.ferrowick.demo"_s;

const QString WRONG_KEY_TAIL
    = u"\n\nSABAB: bu Android App Bundle Play'da ro'yxatdan o'tgan APP SIGNING KEY bilan EMAS, boshqa (noto'g'ri) "
      u"kalit "
      u"bilan imzolangan. Bu SERVICE ACCOUNT ruxsati bilan bog'liq EMAS — Console'da ruxsat qidirishning hojati yo'q.\n"
      u"\n"
      u"Yuqoridagi xabarda 'Found' — shu AAB'ning haqiqiy imzosi, 'expected' — Play kutayotgan to'g'ri kalit.\n"
      u"\n"
      u"Tekshiring:\n"
      u"  1. `android/key.properties` fayli mavjudmi? YO'Q bo'lsa Gradle jimgina DEBUG kalit bilan imzolaydi — aynan "
      u"shu "
      u"xato shundan kelib chiqadi.\n"
      u"  2. To'g'ri `upload-keystore.jks` (Play'ga ilgari yuklangan kalit) bilan qayta imzolab AAB'ni qayta quring.\n"
      u"  3. Kalit haqiqatan yo'qolgan/almashtirilgan bo'lsa: Play Console -> Setup -> App integrity -> \"Request "
      u"upload "
      u"key reset\"."_s;

QString not_registered_tail(const QString& package)
{
    return u"\n\nBu paket ('"_s + package
        + u"') Play Console'da hali RO'YXATDAN O'TKAZILMAGAN (ilova umuman yaratilmagan).\n"
          u"\n"
          u"Google Play Developer API'da yangi ilova/paket YARATISH imkoni YO'Q (bunga alohida metod mavjud emas) — bu "
          u"qadam har doim Play Console'da QO'LDA bajarilishi kerak:\n"
          u"  1. https://play.google.com/console -> \"Create app\"\n"
          u"  2. applicationId aynan '"_s
        + package
        + u"' bo'lishi uchun birinchi AAB shu paket nomi bilan quriladi (Console o'zi so'ramaydi, birinchi yuklashda "
          u"avtomatik bog'lanadi)\n"
          u"  3. Nomi, standart tili, ilova/o'yin va bepul/pullik tanlanadi\n"
          u"\n"
          u"MUHIM: ilova Console'da yaratilib, lekin hali BIRORTA HAM AAB yuklanmagan bo'lsa — bu muammo EMAS. "
          u"Birinchi "
          u"AAB'ni ham shu vositadan (API orqali) yuklash mumkin. Faqat ilova Console'da REGISTRATSIYA qilinmagan "
          u"bo'lsa shu xato chiqadi."_s;
}

QString permission_tail(const QString& package)
{
    return u"\n\nService account'ga '"_s + package
        + u"' ilovasi uchun ruxsat berilmagan. Play Console > Users and permissions > service account'ni qo'shing "
          u"(Release manager) va Google Cloud'da Android Publisher API yoqilganini tekshiring."_s;
}

// A port on this machine that nothing listens on (a moment ago something did).
quint16 free_port()
{
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost, 0) ? server.serverPort() : 1;
}

const QString HEADER_RULE = QString(60, u'-');
const QString CONSOLE
    = u"https://play.google.com/console/u/0/developers/5550001/app/uz.ferrowick.demo/tracks/internal"_s;

ordered_json live_tracks()
{
    // A non-numeric code is skipped for the maximum; null lists count as empty.
    return { { "kind", "androidpublisher#tracksListResponse" },
        { "tracks",
            { { { "track", "internal" },
                  { "releases", { { { "versionCodes", { "7", "abc" } }, { "status", "completed" } } } } },
                { { "track", "beta" }, { "releases", nullptr } },
                { { "track", "alpha" }, { "releases", { { { "versionCodes", nullptr } } } } } } } };
}

} // namespace

class TestPublisher : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TestKey> m_key;
    std::unique_ptr<TestKey> m_stranger_key;
    std::unique_ptr<FakePlayServer> m_server;
    std::unique_ptr<QTemporaryDir> m_dir;
    QStringList m_log;
    QList<int> m_progress;

    QString make_bundle(qint64 size, const QString& name = u"app-release.aab"_s)
    {
        const QString path = m_dir->filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return {};
        QByteArray block(1 * MIB, '\0');
        for (qint64 done = 0; done < size; done += block.size()) {
            for (qsizetype i = 0; i < block.size(); i += 4)
                *reinterpret_cast<quint32*>(block.data() + i) = QRandomGenerator::global()->generate();
            file.write(block.constData(), std::min<qint64>(block.size(), size - done));
        }
        return path;
    }

    static QByteArray sha256_of(const QString& path)
    {
        QFile file(path);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        return file.open(QIODevice::ReadOnly) && hash.addData(&file) ? hash.result() : QByteArray();
    }

    PublishResult run_upload(const QString& aab, bool dry_run, const std::optional<ReleaseNotes>& notes = std::nullopt,
        const QString& developer_id = {})
    {
        return upload(m_server->key_json(*m_key),
            { .package = PACKAGE,
                .aab_path = aab,
                .track = u"internal"_s,
                .release_notes = notes,
                .dry_run = dry_run,
                .developer_id = developer_id,
                .on_log = [this](const QString& line) { m_log.append(line); },
                .on_progress = [this](int percent) { m_progress.append(percent); } });
    }

    QString upload_error(const QString& aab, bool dry_run)
    {
        try {
            run_upload(aab, dry_run);
        } catch (const PublishError& error) {
            return error.message();
        }
        return u"(no error)"_s;
    }

    // No secret may reach a text the user or a log sees.
    bool leaks_secret(const QString& text) const
    {
        if (text.contains(u"PRIVATE KEY"_s) || text.contains(QString::fromLatin1(m_key->private_pem().mid(40, 40))))
            return true;
        for (const auto& token : m_server->issued_tokens())
            if (text.contains(QString::fromLatin1(token)))
                return true;
        return false;
    }

    QStringList header(const QString& mode, const QString& file = u"app-release.aab"_s, const QString& size = u"0.0"_s)
    {
        return { u"Service account : "_s + QString::fromLatin1(FakePlayServer::CLIENT_EMAIL),
            u"Package         : "_s + PACKAGE, u"AAB             : %1 (%2 MB)"_s.arg(file, size),
            u"Track           : internal"_s, u"Rejim           : "_s + mode, HEADER_RULE };
    }

    QString api(const QString& rest) const { return u"/androidpublisher/v3/applications/"_s + PACKAGE + rest; }

private slots:
    void initTestCase()
    {
        m_key = std::make_unique<TestKey>();
        m_stranger_key = std::make_unique<TestKey>();
        QVERIFY(m_key->is_valid() && m_stranger_key->is_valid());
    }

    void init()
    {
        m_server = std::make_unique<FakePlayServer>(*m_key);
        QVERIFY(m_server->start());
        qputenv("FERROWICK_PLAY_API_ROOT", m_server->root().toUtf8());
        qunsetenv("FERROWICK_PLAY_IDLE_TIMEOUT_MS");
        qunsetenv("FERROWICK_PLAY_FINAL_TIMEOUT_MS");
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_log.clear();
        m_progress.clear();
    }

    void cleanup()
    {
        for (const QString& line : std::as_const(m_log))
            QVERIFY2(!leaks_secret(line), "a log line carries a secret");
        m_server.reset();
        m_dir.reset();
    }

    void build_service_refuses_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("api_root");
        QTest::addColumn<QString>("expected_start");

        const QString rejected = u"Service account kaliti yaroqsiz yoki buzilgan. Google Cloud'dan yangi kalit yuklab "
                                 u"oling. Tafsilot: "_s;
        QTest::addRow("empty text") << QString() << QByteArray()
                                    << u"Service account kaliti sozlanmagan. Sozlamalar > Google Play bo'limida SA "
                                       u"JSON faylini tanlang."_s;
        QTest::addRow("not json") << u"hello"_s << QByteArray() << u"Service account JSON yaroqsiz: parse error"_s;
        QTest::addRow("whitespace only") << u"  "_s << QByteArray() << u"Service account JSON yaroqsiz: "_s;
        QTest::addRow("number beyond the reader's range")
            << u"{\"n\": 1e999}"_s << QByteArray() << u"Service account JSON yaroqsiz: number overflow"_s;
        QTest::addRow("top level is a list") << u"[1, 2]"_s << QByteArray() << rejected + u"kalit JSON obyekt emas"_s;
        QTest::addRow("no private key") << u"{\"client_email\": \"a@b\"}"_s << QByteArray() << rejected;
        QTest::addRow("private key is no PEM")
            // a PEM frame around no key, assembled so that the source holds no key marker
            << u"{\"private_key\": \"-----BEGIN "_s + u"PRIVATE KEY-----\\nAAAA\\n-----END "_s
                + u"PRIVATE KEY-----\\n\"}"_s
            << QByteArray() << rejected;
        QTest::addRow("token_uri over plain http to another host")
            << u"KEY:http://oauth.example.com/token"_s << QByteArray() << rejected + u"token_uri https manzil emas"_s;
        QTest::addRow("API root over plain http to another host")
            << u"KEY"_s << QByteArray("http://play.example.com") << u"Play API klientini qurib bo'lmadi: "_s;
        QTest::addRow("API root with a path")
            << u"KEY"_s << QByteArray("https://play.example.com/v9") << u"Play API klientini qurib bo'lmadi: "_s;
    }

    void build_service_refuses()
    {
        QFETCH(QString, key);
        QFETCH(QByteArray, api_root);
        QFETCH(QString, expected_start);
        if (key.startsWith(u"KEY"_s)) {
            auto json = ordered_json::parse(m_server->key_json(*m_key).toStdString());
            if (key.startsWith(u"KEY:"_s))
                json["token_uri"] = key.mid(4).toStdString();
            key = QString::fromStdString(json.dump());
        }
        if (!api_root.isEmpty())
            qputenv("FERROWICK_PLAY_API_ROOT", api_root);
        try {
            build_service(key);
            QFAIL("no error");
        } catch (const PublishError& error) {
            QVERIFY2(error.message().startsWith(expected_start), qPrintable(error.message()));
        }
        QVERIFY(m_server->requests().isEmpty());
    }

    void build_service_never_quotes_the_key()
    {
        // Cut off inside the private key: the parser's excerpt of what it read must not show.
        const QString key = m_server->key_json(*m_key);
        const QString cut = key.left(key.indexOf(u"-----END"_s));
        try {
            build_service(cut);
            QFAIL("no error");
        } catch (const PublishError& error) {
            QVERIFY(error.message().startsWith(u"Service account JSON yaroqsiz: "_s));
            QVERIFY2(!leaks_secret(error.message()), "the error quotes the key");
        }
    }

    void build_service_email_data()
    {
        QTest::addColumn<bool>("with_email");
        QTest::addColumn<QString>("expected");
        QTest::addRow("with client_email") << true << QString::fromLatin1(FakePlayServer::CLIENT_EMAIL);
        QTest::addRow("without client_email") << false << u"noma'lum"_s;
    }

    void build_service_email()
    {
        QFETCH(bool, with_email);
        QFETCH(QString, expected);
        const auto [client, email] = build_service(m_server->key_json(*m_key, with_email));
        QVERIFY(client);
        QCOMPARE(email, expected);
        QVERIFY(m_server->requests().isEmpty());
    }

    void humanize_http_error_data()
    {
        QTest::addColumn<std::optional<int>>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        const QString own = u"Play API so'rovi bajarilmadi: edits.insert — HTTP 403"_s;
        QTest::addRow("google error body")
            << std::optional<int>(403) << QByteArray(R"({"error": {"code": 403, "message": "Denied."}})")
            << u"Denied."_s;
        QTest::addRow("error without message")
            << std::optional<int>(403) << QByteArray(R"({"error": {"code": 403}})") << own;
        QTest::addRow("object without error") << std::optional<int>(403) << QByteArray(R"({"status": "x"})") << own;
        QTest::addRow("error is a text") << std::optional<int>(403) << QByteArray(R"({"error": "invalid"})") << own;
        QTest::addRow("body not json") << std::optional<int>(403) << QByteArray("<html>Forbidden</html>") << own;
        QTest::addRow("body is a list") << std::optional<int>(403) << QByteArray("[1]") << own;
        QTest::addRow("no response") << std::optional<int>() << QByteArray() << own;
    }

    void humanize_http_error()
    {
        QFETCH(std::optional<int>, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        const HttpError error(u"Play API so'rovi bajarilmadi: edits.insert — HTTP 403"_s, status, body);
        const auto [got_status, message] = ferrowick::core::humanize_http_error(error);
        QCOMPARE(got_status, status);
        QCOMPARE(message, expected);
    }

    void explain_data()
    {
        QTest::addColumn<std::optional<int>>("status");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("expected");
        const QString pkg = PACKAGE;
        QTest::addRow("403 wrong key in any case beats permission")
            << std::optional<int>(403) << u"APK Signed With The WRONG KEY; caller does not have permission"_s
            << u"HTTP 403: APK Signed With The WRONG KEY; caller does not have permission"_s + WRONG_KEY_TAIL;
        QTest::addRow("403 permission") << std::optional<int>(403) << u"The caller does not have permission"_s
                                        << u"HTTP 403: The caller does not have permission"_s + permission_tail(pkg);
        QTest::addRow("403 permission denied upper case") << std::optional<int>(403) << u"PERMISSION DENIED"_s
                                                          << u"HTTP 403: PERMISSION DENIED"_s + permission_tail(pkg);
        QTest::addRow("403 without marker") << std::optional<int>(403) << u"Quota"_s << u"HTTP 403: Quota"_s;
        QTest::addRow("401")
            << std::optional<int>(401) << u"Invalid credentials"_s
            << u"HTTP 401: Invalid credentials\n\nKalit yaroqsiz yoki muddati o'tgan — Google Cloud'da "
               u"yangi service-account kaliti yarating."_s;
        QTest::addRow("404") << std::optional<int>(404) << u"Package not found: x."_s
                             << u"HTTP 404: Package not found: x."_s + not_registered_tail(pkg);
        QTest::addRow("400") << std::optional<int>(400) << u"Invalid language"_s
                             << u"HTTP 400: Invalid language\n\nPlay so'rovni rad etdi. Ko'p uchraydigan sabab: "
                                u"qo'llab-quvvatlanmagan til kodi yoki noto'g'ri versionCode."_s;
        QTest::addRow("completed release on a draft app")
            << std::optional<int>(400) << u"Only releases with status draft may be created on draft app."_s
            << u"HTTP 400: Only releases with status draft may be created on draft app.\n\nIlova Play Console'da hali "
               u"qoralama (draft) holatida: unga faqat 'draft' statusli reliz yaratish mumkin.\nYechim: shu relizni "
               u"qoralama (draft) sifatida yuboring — oynada 'Qoralama sifatida yuborish' tugmasi, buyruq satrida "
               u"--draft. Reliz Play Console'da yaratiladi va o'sha yerda qo'lda nashr qilinadi "
               u"(https://play.google.com/console)."_s;
        QTest::addRow("version code already used, named")
            << std::optional<int>(400) << u"Version code 7 has already been used."_s
            << u"HTTP 400: Version code 7 has already been used.\n\nPlay versionCode 7'ni allaqachon ko'rgan: shu "
               u"kod bilan AAB avval yuklangan (reliz o'chirilgan yoki nashr qilinmagan bo'lsa ham), uni qayta "
               u"ishlatib bo'lmaydi.\nYechim: keyingi yuklash uchun versionCode'ni 7'dan katta qilib oshiring va "
               u"AAB'ni qayta quring."_s;
        QTest::addRow("version code already used, unnamed")
            << std::optional<int>(403) << u"APK specifies a version code that has already been used."_s
            << u"HTTP 403: APK specifies a version code that has already been used.\n\nPlay bu AAB'ning "
               u"versionCode'ini allaqachon ko'rgan: shu kod bilan AAB avval yuklangan (reliz o'chirilgan yoki "
               u"nashr qilinmagan bo'lsa ham), uni qayta ishlatib bo'lmaydi.\nYechim: versionCode'ni avval "
               u"yuklanganlarining hammasidan katta qilib oshiring va AAB'ni qayta quring."_s;
        QTest::addRow("500 alone") << std::optional<int>(500) << u"Backend error, wrong key"_s
                                   << u"HTTP 500: Backend error, wrong key"_s;
        QTest::addRow("no response") << std::optional<int>() << u"Connection refused"_s
                                     << u"HTTP ?: Connection refused"_s;
    }

    void explain()
    {
        QFETCH(std::optional<int>, status);
        QFETCH(QString, message);
        QFETCH(QString, expected);
        QCOMPARE(_explain(status, message, PACKAGE), expected);
    }

    void console_url_data()
    {
        QTest::addColumn<QString>("developer_id");
        QTest::addColumn<QString>("expected");
        QTest::addRow("with developer id")
            << u"5550001"_s
            << u"https://play.google.com/console/u/0/developers/5550001/app/uz.ferrowick.demo/tracks/beta"_s;
        QTest::addRow("without developer id") << QString() << u"https://play.google.com/console/"_s;
    }

    void console_url()
    {
        QFETCH(QString, developer_id);
        QFETCH(QString, expected);
        QCOMPARE(ferrowick::core::console_url(PACKAGE, u"beta"_s, developer_id), expected);
    }

    void verify_lists_tracks_and_deletes_its_edit()
    {
        m_server->set_tracks({ { "tracks",
            { { { "track", "production" },
                  { "releases",
                      { { { "versionCodes", { "5" } }, { "status", "completed" } },
                          { { "versionCodes", { "3" } }, { "userFraction", 0.2 } },
                          { { "versionCodes", { "4" } }, { "status", "inProgress" },
                              { "userFraction", nullptr } } } } },
                { { "track", "internal" },
                    { "releases",
                        { { { "versionCodes", { "9" } }, { "status", "draft" } }, { { "versionCodes", nullptr } } } } },
                { { "track", "beta" } }, { { "releases", ordered_json::array() } } } } });
        const auto tracks = ferrowick::core::verify(m_server->key_json(*m_key), PACKAGE);

        // Release by release, in Play's order: nothing is merged into the track.
        QCOMPARE(tracks.size(), size_t(4));
        QCOMPARE(tracks[0].track, u"production"_s);
        QCOMPARE(tracks[0].releases.size(), size_t(3));
        QCOMPARE(tracks[0].releases[0].version_codes, QList<qint64> { 5 });
        QCOMPARE(tracks[0].releases[0].status, u"completed"_s);
        QVERIFY(!tracks[0].releases[0].user_fraction);
        QCOMPARE(tracks[0].releases[1].status, QString());
        QCOMPARE(tracks[0].releases[1].user_fraction, std::optional<double>(0.2));
        QCOMPARE(tracks[0].releases[2].status, u"inProgress"_s);
        QVERIFY(!tracks[0].releases[2].user_fraction);
        QCOMPARE(tracks[1].releases.size(), size_t(2));
        QCOMPARE(tracks[1].releases[0].status, u"draft"_s);
        QVERIFY(tracks[1].releases[1].version_codes.isEmpty());
        QCOMPARE(tracks[2].track, u"beta"_s);
        QVERIFY(tracks[2].releases.empty());
        QCOMPARE(tracks[3].track, u"?"_s);

        QCOMPARE(m_server->requests(),
            (QStringList { u"POST /token"_s, u"POST "_s + api(u"/edits"_s), u"GET "_s + api(u"/edits/edit-1/tracks"_s),
                u"DELETE "_s + api(u"/edits/edit-1"_s) }));
        QVERIFY(m_server->committed().isEmpty());
        QCOMPARE(m_server->problems(), QStringList());
    }

    void verify_failures_data()
    {
        QTest::addColumn<Step>("step");
        QTest::addColumn<FakePlayServer::Fault>("fault");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QStringList>("deleted");
        QTest::addRow("no such app") << Step::Insert
                                     << FakePlayServer::google_error(404, u"Package not found: uz.ferrowick.demo."_s)
                                     << u"HTTP 404: Package not found: uz.ferrowick.demo."_s
                + not_registered_tail(PACKAGE)
                                     << QStringList();
        QTest::addRow("no permission on tracks")
            << Step::TracksList << FakePlayServer::google_error(403, u"The caller does not have permission"_s)
            << u"HTTP 403: The caller does not have permission"_s + permission_tail(PACKAGE)
            << QStringList { u"edit-1"_s };
        QTest::addRow("failed delete is ignored")
            << Step::Delete << FakePlayServer::google_error(500, u"Backend error"_s) << QString() << QStringList();
    }

    void verify_failures()
    {
        QFETCH(Step, step);
        QFETCH(FakePlayServer::Fault, fault);
        QFETCH(QString, expected);
        QFETCH(QStringList, deleted);
        m_server->set_fault(step, fault);
        QString message;
        try {
            ferrowick::core::verify(m_server->key_json(*m_key), PACKAGE);
        } catch (const PublishError& error) {
            message = error.message();
        }
        QCOMPARE(message, expected);
        QCOMPARE(m_server->deleted(), deleted);
        QVERIFY(m_server->committed().isEmpty());
    }

    void verify_passes_other_failures_unchanged_data()
    {
        // JSON text, not a json value: a json column does not compile on Windows, where QtTest's
        // QDebug operators for window messages meet json's implicit conversions.
        QTest::addColumn<QByteArray>("code_text");
        QTest::addColumn<QString>("shown");
        QTest::addRow("a word") << QByteArray(R"("x1")") << u"\"x1\""_s;
        QTest::addRow("a real beyond 64 bits") << QByteArray("1e300") << u"1e+300"_s;
        QTest::addRow("an integer beyond 64 bits") << QByteArray("18446744073709551615") << u"18446744073709551615"_s;
        QTest::addRow("above Play's maximum") << QByteArray(R"("2100000001")") << u"\"2100000001\""_s;
        QTest::addRow("the 64-bit limit") << QByteArray("9223372036854775807") << u"9223372036854775807"_s;
        QTest::addRow("a fraction") << QByteArray("41.5") << u"41.5"_s;
    }

    void verify_passes_other_failures_unchanged()
    {
        QFETCH(QByteArray, code_text);
        QFETCH(QString, shown);
        const ordered_json code = ordered_json::parse(code_text.toStdString());
        m_server->set_tracks(
            { { "tracks", { { { "track", "internal" }, { "releases", { { { "versionCodes", { code } } } } } } } } });
        try {
            ferrowick::core::verify(m_server->key_json(*m_key), PACKAGE);
            QFAIL("no error");
        } catch (const PublishError&) {
            QFAIL("translated into PublishError");
        } catch (const std::runtime_error& error) {
            QVERIFY2(QString::fromUtf8(error.what()).contains(shown), error.what());
        }
        QCOMPARE(m_server->deleted(), QStringList { u"edit-1"_s });
    }

    void upload_checks_data()
    {
        QTest::addColumn<QString>("track");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("package");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("expected");
        const QString aab = u"app.aab"_s;
        QTest::addRow("no track name")
            << u"be ta"_s << u"completed"_s << PACKAGE << aab
            << u"Noto'g'ri track: 'be ta'. Ruxsat etilgan: internal, alpha, beta, production, form-factor track'lari"_s;
        QTest::addRow("unknown form factor")
            << u"watch:beta"_s << u"completed"_s << PACKAGE << aab << u"Noto'g'ri track: 'watch:beta'."_s;
        QTest::addRow("unknown status") << u"beta"_s << u"done"_s << PACKAGE << aab << u"Noto'g'ri status: 'done'"_s;
        QTest::addRow("empty package") << u"beta"_s << u"completed"_s << QString() << aab
                                       << u"applicationId bo'sh — yuklab bo'lmaydi."_s;
        QTest::addRow("missing file") << u"beta"_s << u"completed"_s << PACKAGE << u"missing.aab"_s
                                      << u"Fayl topilmadi: {dir}/missing.aab"_s;
        QTest::addRow("apk") << u"beta"_s << u"completed"_s << PACKAGE << u"app-release.apk"_s
                             << u"Play Console faqat .aab (App Bundle) qabul qiladi, berilgan: .apk. APK faqat lokal "
                                u"sinov uchun."_s;
        QTest::addRow("no extension") << u"beta"_s << u"completed"_s << PACKAGE << u"bundle"_s
                                      << u"Play Console faqat .aab (App Bundle) qabul qiladi, berilgan: . APK faqat "
                                         u"lokal sinov uchun."_s;
        // Past the extension check, an empty key stops it at the client.
        QTest::addRow("upper-case .AAB passes") << u"beta"_s << u"completed"_s << PACKAGE << u"APP.AAB"_s
                                                << u"Service account kaliti sozlanmagan. Sozlamalar > Google Play "
                                                   u"bo'limida SA JSON faylini tanlang."_s;
        QTest::addRow("debug-signed bundle")
            << u"beta"_s << u"completed"_s << PACKAGE << u"debug.aab"_s << u"Bu AAB DEBUG kalit bilan imzolangan"_s;
        QTest::addRow("unsigned bundle") << u"beta"_s << u"completed"_s << PACKAGE << u"unsigned.aab"_s
                                         << u"Bu AAB imzolanmagan: META-INF/ ichida imzo bloki (.RSA, .DSA yoki "
                                            u".EC) yo'q — Play imzosiz AAB'ni HAR DOIM rad etadi."_s;
    }

    void upload_checks()
    {
        QFETCH(QString, track);
        QFETCH(QString, status);
        QFETCH(QString, package);
        QFETCH(QString, file);
        QFETCH(QString, expected);
        const QString path = m_dir->filePath(file);
        if (file == u"debug.aab"_s) {
            const auto block = ferrowick::test::make_signature_block(
                { { "C", u"US"_s }, { "O", u"Android"_s }, { "CN", u"Android Debug"_s } });
            QVERIFY(!block.pkcs7.isEmpty());
            QVERIFY(ferrowick::test::write_zip(path,
                { { u"base/manifest/AndroidManifest.xml"_s, "manifest" }, { u"META-INF/CERT.RSA"_s, block.pkcs7 } }));
        } else if (file == u"unsigned.aab"_s) {
            QVERIFY(ferrowick::test::write_zip(
                path, { { u"base/manifest/AndroidManifest.xml"_s, ferrowick::test::manifest_proto(5) } }));
        } else if (file != u"missing.aab"_s) {
            QVERIFY(ferrowick::test::write_file(path, "not a zip"));
        }
        expected.replace(u"{dir}"_s, m_dir->path());
        const QString key = file == u"APP.AAB"_s ? QString() : m_server->key_json(*m_key);
        try {
            upload(key,
                { .package = package,
                    .aab_path = path,
                    .track = track,
                    .status = status,
                    .on_log = [this](const QString& line) { m_log.append(line); } });
            QFAIL("no error");
        } catch (const PublishError& error) {
            QVERIFY2(error.message().startsWith(expected), qPrintable(error.message()));
        }
        QVERIFY(m_log.isEmpty());
        QVERIFY(m_server->requests().isEmpty());
    }

    void upload_dry_run()
    {
        const QString aab = make_bundle(20 * MIB);
        m_server->set_tracks(live_tracks());
        m_server->set_version_code(8);
        const ReleaseNotes notes { { u"ru-RU"_s, u"Yangi imkoniyatlar"_s }, { u"uz"_s, u"Yangi imkoniyatlar"_s },
            { u"en-US"_s, u"New features"_s } };
        const PublishResult result = run_upload(aab, true, notes, u"5550001"_s);

        QStringList expected = header(u"DRY-RUN (commit YO'Q)"_s, u"app-release.aab"_s, u"20.0"_s);
        expected << u"Edit ochildi    : edit-1"_s << u"Jonli max vc    : 7"_s << u"AAB yuklanmoqda..."_s
                 << u"Yuklandi        : versionCode=8"_s << u"Release notes   : ru-RU, uz, en-US"_s
                 << u"Track yangilandi: [internal] <- vc 8 (status=completed)"_s << QString()
                 << u"DRY-RUN: commit QILINMADI, edit bekor qilinadi."_s
                 << u"Haqiqiy nashr uchun 'Quruq rejim' belgisini olib tashlang."_s
                 << u"Edit tozalandi  : edit-1 (nashr qilinmadi)."_s;
        QCOMPARE(m_log, expected);
        QCOMPARE(m_progress, (QList<int> { 40, 80, 100 }));

        QVERIFY(result.ok);
        QVERIFY(result.dry_run);
        QCOMPARE(result.version_code, qint64(8));
        QCOMPARE(result.track, u"internal"_s);
        QCOMPARE(result.edit_id, u"edit-1"_s);
        QVERIFY(result.console_url.isEmpty());
        QCOMPARE(result.message,
            u"DRY-RUN muvaffaqiyatli: vc 8 yuklandi va [internal] uchun tekshirildi. Play'ga NASHR QILINMADI."_s);

        const QString bundles = u"/upload"_s + api(u"/edits/edit-1/bundles"_s);
        const QString session = bundles + u"?uploadType=resumable&upload_id=session-1"_s;
        QCOMPARE(m_server->requests(),
            (QStringList { u"POST /token"_s, u"POST "_s + api(u"/edits"_s), u"GET "_s + api(u"/edits/edit-1/tracks"_s),
                u"POST "_s + bundles + u"?uploadType=resumable"_s, u"PUT "_s + session, u"PUT "_s + session,
                u"PUT "_s + session, u"PUT "_s + api(u"/edits/edit-1/tracks/internal"_s),
                u"POST "_s + api(u"/edits/edit-1:validate"_s), u"DELETE "_s + api(u"/edits/edit-1"_s) }));
        QCOMPARE(m_server->validated(), QStringList { u"edit-1"_s });
        QCOMPARE(m_server->content_ranges(),
            (QStringList { u"bytes 0-8388607/20971520"_s, u"bytes 8388608-16777215/20971520"_s,
                u"bytes 16777216-20971519/20971520"_s }));
        QCOMPARE(m_server->received_sha256(), sha256_of(aab));
        QVERIFY(m_server->committed().isEmpty());
        QCOMPARE(m_server->deleted(), QStringList { u"edit-1"_s });
        QCOMPARE(m_server->issued_tokens().size(), 1);
        QCOMPARE(m_server->problems(), QStringList());
    }

    void upload_real_data()
    {
        QTest::addColumn<QString>("developer_id");
        QTest::addColumn<QString>("console");
        QTest::addRow("with developer id")
            << u"5550001"_s
            << u"https://play.google.com/console/u/0/developers/5550001/app/uz.ferrowick.demo/tracks/internal"_s;
        QTest::addRow("without developer id") << QString() << u"https://play.google.com/console/"_s;
    }

    void upload_real()
    {
        QFETCH(QString, developer_id);
        QFETCH(QString, console);
        const QString aab = make_bundle(3 * MIB + 5);
        m_server->set_tracks(live_tracks());
        m_server->set_version_code(12);
        const PublishResult result = run_upload(aab, false, ReleaseNotes {}, developer_id);

        QStringList expected = header(u"HAQIQIY YUKLASH"_s, u"app-release.aab"_s, u"3.0"_s);
        expected << u"Edit ochildi    : edit-1"_s << u"Jonli max vc    : 7"_s << u"AAB yuklanmoqda..."_s
                 << u"Yuklandi        : versionCode=12"_s << u"Release notes   : (yo'q)"_s
                 << u"Track yangilandi: [internal] <- vc 12 (status=completed)"_s << QString()
                 << u"COMMIT OK: vc 12 -> [internal]"_s;
        QCOMPARE(m_log, expected);
        QCOMPARE(m_progress, QList<int> { 100 });

        QVERIFY(result.ok);
        QVERIFY(!result.dry_run);
        QCOMPARE(result.version_code, qint64(12));
        QCOMPARE(result.console_url, console);
        QCOMPARE(result.message,
            u"Nashr qilindi: versionCode 12 -> [internal].\nPlay Console'da ko'rinishi uchun bir "
            u"necha daqiqa kuting.\n\nDIQQAT: agar Play Console'da 'Managed publishing' YOQILGAN "
            u"bo'lsa, reliz avtomatik chiqmaydi — Console'da qo'lda 'Publish' bosishingiz kerak."_s);
        QCOMPARE(m_server->committed(), QStringList { u"edit-1"_s });
        QVERIFY(m_server->deleted().isEmpty());
        QVERIFY(m_server->requests().contains(u"POST "_s + api(u"/edits/edit-1:commit"_s)));
        QCOMPARE(m_server->received_sha256(), sha256_of(aab));
        QCOMPARE(m_server->problems(), QStringList());
    }

    void upload_resumes_where_server_says_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("partial_chunk");
        QTest::addColumn<qint64>("partial_bytes");
        QTest::addColumn<int>("forget_chunk");
        QTest::addColumn<QList<int>>("progress");
        QTest::addColumn<QStringList>("ranges");
        const qint64 size = 17 * MIB;
        QTest::addRow("whole chunks") << size << -1 << qint64(0) << -1 << QList<int> { 47, 94, 100 }
                                      << QStringList { u"bytes 0-8388607/17825792"_s,
                                             u"bytes 8388608-16777215/17825792"_s,
                                             u"bytes 16777216-17825791/17825792"_s };
        QTest::addRow("server keeps half of the first chunk")
            << size << 0 << 4 * MIB << -1 << QList<int> { 23, 70, 100 }
            << QStringList { u"bytes 0-8388607/17825792"_s, u"bytes 4194304-12582911/17825792"_s,
                   u"bytes 12582912-17825791/17825792"_s };
        QTest::addRow("308 without Range starts over")
            << size << -1 << qint64(0) << 1 << QList<int> { 47, 0, 47, 94, 100 }
            << QStringList { u"bytes 0-8388607/17825792"_s, u"bytes 8388608-16777215/17825792"_s,
                   u"bytes 0-8388607/17825792"_s, u"bytes 8388608-16777215/17825792"_s,
                   u"bytes 16777216-17825791/17825792"_s };
        // Sent again from byte 0, the bundle passes the count of one PUT per chunk plus the resumes:
        // only answers that take nothing count against the upload.
        {
            const qint64 five = 4 * UPLOAD_CHUNK_SIZE + MIB;
            QStringList again;
            for (int round = 0; round < 2; ++round)
                for (qint64 at = 0; at < (round == 0 ? 4 * UPLOAD_CHUNK_SIZE : five); at += UPLOAD_CHUNK_SIZE)
                    again << u"bytes %1-%2/%3"_s.arg(at).arg(std::min(at + UPLOAD_CHUNK_SIZE, five) - 1).arg(five);
            QTest::addRow("308 without Range late in a five-chunk bundle")
                << five << -1 << qint64(0) << 3 << QList<int> { 24, 48, 72, 0, 24, 48, 72, 96, 100 } << again;
        }
        QTest::addRow("exactly one chunk") << UPLOAD_CHUNK_SIZE << -1 << qint64(0) << -1 << QList<int> { 100 }
                                           << QStringList { u"bytes 0-8388607/8388608"_s };
        QTest::addRow("smaller than a chunk")
            << qint64(1000) << -1 << qint64(0) << -1 << QList<int> { 100 } << QStringList { u"bytes 0-999/1000"_s };
        QTest::addRow("empty file") << qint64(0) << -1 << qint64(0) << -1 << QList<int> { 100 }
                                    << QStringList { u"bytes */0"_s };
    }

    void upload_resumes_where_server_says()
    {
        QFETCH(qint64, size);
        QFETCH(int, partial_chunk);
        QFETCH(qint64, partial_bytes);
        QFETCH(int, forget_chunk);
        QFETCH(QList<int>, progress);
        QFETCH(QStringList, ranges);
        const QString aab = make_bundle(size);
        if (partial_chunk >= 0)
            m_server->set_partial_chunk(partial_chunk, partial_bytes);
        m_server->set_forget_on_chunk(forget_chunk);
        m_server->set_version_code(2);
        run_upload(aab, true);
        QCOMPARE(m_server->content_ranges(), ranges);
        QCOMPARE(m_progress, progress);
        QCOMPARE(m_server->received_size(), size);
        QCOMPARE(m_server->received_sha256(), sha256_of(aab));
        QCOMPARE(m_server->problems(), QStringList());
    }

    // A code Play has seen (on a track, or in a bundle uploaded before) is refused before a byte
    // of the bundle goes out, with the next free code and how to take it.
    void used_code_refused_before_upload_data()
    {
        QTest::addColumn<QByteArray>("tracks_text");
        QTest::addColumn<QList<qint64>>("uploaded");
        QTest::addColumn<QString>("error"); // empty: the upload goes on
        const auto tracks = [](const char* track, const char* code) {
            const ordered_json release = { { "versionCodes", { code } }, { "status", "completed" } };
            const ordered_json entry = { { "track", track }, { "releases", { release } } };
            return QByteArray::fromStdString(ordered_json { { "tracks", { entry } } }.dump());
        };
        const QString next = u"\n\nYechim: versionCode'ni Play'dagi keyingi bo'sh kodga (%1) o'rnating — "
                             u"`ferrowick-cli version ILOVA --next-from-play` yoki Play holati oynasidagi tugma shuni "
                             u"qiladi — va AAB'ni qayta quring.\nHech narsa yuklanmadi — edit bekor qilinadi."_s;
        QTest::addRow("live on the track") << tracks("internal", "46") << QList<qint64>()
                                           << u"versionCode 46 Play'da band: bu versionCode [internal] track'da "
                                              u"allaqachon jonli."_s
                + next.arg(47);
        QTest::addRow("on another track")
            << tracks("production", "46") << QList<qint64>()
            << u"versionCode 46 Play'da band: u Play'da [production] track'ida bor."_s + next.arg(47);
        QTest::addRow("uploaded before, on no track")
            << tracks("internal", "40") << QList<qint64> { 46, 52 }
            << u"versionCode 46 Play'da band: shu kod bilan AAB Play'ga avval yuklangan (reliz o'chirilgan yoki "
               u"nashr qilinmagan bo'lsa ham, kod qayta ishlatilmaydi)."_s
                + next.arg(53);
        QTest::addRow("free") << tracks("internal", "40") << QList<qint64> { 45 } << QString();
    }

    void used_code_refused_before_upload()
    {
        QFETCH(QByteArray, tracks_text);
        QFETCH(QList<qint64>, uploaded);
        QFETCH(QString, error);
        m_server->set_tracks(ordered_json::parse(tracks_text.toStdString()));
        m_server->set_uploaded_codes(uploaded);
        m_server->set_version_code(46);
        const QString aab = m_dir->filePath(u"release.aab"_s);
        QVERIFY(ferrowick::test::write_release_bundle(aab, 46));
        const QString message = upload_error(aab, true);
        if (error.isEmpty()) {
            QCOMPARE(message, u"(no error)"_s);
            QVERIFY(m_server->requests().contains(u"GET "_s + api(u"/edits/edit-1/bundles"_s)));
        } else {
            QCOMPARE(message, error);
            QVERIFY(m_server->content_ranges().isEmpty());
            QVERIFY(m_server->requests().filter(u"/upload/"_s).isEmpty());
            QCOMPARE(m_log.last(), u"Edit tozalandi  : edit-1 (nashr qilinmadi)."_s);
        }
        QCOMPARE(m_server->open_edits(), QStringList());
        QCOMPARE(m_server->problems(), QStringList());
    }

    // Closed-testing tracks of the app's own names and the form-factor tracks are taken where
    // Play lists them; a name Play does not have is refused before the bundle goes out.
    void upload_to_tracks_beyond_the_four_data()
    {
        QTest::addColumn<QString>("track");
        QTest::addColumn<QString>("error"); // empty: the upload goes through
        QTest::addRow("closed testing qa") << u"qa"_s << QString();
        QTest::addRow("wear:production") << u"wear:production"_s << QString();
        QTest::addRow("automotive:beta") << u"automotive:beta"_s << QString();
        QTest::addRow("tv:internal") << u"tv:internal"_s << QString();
        QTest::addRow("android_xr:internal") << u"android_xr:internal"_s << QString();
        QTest::addRow("a track Play does not have")
            << u"Beta"_s
            << u"Play'da 'Beta' track'i yo'q. Bu ilovaning track'lari: internal, alpha, beta, production, qa, "
               u"wear:production, automotive:beta, tv:internal, android_xr:internal."_s;
    }

    void upload_to_tracks_beyond_the_four()
    {
        QFETCH(QString, track);
        QFETCH(QString, error);
        ordered_json tracks = ordered_json::array();
        for (const char* name : { "qa", "wear:production", "automotive:beta", "tv:internal", "android_xr:internal" })
            tracks.push_back({ { "track", name }, { "releases", ordered_json::array() } });
        m_server->set_tracks({ { "tracks", tracks } });
        m_server->set_version_code(9);
        QString message;
        try {
            const PublishResult result = upload(m_server->key_json(*m_key),
                { .package = PACKAGE,
                    .aab_path = make_bundle(100),
                    .track = track,
                    .dry_run = false,
                    .on_log = [this](const QString& line) { m_log.append(line); } });
            QCOMPARE(result.track, track);
        } catch (const PublishError& e) {
            message = e.message();
        }
        if (error.isEmpty()) {
            QCOMPARE(message, QString());
            QCOMPARE(m_server->committed(), QStringList { u"edit-1"_s });
            const auto body = ordered_json::parse(m_server->tracks_update_body().toStdString());
            QCOMPARE(QString::fromStdString(body.value("track", "")), track);
            QVERIFY(m_server->requests().contains(
                u"PUT "_s + api(u"/edits/edit-1/tracks/"_s + QString::fromLatin1(QUrl::toPercentEncoding(track)))));
        } else {
            QVERIFY2(message.startsWith(error), qPrintable(message));
            QVERIFY(m_server->requests().filter(u"/upload/"_s).isEmpty());
        }
        QCOMPARE(m_server->open_edits(), QStringList());
        QCOMPARE(m_server->problems(), QStringList());
    }

    void upload_track_body_data()
    {
        QTest::addColumn<std::optional<ReleaseNotes>>("notes");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("log_line");
        QTest::addRow("no notes") << std::optional<ReleaseNotes>()
                                  << QByteArray(R"({"track": "internal", "releases": [{"status": "completed", )"
                                                R"("versionCodes": ["30"]}]})")
                                  << u"Release notes   : (yo'q)"_s;
        QTest::addRow("empty notes") << std::optional<ReleaseNotes>(ReleaseNotes {})
                                     << QByteArray(R"({"track": "internal", "releases": [{"status": "completed", )"
                                                   R"("versionCodes": ["30"]}]})")
                                     << u"Release notes   : (yo'q)"_s;
        QTest::addRow("two notes") << std::optional<ReleaseNotes>(
            ReleaseNotes { { u"ru-RU"_s, u"Tuzatishlar — yangi"_s }, { u"en-US"_s, u"Fixes"_s } })
                                   << QByteArray(R"({"track": "internal", "releases": [{"status": "completed", )"
                                                 R"("versionCodes": ["30"], "releaseNotes": [{"language": "ru-RU", )"
                                                 "\"text\": \"Tuzatishlar \xE2\x80\x94 yangi\"}, "
                                                 R"({"language": "en-US", "text": "Fixes"}]}]})")
                                   << u"Release notes   : ru-RU, en-US"_s;
    }

    void upload_track_body()
    {
        QFETCH(std::optional<ReleaseNotes>, notes);
        QFETCH(QByteArray, body);
        QFETCH(QString, log_line);
        m_server->set_version_code(30);
        run_upload(make_bundle(100), true, notes);
        QCOMPARE(m_server->tracks_update_body(), body);
        QVERIFY(m_log.contains(log_line));
    }

    void upload_refuses_version_code_not_above_live_data()
    {
        QTest::addColumn<bool>("dry_run");
        QTest::addRow("dry run") << true;
        QTest::addRow("real upload") << false;
    }

    void upload_refuses_version_code_not_above_live()
    {
        QFETCH(bool, dry_run);
        m_server->set_tracks(live_tracks());
        m_server->set_version_code(7);
        QCOMPARE(upload_error(make_bundle(100), dry_run),
            u"Yangi versionCode (7) jonli maksimumdan (7) katta emas. Play eski/teng versionCode'ni qabul "
            u"qilmaydi.\n\nYechim: versionCode'ni oshirib AAB'ni qayta quring.\nHech narsa nashr qilinmadi — "
            u"edit bekor qilinadi."_s);
        QCOMPARE(m_log.mid(6),
            (QStringList { u"Edit ochildi    : edit-1"_s, u"Jonli max vc    : 7"_s, u"AAB yuklanmoqda..."_s,
                u"Yuklandi        : versionCode=7"_s, u"Edit tozalandi  : edit-1 (nashr qilinmadi)."_s }));
        QCOMPARE(m_server->deleted(), QStringList { u"edit-1"_s });
        QVERIFY(m_server->committed().isEmpty());
        QVERIFY(m_server->tracks_update_body().isEmpty());
    }

    void upload_failure_deletes_edit_data()
    {
        QTest::addColumn<Step>("step");
        QTest::addColumn<FakePlayServer::Fault>("fault");
        QTest::addColumn<bool>("dry_run");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("edit_opened");

        auto chunk_fault = [](FakePlayServer::Fault fault, int chunk) {
            fault.index = chunk;
            return fault;
        };
        QTest::addRow("edit cannot be opened")
            << Step::Insert << FakePlayServer::google_error(401, u"Invalid Credentials"_s) << true
            << u"HTTP 401: Invalid Credentials\n\nKalit yaroqsiz yoki muddati o'tgan — Google Cloud'da yangi "
               u"service-account kaliti yarating."_s
            << false;
        QTest::addRow("tracks list fails") << Step::TracksList << FakePlayServer::google_error(500, u"Backend error"_s)
                                           << true << u"HTTP 500: Backend error"_s << true;
        QTest::addRow("upload refused for the wrong key")
            << Step::UploadStart
            << FakePlayServer::google_error(403, u"APK signed with the wrong key. Found: SHA1: AA, expected: BB"_s)
            << true << u"HTTP 403: APK signed with the wrong key. Found: SHA1: AA, expected: BB"_s + WRONG_KEY_TAIL
            << true;
        // Waited out while the bound lasts, the status queries too; then the last answer stands.
        QTest::addRow("every chunk answers html")
            << Step::UploadChunk << FakePlayServer::non_json(502) << true
            << u"HTTP 502: Play API so'rovi bajarilmadi: edits.bundles.upload — HTTP 502"_s << true;
        // Every time, the status queries after the lost chunks too.
        QTest::addRow("connection dropped on every chunk")
            << Step::UploadChunk << FakePlayServer::drop() << true
            << u"Kutilmagan xato: Play serveriga so'rov bajarilmadi (edits.bundles.upload): server ulanishni javob "
               u"bermasdan uzdi"_s
            << true;
        QTest::addRow("silence on every chunk")
            << Step::UploadChunk << FakePlayServer::silence() << true
            << u"Kutilmagan xato: Play serveridan 0.4 soniya davomida javob kelmadi (edits.bundles.upload) — so'rov "
               u"to'xtatildi. Yuklash 3 marta to'xtagan joyidan davom ettirildi, lekin aloqa yana uzildi"_s
            << true;
        QTest::addRow("slow answers to every chunk")
            << Step::UploadChunk << FakePlayServer::delay(1500) << true
            << u"Kutilmagan xato: Play serveridan 0.4 soniya davomida javob kelmadi (edits.bundles.upload)"_s << true;
        QTest::addRow("Range past the bundle")
            << Step::UploadChunk << chunk_fault(FakePlayServer::range(u"bytes=0-8388618"_s), 0) << true
            << u"Kutilmagan xato: Play yuklash javobidagi Range noto'g'ri: bytes=0-8388618"_s << true;
        QTest::addRow("Range at the 64-bit limit")
            << Step::UploadChunk << chunk_fault(FakePlayServer::range(u"bytes=0-9223372036854775807"_s), 0) << true
            << u"Kutilmagan xato: Play yuklash javobidagi Range noto'g'ri: bytes=0-9223372036854775807"_s << true;
        QTest::addRow("track update refused")
            << Step::TracksUpdate << FakePlayServer::google_error(400, u"Language code 'uz' is not supported"_s) << true
            << u"HTTP 400: Language code 'uz' is not supported\n\nPlay so'rovni rad etdi. Ko'p uchraydigan sabab: "
               u"qo'llab-quvvatlanmagan til kodi yoki noto'g'ri versionCode."_s
            << true;
        QTest::addRow("commit refused") << Step::Commit << FakePlayServer::google_error(400, u"Commit refused"_s)
                                        << false << u"HTTP 400: Commit refused"_s << true;
    }

    void upload_failure_deletes_edit()
    {
        QFETCH(Step, step);
        QFETCH(FakePlayServer::Fault, fault);
        QFETCH(bool, dry_run);
        QFETCH(QString, expected);
        QFETCH(bool, edit_opened);
        qputenv("FERROWICK_PLAY_IDLE_TIMEOUT_MS", "400");
        m_server->set_fault(step, fault);
        m_server->set_version_code(50);

        const QString message = upload_error(make_bundle(UPLOAD_CHUNK_SIZE + 10), dry_run);
        QVERIFY2(message.startsWith(expected), qPrintable(message));
        QVERIFY2(!leaks_secret(message), "the error carries a secret");
        QVERIFY(m_server->committed().isEmpty());
        if (edit_opened) {
            QCOMPARE(m_server->deleted(), QStringList { u"edit-1"_s });
            QCOMPARE(m_log.last(), u"Edit tozalandi  : edit-1 (nashr qilinmadi)."_s);
        } else {
            QVERIFY(m_server->deleted().isEmpty());
            // The header, and at most the lines of the client's own resends.
            for (const QString& line : m_log.mid(6))
                QVERIFY2(line.startsWith(u"Qayta urinish   : "_s), qPrintable(line));
        }
    }

    // A network that loses answers and a server that stops taking the token: what the user is
    // told (and the history keeps) must be what happened on Play, and no edit stays open.
    void upload_over_a_flaky_network_data()
    {
        QTest::addColumn<Faults>("faults");
        QTest::addColumn<Revocation>("revocation");
        QTest::addColumn<bool>("dry_run");
        QTest::addColumn<QString>("outcome"); // "ok", "refused" or "unknown"
        QTest::addColumn<QString>("message"); // how the result's or the error's text begins
        QTest::addColumn<QStringList>("log_lines"); // lines the log must hold
        QTest::addColumn<QStringList>("ranges"); // the Content-Range of every upload PUT
        QTest::addColumn<QStringList>("committed");
        QTest::addColumn<int>("tokens"); // access tokens the server issued

        const auto nth = [](FakePlayServer::Fault fault, int index) {
            fault.index = index;
            return fault;
        };
        const QString published
            = u"Nashr qilindi: versionCode 50 -> [internal].\n(Commit'ga aniq javob kelmadi; Play'dagi "
              u"track o'qib tasdiqlandi.)\nPlay Console'da"_s;
        const QString not_published = u"Nashr qilinmadi: edits.commit'ga aniq javob kelmadi, Play'dagi [internal] "
                                      u"track o'qib tekshirildi — vc 50 unda yo'q.\nCommit javobi: "_s;
        const QString unknown = u"Natija NOMA'LUM: edits.commit'ga aniq javob kelmadi, Play'dagi holatni tekshirib "
                                u"ham bo'lmadi.\nvc 50 [internal] track'ida nashr qilingan bo'lishi ham, qilinmagan "
                                u"bo'lishi ham mumkin — Play Console'da tekshiring: "_s
            + CONSOLE;
        const QString dry_ok = u"DRY-RUN muvaffaqiyatli: vc 50 yuklandi"_s;
        const QString stands = u"Tekshiruv       : vc 50 [internal] da turibdi (status=completed)"_s;
        const QString cleaned = u"Edit tozalandi  : edit-1 (nashr qilinmadi)."_s;
        const QString timed_out = u"Commit javobi   : aniq emas — Play serveridan 0.4 soniya davomida javob "
                                  u"kelmadi (edits.commit) — so'rov to'xtatildi."_s;
        const QString dropped = u"Play serveriga so'rov bajarilmadi (edits.commit): server ulanishni javob "
                                u"bermasdan uzdi"_s;
        const QString first = u"bytes 0-8388607/8388618"_s;
        const QString second = u"bytes 8388608-8388617/8388618"_s;
        const QString where = u"bytes */8388618"_s;

        // The commit is never sent again: the live track decides.
        QTest::addRow("commit applied, its answer lost")
            << Faults { { Step::Commit, nth(FakePlayServer::drop().applied(), 0) } } << Revocation() << false << u"ok"_s
            << published
            << QStringList { u"Commit javobi   : aniq emas — "_s + dropped
                       + u" (internet aloqasi yoki server tomonida uzilish)"_s,
                   stands, u"COMMIT OK: vc 50 -> [internal]"_s }
            << QStringList { first, second } << QStringList { u"edit-1"_s } << 1;
        QTest::addRow("commit applied, its answer too late")
            << Faults { { Step::Commit, FakePlayServer::delay(1500) } } << Revocation() << false << u"ok"_s << published
            << QStringList { timed_out, stands } << QStringList() << QStringList { u"edit-1"_s } << 1;
        QTest::addRow("commit lost on the way")
            << Faults { { Step::Commit, FakePlayServer::drop() } } << Revocation() << false << u"refused"_s
            << not_published + dropped
            << QStringList { u"Tekshiruv       : vc 50 [internal] da yo'q — nashr qilinmadi"_s, cleaned }
            << QStringList() << QStringList() << 1;
        QTest::addRow("commit silent") << Faults { { Step::Commit, FakePlayServer::silence() } } << Revocation()
                                       << false << u"refused"_s << not_published + u"Play serveridan 0.4 soniya"_s
                                       << QStringList { timed_out, cleaned } << QStringList() << QStringList() << 1;
        const QString internal = u"Internal error encountered."_s;
        QTest::addRow("commit applied, answered 500")
            << Faults { { Step::Commit, FakePlayServer::google_error(500, internal).applied() } } << Revocation()
            << false << u"ok"_s << published
            << QStringList { u"Commit javobi   : aniq emas — HTTP 500: Internal error encountered."_s, stands }
            << QStringList() << QStringList { u"edit-1"_s } << 1;
        QTest::addRow("commit not applied, answered 503")
            << Faults { { Step::Commit, FakePlayServer::google_error(503, u"Backend unavailable"_s) } } << Revocation()
            << false << u"refused"_s << not_published + u"HTTP 503: Backend unavailable"_s
            << QStringList { u"Tekshiruv       : vc 50 [internal] da yo'q — nashr qilinmadi"_s, cleaned }
            << QStringList() << QStringList() << 1;
        // The reading after an unclear commit waits out a bad minute of its own.
        QTest::addRow("commit applied, its answer lost, the check waits")
            << Faults { { Step::Commit, nth(FakePlayServer::drop().applied(), 0) },
                   { Step::Insert, nth(FakePlayServer::google_error(503, u"Backend unavailable"_s), 1) } }
            << Revocation() << false << u"ok"_s << published << QStringList { stands } << QStringList()
            << QStringList { u"edit-1"_s } << 1;
        QTest::addRow("commit applied, its answer lost, the check fails")
            << Faults { { Step::Commit, nth(FakePlayServer::drop().applied(), 0) },
                   { Step::Insert, FakePlayServer::google_error(503, u"Backend unavailable"_s).lasting_from(1) } }
            << Revocation() << false << u"unknown"_s << unknown
            << QStringList { u"Tekshiruv       : bajarilmadi — HTTP 503: Backend unavailable"_s } << QStringList()
            << QStringList { u"edit-1"_s } << 1;
        QTest::addRow("commit lost, the check fails")
            << Faults { { Step::Commit, FakePlayServer::drop() },
                   { Step::TracksList, FakePlayServer::google_error(500, u"Backend error"_s).lasting_from(1) } }
            << Revocation() << false << u"unknown"_s << unknown << QStringList() << QStringList() << QStringList() << 1;

        QTest::addRow("chunk stored, its answer lost")
            << Faults { { Step::UploadChunk, nth(FakePlayServer::drop().applied(), 0) } } << Revocation() << true
            << u"ok"_s << dry_ok << QStringList { cleaned } << QStringList { first, where, second } << QStringList()
            << 1;
        QTest::addRow("last chunk stored, its answer lost")
            << Faults { { Step::UploadChunk, nth(FakePlayServer::drop().applied(), 1) } } << Revocation() << true
            << u"ok"_s << dry_ok << QStringList() << QStringList { first, second, where } << QStringList() << 1;
        QTest::addRow("chunk stored, a copy of it refused")
            << Faults { { Step::UploadChunk,
                   nth(FakePlayServer::google_error(400, u"Invalid Content-Range"_s).applied(), 0) } }
            << Revocation() << true << u"ok"_s << dry_ok << QStringList() << QStringList { first, where, second }
            << QStringList() << 1;
        // The session shows nothing of it: the refusal was about the bundle itself.
        QTest::addRow("chunk refused for what it is")
            << Faults { { Step::UploadChunk,
                   nth(FakePlayServer::google_error(400, u"Version code 50 has already been used."_s), 1) } }
            << Revocation() << true << u"refused"_s
            << u"HTTP 400: Version code 50 has already been used.\n\nPlay versionCode 50'ni allaqachon ko'rgan"_s
            << QStringList { cleaned } << QStringList { first, second, where } << QStringList() << 1;
        QTest::addRow("chunk lost on the way")
            << Faults { { Step::UploadChunk, nth(FakePlayServer::silence(), 0) } } << Revocation() << true << u"ok"_s
            << dry_ok << QStringList() << QStringList { first, where, first, second } << QStringList() << 1;
        QTest::addRow("chunk stored, its answer too late")
            << Faults { { Step::UploadChunk, nth(FakePlayServer::delay(1500), 0) } } << Revocation() << true << u"ok"_s
            << dry_ok << QStringList() << QStringList { first, where, second } << QStringList() << 1;

        // Three resumes at one offset are always there; only a fourth loss ends the upload.
        QTest::addRow("chunk lost three times at one offset")
            << Faults { { Step::UploadChunk, nth(FakePlayServer::drop(), 0) },
                   { Step::UploadChunk, nth(FakePlayServer::drop(), 2) },
                   { Step::UploadChunk, nth(FakePlayServer::drop(), 4) } }
            << Revocation() << true << u"ok"_s << dry_ok << QStringList { cleaned }
            << QStringList { first, where, first, where, first, where, first, second } << QStringList() << 1;
        QTest::addRow("chunk lost four times at one offset")
            << Faults { { Step::UploadChunk, nth(FakePlayServer::drop(), 0) },
                   { Step::UploadChunk, nth(FakePlayServer::drop(), 2) },
                   { Step::UploadChunk, nth(FakePlayServer::drop(), 4) },
                   { Step::UploadChunk, nth(FakePlayServer::drop(), 6) } }
            << Revocation() << true << u"refused"_s
            << u"Kutilmagan xato: Play serveriga so'rov bajarilmadi (edits.bundles.upload): server ulanishni javob "
               u"bermasdan uzdi (internet aloqasi yoki server tomonida uzilish) Yuklash 3 marta to'xtagan joyidan "
               u"davom ettirildi, lekin aloqa yana uzildi"_s
            << QStringList { cleaned } << QStringList { first, where, first, where, first, where, first }
            << QStringList() << 1;

        QTest::addRow("token revoked between two chunks")
            << Faults() << Revocation(std::pair(Step::UploadChunk, 0)) << true << u"ok"_s << dry_ok
            << QStringList { cleaned } << QStringList { first, second, second } << QStringList() << 2;
        QTest::addRow("token revoked before the clean-up")
            << Faults() << Revocation(std::pair(Step::TracksUpdate, 0)) << true << u"ok"_s << dry_ok
            << QStringList { cleaned } << QStringList() << QStringList() << 2;
        QTest::addRow("token revoked before the commit")
            << Faults() << Revocation(std::pair(Step::TracksUpdate, 0)) << false << u"ok"_s
            << u"Nashr qilindi: versionCode 50 -> [internal].\nPlay Console'da"_s << QStringList() << QStringList()
            << QStringList { u"edit-1"_s } << 2;
        // Only then is the key to blame; the clean-up still gets through.
        QTest::addRow("the new token refused too")
            << Faults { { Step::UploadChunk,
                   nth(FakePlayServer::google_error(401, u"Request had invalid authentication credentials."_s), -1) } }
            << Revocation() << true << u"refused"_s
            << u"HTTP 401: Request had invalid authentication credentials.\n\nKalit yaroqsiz yoki muddati o'tgan"_s
            << QStringList { cleaned } << QStringList { first, first } << QStringList() << 2;
    }

    void upload_over_a_flaky_network()
    {
        QFETCH(Faults, faults);
        QFETCH(Revocation, revocation);
        QFETCH(bool, dry_run);
        QFETCH(QString, outcome);
        QFETCH(QString, message);
        QFETCH(QStringList, log_lines);
        QFETCH(QStringList, ranges);
        QFETCH(QStringList, committed);
        QFETCH(int, tokens);
        // A short time limit only where a silence or a late answer is the point: elsewhere a busy
        // machine must not make its own time-outs.
        bool waits = false;
        for (const auto& [step, fault] : faults) {
            m_server->set_fault(step, fault);
            using Kind = FakePlayServer::Fault::Kind;
            waits = waits || fault.kind == Kind::Silence || fault.kind == Kind::Delay;
        }
        qputenv("FERROWICK_PLAY_IDLE_TIMEOUT_MS", waits ? "400" : "20000");
        if (revocation)
            m_server->revoke_tokens_after(revocation->first, revocation->second);
        m_server->set_version_code(50);
        const QString aab = make_bundle(UPLOAD_CHUNK_SIZE + 10);

        QString got = u"ok"_s;
        QString text;
        try {
            const PublishResult result = run_upload(aab, dry_run, std::nullopt, u"5550001"_s);
            text = result.message;
            QVERIFY(result.ok);
            QCOMPARE(result.dry_run, dry_run);
            QCOMPARE(result.console_url, dry_run ? QString() : CONSOLE);
            QCOMPARE(m_server->received_sha256(), sha256_of(aab));
        } catch (const PublishOutcomeUnknown& error) {
            got = u"unknown"_s;
            text = error.message();
            QCOMPARE(error.console_url(), CONSOLE);
        } catch (const PublishError& error) {
            got = u"refused"_s;
            text = error.message();
        }
        QCOMPARE(got, outcome);
        QVERIFY2(text.startsWith(message), qPrintable(text));
        QVERIFY2(!leaks_secret(text), "the outcome carries a secret");
        for (const QString& line : std::as_const(log_lines))
            QVERIFY2(m_log.contains(line), qPrintable(line + u"\n---\n"_s + m_log.join(u'\n')));
        if (!ranges.isEmpty())
            QCOMPARE(m_server->content_ranges(), ranges);
        QCOMPARE(m_server->committed(), committed);
        // Whatever became of its answer, a commit goes out once; only a refused token's is sent again.
        QVERIFY(m_server->requests().filter(u":commit"_s).size() <= tokens);
        QCOMPARE(m_server->open_edits(), QStringList());
        QCOMPARE(m_server->issued_tokens().size(), tokens);
        QCOMPARE(m_server->problems(), QStringList());
    }

    // Play's bad minutes: every request that may go again waits them out (Retry-After
    // honoured) with one line each, and the upload goes through.
    void transient_errors_are_waited_out_data()
    {
        QTest::addColumn<Step>("step");
        QTest::addColumn<FakePlayServer::Fault>("fault");
        QTest::addColumn<QString>("retry"); // how each "Qayta urinish" line begins
        QTest::addColumn<int>("retries");
        QTest::addColumn<QString>("wait"); // a wait that must be logged; empty: any
        const QString label = u"Qayta urinish   : "_s;
        const QString busy = u" — HTTP 503: The service is currently unavailable."_s;
        QTest::addRow("token") << Step::Token << FakePlayServer::busy(503, 2) << label + u"OAuth token — HTTP 503"_s
                               << 2 << QString();
        QTest::addRow("edits.insert") << Step::Insert << FakePlayServer::busy(503, 2)
                                      << label + u"edits.insert"_s + busy << 2 << QString();
        QTest::addRow("tracks.list, 429 with Retry-After")
            << Step::TracksList << FakePlayServer::busy(429, 3, "20") << label + u"edits.tracks.list — HTTP 429"_s << 3
            << u" — 0.02 soniya kutib, qayta yuboriladi."_s;
        QTest::addRow("upload start") << Step::UploadStart << FakePlayServer::busy(502, 2)
                                      << label + u"edits.bundles.upload — HTTP 502"_s << 2 << QString();
        // The chunk's fate is asked of the session, which answers 503 once more itself.
        QTest::addRow("chunk and its status query") << Step::UploadChunk << FakePlayServer::busy(503, 2)
                                                    << label + u"edits.bundles.upload"_s + busy << 2 << QString();
        QTest::addRow("tracks.update") << Step::TracksUpdate << FakePlayServer::busy(504, 2)
                                       << label + u"edits.tracks.update — HTTP 504"_s << 2 << QString();
        QTest::addRow("validate") << Step::Validate << FakePlayServer::busy(500, 2)
                                  << label + u"edits.validate — HTTP 500"_s << 2 << QString();
        QTest::addRow("delete") << Step::Delete << FakePlayServer::busy(503, 2) << label + u"edits.delete"_s + busy << 2
                                << QString();
    }

    void transient_errors_are_waited_out()
    {
        QFETCH(Step, step);
        QFETCH(FakePlayServer::Fault, fault);
        QFETCH(QString, retry);
        QFETCH(int, retries);
        QFETCH(QString, wait);
        m_server->set_fault(step, fault);
        m_server->set_version_code(8);
        const QString aab = make_bundle(UPLOAD_CHUNK_SIZE + 10);
        const PublishResult result = run_upload(aab, true);
        QVERIFY(result.ok && result.dry_run);
        QCOMPARE(m_server->received_sha256(), sha256_of(aab));
        const QStringList lines = m_log.filter(u"Qayta urinish"_s);
        QCOMPARE(lines.size(), retries);
        for (const QString& line : lines) {
            QVERIFY2(line.startsWith(retry), qPrintable(line));
            QVERIFY2(wait.isEmpty() || line.endsWith(wait), qPrintable(line));
        }
        QCOMPARE(m_log.last(), u"Edit tozalandi  : edit-1 (nashr qilinmadi)."_s);
        QCOMPARE(m_server->open_edits(), QStringList());
        QCOMPARE(m_server->problems(), QStringList());
    }

    // Beyond the bound the request gives up with Play's own answer; the bound is the user's.
    void transient_errors_beyond_the_bound()
    {
        qputenv("FERROWICK_PLAY_RETRY_SECONDS", "1");
        const auto restore = qScopeGuard([] { qunsetenv("FERROWICK_PLAY_RETRY_SECONDS"); });
        m_server->set_fault(Step::Insert, FakePlayServer::busy(503, 1000));
        const QString message = upload_error(make_bundle(100), true);
        QVERIFY2(message.startsWith(u"HTTP 503: The service is currently unavailable."_s), qPrintable(message));
        QCOMPARE(m_log.filter(u"Qayta urinish"_s).size(), 1);
        QCOMPARE(m_server->requests().filter(u"/edits"_s).size(), 2);
    }

    // What a proxy refuses is said as the proxy's doing, once, and nothing reaches Play.
    void proxy_refusals_data()
    {
        QTest::addColumn<QString>("mode"); // "407", "403", "silent", "closed"
        QTest::addColumn<QString>("error");
        QTest::addRow("407") << u"407"_s
                             << u"Proksi server so'rovni o'tkazmadi (OAuth token): HTTP 407 — proksi foydalanuvchi "
                                u"nomi yoki paroli yo'q yoki noto'g'ri."_s;
        QTest::addRow("403") << u"403"_s
                             << u"Proksi server Play'ga ulanishga ruxsat bermadi (OAuth token): HTTP 403."_s;
        QTest::addRow("silent") << u"silent"_s
                                << u"Proksi server 0.4 soniya davomida javob bermadi (OAuth token) — so'rov "
                                   u"to'xtatildi."_s;
        QTest::addRow("refusing the connection")
            << u"closed"_s << u"Proksi server ulanishni rad etdi (OAuth token): "_s;
    }

    void proxy_refusals()
    {
        QFETCH(QString, mode);
        QFETCH(QString, error);
        ConnectProxy proxy;
        QVERIFY(proxy.start());
        QString address = proxy.address();
        if (mode == u"407"_s || mode == u"403"_s)
            proxy.refuse_with(mode.toInt());
        else if (mode == u"silent"_s)
            proxy.keep_silent();
        else
            address = u"http://127.0.0.1:%1"_s.arg(free_port());
        m_server = std::make_unique<FakePlayServer>(*m_key);
        QVERIFY(m_server->start(true, u"play.ferrowick.test"_s));
        qputenv("FERROWICK_PLAY_API_ROOT", m_server->root().toUtf8());
        qputenv("FERROWICK_PLAY_IDLE_TIMEOUT_MS", "400");
        const QByteArray saved = qgetenv("https_proxy");
        qputenv("https_proxy", address.toUtf8());
        const auto restore = qScopeGuard([&] {
            if (saved.isEmpty())
                qunsetenv("https_proxy");
            else
                qputenv("https_proxy", saved);
        });
        const QString message = upload_error(make_bundle(100), false);
        QVERIFY2(
            message.startsWith(error) && message.endsWith(u"Play'ga hech narsa yuborilmadi."_s), qPrintable(message));
        QVERIFY(m_server->requests().isEmpty());
        QVERIFY(m_log.filter(u"Qayta urinish"_s).isEmpty());
    }

    void upload_answer_framing_data()
    {
        QTest::addColumn<FakePlayServer::Framing>("framing");
        QTest::addRow("chunked") << FakePlayServer::Framing::Chunked;
        QTest::addRow("ended by closing") << FakePlayServer::Framing::Close;
        QTest::addRow("after 100 Continue") << FakePlayServer::Framing::Interim;
    }

    void upload_answer_framing()
    {
        // Every way HTTP/1.1 may frame an answer, on the chunks' connection, whose answers the client reads itself.
        QFETCH(FakePlayServer::Framing, framing);
        m_server->set_framing(framing);
        m_server->set_version_code(21);
        const QString aab = make_bundle(UPLOAD_CHUNK_SIZE + 10);
        const PublishResult result = run_upload(aab, false);
        QVERIFY(result.ok);
        QCOMPARE(result.version_code, qint64(21));
        QCOMPARE(m_progress, (QList<int> { 99, 100 }));
        QCOMPARE(m_server->received_sha256(), sha256_of(aab));
        QCOMPARE(m_server->committed(), QStringList { u"edit-1"_s });
        QCOMPARE(m_server->problems(), QStringList());
    }

    void upload_over_tls_data()
    {
        QTest::addColumn<bool>("untrusted_session");
        QTest::addColumn<QString>("error");
        QTest::addRow("every step over https") << false << QString();
        // The chunks' own connection checks certificates as the API calls do.
        QTest::addRow("session on a host with an untrusted certificate")
            << true
            << u"Kutilmagan xato: Play serveriga so'rov bajarilmadi (edits.bundles.upload): xavfsiz (TLS) ulanish "
               u"o'rnatilmadi: "_s;
    }

    void upload_over_tls()
    {
        QFETCH(bool, untrusted_session);
        QFETCH(QString, error);
        m_server = std::make_unique<FakePlayServer>(*m_key);
        QVERIFY(m_server->start(true));
        FakePlayServer stranger(*m_key);
        QVERIFY(stranger.start(true));
        if (untrusted_session)
            m_server->set_session_origin(stranger.root().toLatin1());
        qputenv("FERROWICK_PLAY_API_ROOT", m_server->root().toUtf8());
        const QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
        QSslConfiguration trusting = saved;
        trusting.addCaCertificate(m_server->certificate());
        QSslConfiguration::setDefaultConfiguration(trusting);
        const auto restore = qScopeGuard([&] { QSslConfiguration::setDefaultConfiguration(saved); });
        m_server->set_version_code(9);
        const QString aab = make_bundle(UPLOAD_CHUNK_SIZE + 10);

        if (error.isEmpty()) {
            const PublishResult result = run_upload(aab, false);
            QVERIFY(result.ok);
            QCOMPARE(m_server->received_sha256(), sha256_of(aab));
            QCOMPARE(m_server->committed(), QStringList { u"edit-1"_s });
            QCOMPARE(m_server->authorised_puts(), 2);
        } else {
            const QString message = upload_error(aab, false);
            QVERIFY2(message.startsWith(error), qPrintable(message));
            // An untrusted certificate is the same at every try: said at once, never retried.
            QCOMPARE(m_log.filter(u"Qayta urinish"_s), QStringList());
            QVERIFY(stranger.requests().isEmpty());
            QCOMPARE(m_server->deleted(), QStringList { u"edit-1"_s });
        }
        QCOMPARE(m_server->problems(), QStringList());
    }

    void upload_with_rejected_token_opens_nothing()
    {
        const QString key = m_server->key_json(*m_stranger_key);
        try {
            upload(key, { .package = PACKAGE, .aab_path = make_bundle(100), .track = u"internal"_s });
            QFAIL("no error");
        } catch (const PublishError& error) {
            QVERIFY2(error.message().startsWith(u"Google service account kalitini rad etdi (invalid_grant)"_s),
                qPrintable(error.message()));
            QVERIFY(error.message().endsWith(
                u"\n\nGoogle javobi: Google OAuth tokeni olinmadi (HTTP 400): invalid_grant: Invalid JWT Signature."_s));
        }
        QCOMPARE(m_server->requests(), QStringList { u"POST /token"_s });
        QVERIFY(m_server->issued_tokens().isEmpty());
    }

    void token_refusals_data()
    {
        QTest::addColumn<QByteArray>("answer"); // the token endpoint's whole answer
        QTest::addColumn<QString>("message"); // how the text begins
        QTest::addColumn<QString>("raw"); // how it ends
        const auto refusal = [](int status, const QByteArray& body) -> QByteArray {
            return "HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: application/json\r\nContent-Length: "
                + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        };
        QTest::addRow("key deleted or clock wrong")
            << refusal(400, R"({"error":"invalid_grant","error_description":"Invalid JWT Signature."})")
            << u"Google service account kalitini rad etdi (invalid_grant): bu kalit Google Cloud'da o'chirilgan yoki "
               u"o'chirib qo'yilgan, yoki shu kompyuterning soati noto'g'ri.\nYechim: kompyuter soati"_s
            << u"\n\nGoogle javobi: Google OAuth tokeni olinmadi (HTTP 400): invalid_grant: Invalid JWT Signature."_s;
        QTest::addRow("account unknown")
            << refusal(401, R"({"error":"invalid_client","error_description":"The OAuth client was not found."})")
            << u"Google bu service account'ni tanimadi (invalid_client)"_s
            << u"\n\nGoogle javobi: Google OAuth tokeni olinmadi (HTTP 401): invalid_client: The OAuth client was not "
               u"found."_s;
        QTest::addRow("account disabled")
            << refusal(400, R"({"error":"unauthorized_client","error_description":"Client is unauthorized."})")
            << u"Google bu service account'ga token bermadi (unauthorized_client)"_s
            << u"\n\nGoogle javobi: Google OAuth tokeni olinmadi (HTTP 400): unauthorized_client: Client is "
               u"unauthorized."_s;
        // Nothing a user can do about it: the raw text, as an unexpected error.
        QTest::addRow("other refusal") << refusal(400, R"({"error":"invalid_scope"})")
                                       << u"Kutilmagan xato: Google OAuth tokeni olinmadi (HTTP 400): invalid_scope"_s
                                       << u"invalid_scope"_s;
    }

    void token_refusals()
    {
        // The upload and the access check tell the same, and open nothing.
        QFETCH(QByteArray, answer);
        QFETCH(QString, message);
        QFETCH(QString, raw);
        HostileServer endpoint;
        QVERIFY(endpoint.start());
        endpoint.set_answers({ { answer } });
        auto key = ordered_json::parse(m_server->key_json(*m_key).toStdString());
        key["token_uri"] = QString(endpoint.root() + u"/token"_s).toStdString();
        const QString key_text = QString::fromStdString(key.dump());

        const QString upload_text = [&] {
            try {
                upload(key_text, { .package = PACKAGE, .aab_path = make_bundle(100), .track = u"internal"_s });
            } catch (const PublishError& error) {
                return error.message();
            }
            return u"(no error)"_s;
        }();
        QVERIFY2(upload_text.startsWith(message) && upload_text.endsWith(raw), qPrintable(upload_text));
        if (!message.startsWith(u"Kutilmagan"_s)) {
            try {
                verify(key_text, PACKAGE);
                QFAIL("no error");
            } catch (const PublishError& error) {
                QCOMPARE(error.message(), upload_text);
            }
        }
        QVERIFY(!endpoint.requests().isEmpty());
        for (const QString& request : endpoint.requests())
            QCOMPARE(request, u"POST /token"_s);
        QVERIFY(m_server->requests().isEmpty());
    }

    void upload_with_odd_token_lifetime_data()
    {
        QTest::addColumn<QByteArray>("expires_in");
        QTest::addRow("largest integer") << QByteArray::number(std::numeric_limits<qint64>::max());
        QTest::addRow("beyond 64 bits") << QByteArray::number(std::numeric_limits<quint64>::max());
        QTest::addRow("huge real") << QByteArray("1e300");
        QTest::addRow("negative") << QByteArray("-5");
    }

    void upload_with_odd_token_lifetime()
    {
        // Whatever the token endpoint claims, the client renews in time and computes no overflow.
        QFETCH(QByteArray, expires_in);
        m_server->set_token_lifetime(ordered_json::parse(expires_in.toStdString()));
        m_server->set_version_code(2);
        QVERIFY(run_upload(make_bundle(UPLOAD_CHUNK_SIZE + 1), true).ok);
        QCOMPARE(m_server->problems(), QStringList());
    }

    void upload_waits_longer_for_the_last_answer()
    {
        // Play may think about a whole bundle for minutes; only the last chunk gets that time.
        qputenv("FERROWICK_PLAY_IDLE_TIMEOUT_MS", "400");
        qputenv("FERROWICK_PLAY_FINAL_TIMEOUT_MS", "10000");
        FakePlayServer::Fault slow = FakePlayServer::delay(1500);
        slow.index = 1;
        m_server->set_fault(Step::UploadChunk, slow);
        m_server->set_version_code(3);
        QVERIFY(run_upload(make_bundle(UPLOAD_CHUNK_SIZE + 10), true).ok);
        QCOMPARE(m_server->received_size(), UPLOAD_CHUNK_SIZE + 10);
    }

    void upload_session_address_data()
    {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<int>("authorised_puts");
        QTest::addColumn<QString>("error");
        QTest::addRow("same origin gets the token") << QString() << 2 << QString();
        // The session address is its own credential: the token stays with the API's host.
        QTest::addRow("other loopback origin gets no token") << u"http://localhost:{port}"_s << 0 << QString();
        QTest::addRow("plain http elsewhere is refused")
            << u"http://uploads.example.com"_s << 0
            << u"Kutilmagan xato: Play yuklash sessiyasi manzili yaroqsiz (https emas)"_s;
    }

    void upload_session_address()
    {
        QFETCH(QString, origin);
        QFETCH(int, authorised_puts);
        QFETCH(QString, error);
        m_server->set_session_origin(origin.replace(u"{port}"_s, QString::number(m_server->port())).toLatin1());
        m_server->set_version_code(5);
        const QString aab = make_bundle(UPLOAD_CHUNK_SIZE + 1);
        if (error.isEmpty()) {
            QVERIFY(run_upload(aab, true).ok);
            QCOMPARE(m_server->received_sha256(), sha256_of(aab));
        } else {
            QCOMPARE(upload_error(aab, true), error);
            QVERIFY(m_server->content_ranges().isEmpty());
            QCOMPARE(m_server->deleted(), QStringList { u"edit-1"_s });
        }
        QCOMPARE(m_server->authorised_puts(), authorised_puts);
        QCOMPARE(m_server->problems(), QStringList());
    }

    void upload_on_a_worker_thread()
    {
        // As the publish worker calls it: its own thread, no event loop running there yet.
        const QString aab = make_bundle(UPLOAD_CHUNK_SIZE + 1);
        const QString key = m_server->key_json(*m_key);
        m_server->set_version_code(4);
        QThread* caller = QThread::currentThread();
        std::optional<PublishResult> result;
        bool callbacks_on_worker = true;
        std::unique_ptr<QThread> worker(QThread::create([&] {
            const auto on_thread
                = [&] { callbacks_on_worker = callbacks_on_worker && QThread::currentThread() != caller; };
            try {
                result = upload(key,
                    { .package = PACKAGE,
                        .aab_path = aab,
                        .track = u"beta"_s,
                        .on_log = [&](const QString&) { on_thread(); },
                        .on_progress = [&](int) { on_thread(); } });
            } catch (const std::exception&) { }
        }));
        worker->start();
        QVERIFY(worker->wait(60000));
        QVERIFY(result && result->ok);
        QVERIFY(callbacks_on_worker);
        QCOMPARE(m_server->deleted(), QStringList { u"edit-1"_s });
    }

    // What no sound server sends, from a raw socket in place of Play: each answer is refused with
    // a clear text, nothing of it is used, and the client stops reading where its limits are.
    void hostile_answers_data()
    {
        QTest::addColumn<QList<HostileServer::Answer>>("answers"); // to the requests in order; "{root}" replaced
        QTest::addColumn<qint64>("size"); // of the bundle
        QTest::addColumn<QString>("detail"); // what the text must say
        QTest::addColumn<qint64>("taken"); // at most this many bytes were read of the answer

        const QByteArray forged = R"({"id":"edit-forged"})"; // 20 bytes
        const auto raw = [](const QByteArray& bytes) { return QList<HostileServer::Answer> { { bytes } }; };
        const auto with_length = [](const QByteArray& head, const QByteArray& body) {
            return HostileServer::Answer { head + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n"
                + body };
        };
        const qint64 small = 100;
        const qint64 buffers = 16 * MIB; // what the sockets' buffers may hold on the way
        const QString bad = u"server yaroqsiz HTTP javob qaytardi — "_s;

        QTest::addRow("64 MiB of headers")
            << QList<HostileServer::Answer> { { "HTTP/1.1 200 OK\r\n", "X-Pad: " + QByteArray(1000, 'a') + "\r\n",
                   64 * MIB, "Content-Length: 20\r\n\r\n" + forged } }
            << small << bad + u"javob sarlavhalari 64 KiB chegarasidan katta"_s << buffers;
        QTest::addRow("Content-Length of 2^40")
            << QList<HostileServer::Answer> { { "HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\n\r\n" + forged,
                   QByteArray(64 * 1024, ' '), 64 * MIB } }
            << small << bad + u"javob hajmi 16 MiB chegarasidan katta"_s << buffers;
        QTest::addRow("chunk size 7fffffffffffffff")
            << QList<HostileServer::Answer> { { "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                                "7fffffffffffffff\r\n"
                       + forged,
                   QByteArray(64 * 1024, ' '), 256 * MIB } }
            << small << bad + u"javob hajmi 16 MiB chegarasidan katta"_s << 16 * MIB + buffers;
        QTest::addRow("one header line at a time, for ever")
            << QList<HostileServer::Answer> { { "HTTP/1.1 200 OK\r\n" + QByteArray("X-Slow: 1\r\n").repeated(60)
                       + "Content-Length: 20\r\n\r\n" + forged,
                   {}, 0, {}, 100 } }
            << small << u"Play serveri so'rovni 2 soniyada tugatmadi (edits.insert) — so'rov to'xtatildi."_s << MIB;
        QTest::addRow("two Content-Length values")
            << raw("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 20\r\n\r\n" + forged) << small
            << bad + u"javobda ikki xil Content-Length"_s << MIB;
        QTest::addRow("Content-Length +20") << raw("HTTP/1.1 200 OK\r\nContent-Length: +20\r\n\r\n" + forged) << small
                                            << bad + u"Content-Length yaroqsiz: '+20'"_s << MIB;
        QTest::addRow("chunk size 0x14") << raw(
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0x14\r\n" + forged + "\r\n0\r\n\r\n")
                                         << small << bad + u"bo'lak o'lchami yaroqsiz: '0x14'"_s << MIB;
        QTest::addRow("chunk size 14zz") << raw(
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n14zz\r\n" + forged + "\r\n0\r\n\r\n")
                                         << small << bad + u"bo'lak o'lchami yaroqsiz: '14zz'"_s << MIB;
        QTest::addRow("HTTP/1.0 with chunked")
            << raw("HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n14\r\n" + forged + "\r\n0\r\n\r\n") << small
            << bad + u"HTTP/1.0 javobida Transfer-Encoding"_s << MIB;
        QTest::addRow("bare CR inside a header line")
            << QList<HostileServer::Answer> { with_length("HTTP/1.1 200 OK\r\nLocation: https://a/\rb\r\n", forged) }
            << small << bad + u"sarlavha qatorida yolg'iz CR"_s << MIB;
        QTest::addRow("Content-Length with a CR before its CRLF")
            << raw("HTTP/1.1 200 OK\r\nContent-Length: 20\r\r\n\r\n" + forged) << small
            << bad + u"sarlavha qatorida yolg'iz CR"_s << MIB;
        QTest::addRow("form feed after chunked")
            << raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\f\r\n\r\n14\r\n" + forged + "\r\n0\r\n\r\n") << small
            << bad + u"Transfer-Encoding qo'llab-quvvatlanmaydi"_s << MIB;
        QTest::addRow("vertical tab after a Content-Length")
            << raw("HTTP/1.1 200 OK\r\nContent-Length: 20\v\r\n\r\n" + forged) << small
            << bad + u"Content-Length yaroqsiz"_s << MIB;
        QTest::addRow("chunk data without its CRLF")
            << raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n" + forged + "\r\n0\r\n\r\n") << small
            << bad + u"bo'lak ma'lumotidan keyin CRLF yo'q"_s << MIB;
        QTest::addRow("Transfer-Encoding chunked, gzip")
            << raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n\r\n14\r\n" + forged + "\r\n0\r\n\r\n")
            << small << bad + u"Transfer-Encoding qo'llab-quvvatlanmaydi: 'chunked, gzip'"_s << MIB;
        QTest::addRow("folded header line") << QList<HostileServer::Answer> { with_length(
            "HTTP/1.1 200 OK\r\nX-Note: a\r\n Range: bytes=0-5\r\n", forged) }
                                            << small << bad + u"sarlavha qatori bo'lingan (obs-fold)"_s << MIB;
        // libcurl refuses a folded first line itself, before the header callback sees it; on a
        // handle that made a transfer before, it then read freed memory.
        QTest::addRow("folded first header line after a transfer")
            << QList<HostileServer::Answer> { with_length("HTTP/1.1 200 OK\r\n", R"({"id":"edit-7"})"),
                   with_length("HTTP/1.1 200 OK\r\n X: y\r\n", "{}") }
            << small << u"(edits.tracks.list): server yaroqsiz HTTP javob qaytardi"_s << MIB;
        QTest::addRow("header line without a colon")
            << QList<HostileServer::Answer> { with_length("HTTP/1.1 200 OK\r\nbogus line\r\n", forged) } << small
            << u"server yaroqsiz HTTP javob qaytardi"_s << MIB;
        QTest::addRow("status line +200") << QList<HostileServer::Answer> { with_length("+200 OK\r\n", forged) }
                                          << small << u"server yaroqsiz HTTP javob qaytardi"_s << MIB;
        QTest::addRow("status line HTTP/1.7")
            << QList<HostileServer::Answer> { with_length("HTTP/1.7 200 OK\r\n", forged) } << small
            << u"server yaroqsiz HTTP javob qaytardi"_s << MIB;
        QTest::addRow("no HTTP at all") << raw(forged) << small << u"server yaroqsiz HTTP javob qaytardi"_s << MIB;

        // A session whose Range goes back and forth (each answer moves on from where the chunk
        // began, so none is a stall) gets the bundle once, and once more per resume, in bytes.
        // The stand-in closes after every answer and says so: no chunk meets a closed connection.
        const auto moved = [](qint64 last) {
            return HostileServer::Answer { "HTTP/1.1 308 Resume Incomplete\r\nRange: bytes=0-"
                + QByteArray::number(last) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n" };
        };
        QList<HostileServer::Answer> circling { with_length("HTTP/1.1 200 OK\r\n", R"({"id":"edit-7"})"),
            with_length("HTTP/1.1 200 OK\r\n", "{}"),
            { "HTTP/1.1 200 OK\r\nLocation: {root}/upload/session?upload_id=s1\r\nContent-Length: 0\r\n\r\n" },
            moved(UPLOAD_CHUNK_SIZE - 1) };
        for (int i = 0; i < 8; ++i)
            circling << moved(UPLOAD_CHUNK_SIZE / 2 - 1) << moved(UPLOAD_CHUNK_SIZE - 1);
        circling << HostileServer::Answer { "HTTP/1.1 204 No Content\r\n\r\n" };
        QTest::addRow("Range back and forth")
            << circling << UPLOAD_CHUNK_SIZE + 10
            << u"Play yuklash sessiyasi aylanib qoldi: 2 bo'lakli AAB (8.0 MB) uchun 28.0 MB yuborildi"_s << MIB;
    }

    void hostile_answers()
    {
        QFETCH(QList<HostileServer::Answer>, answers);
        QFETCH(qint64, size);
        QFETCH(QString, detail);
        QFETCH(qint64, taken);
        HostileServer hostile;
        QVERIFY(hostile.start());
        for (auto& answer : answers)
            answer.head.replace("{root}", hostile.root().toLatin1());
        hostile.set_answers(answers);
        qputenv("FERROWICK_PLAY_API_ROOT", hostile.root().toUtf8());
        qputenv("FERROWICK_PLAY_IDLE_TIMEOUT_MS", "400");

        QElapsedTimer clock;
        clock.start();
        const QString message = upload_error(make_bundle(size), true);
        QVERIFY2(message.startsWith(u"Kutilmagan xato: "_s) && message.contains(detail), qPrintable(message));
        QVERIFY2(clock.elapsed() < 20000, "the client waited on");
        QVERIFY2(
            !message.contains(u"forged"_s) && !m_log.join(u'\n').contains(u"forged"_s), "a forged answer was used");
        QVERIFY2(hostile.bytes_taken() <= taken + 64 * 1024, qPrintable(QString::number(hostile.bytes_taken())));
        QVERIFY(!leaks_secret(message));
    }

    void upload_through_a_proxy_data()
    {
        QTest::addColumn<QByteArray>("variable"); // the one proxy variable set; empty: none
        QTest::addColumn<bool>("system"); // the platform's setting names the proxy (through Qt)
        QTest::addColumn<QByteArray>("no_proxy");
        QTest::addColumn<bool>("named"); // the stand-in is reached by a name, not by 127.0.0.1
        QTest::addColumn<QString>("error"); // how the error begins; empty: the upload goes through
        QTest::addColumn<bool>("proxied");
        QTest::addRow("https_proxy") << QByteArray("https_proxy") << false << QByteArray() << true << QString() << true;
        QTest::addRow("HTTPS_PROXY") << QByteArray("HTTPS_PROXY") << false << QByteArray() << true << QString() << true;
        QTest::addRow("system setting") << QByteArray() << true << QByteArray() << true << QString() << true;
        QTest::addRow("no_proxy names the host")
            << QByteArray("https_proxy") << false << QByteArray("ferrowick.test") << true
            << u"Kutilmagan xato: Play serveriga so'rov bajarilmadi (OAuth token): server topilmadi"_s << false;
        QTest::addRow("this machine never through the proxy")
            << QByteArray("https_proxy") << true << QByteArray() << false << QString() << false;
    }

    void upload_through_a_proxy()
    {
        QFETCH(QByteArray, variable);
        QFETCH(bool, system);
        QFETCH(QByteArray, no_proxy);
        QFETCH(bool, named);
        QFETCH(QString, error);
        QFETCH(bool, proxied);
        ConnectProxy proxy;
        QVERIFY(proxy.start());
        m_server = std::make_unique<FakePlayServer>(*m_key);
        QVERIFY(m_server->start(true, named ? u"play.ferrowick.test"_s : QString()));
        qputenv("FERROWICK_PLAY_API_ROOT", m_server->root().toUtf8());

        const QList<QByteArray> variables = { "https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy",
            "ALL_PROXY", "no_proxy", "NO_PROXY" };
        QMap<QByteArray, std::optional<QByteArray>> saved;
        for (const QByteArray& name : variables) {
            saved[name]
                = qEnvironmentVariableIsSet(name.constData()) ? std::optional(qgetenv(name.constData())) : std::nullopt;
            qunsetenv(name.constData());
        }
        if (!variable.isEmpty())
            qputenv(variable.constData(), proxy.address().toUtf8());
        if (!no_proxy.isEmpty())
            qputenv("no_proxy", no_proxy);
        // Stands in for the desktop's or Windows' proxy setting, which reaches the client through Qt.
        struct SystemSetting : QNetworkProxyFactory {
            quint16 port;
            explicit SystemSetting(quint16 p)
                : port(p)
            { }
            QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery&) override
            {
                return { QNetworkProxy(QNetworkProxy::HttpProxy, u"127.0.0.1"_s, port) };
            }
        };
        if (system)
            QNetworkProxyFactory::setApplicationProxyFactory(new SystemSetting(proxy.port()));
        const QSslConfiguration trust = QSslConfiguration::defaultConfiguration();
        QSslConfiguration trusting = trust;
        trusting.addCaCertificate(m_server->certificate());
        QSslConfiguration::setDefaultConfiguration(trusting);
        const auto restore = qScopeGuard([&] {
            QSslConfiguration::setDefaultConfiguration(trust);
            QNetworkProxyFactory::setApplicationProxyFactory(nullptr);
            for (const QByteArray& name : variables) {
                if (saved[name])
                    qputenv(name.constData(), *saved[name]);
                else
                    qunsetenv(name.constData());
            }
        });

        m_server->set_version_code(12);
        const QString aab = make_bundle(UPLOAD_CHUNK_SIZE + 10);
        if (error.isEmpty()) {
            const PublishResult result = run_upload(aab, false);
            QVERIFY(result.ok);
            QCOMPARE(m_server->received_sha256(), sha256_of(aab));
            QCOMPARE(m_server->committed(), QStringList { u"edit-1"_s });
        } else {
            const QString message = upload_error(aab, false);
            QVERIFY2(message.startsWith(error), qPrintable(message));
        }
        if (proxied) {
            // Every request through a tunnel: edits.insert, the upload's start and the commit each
            // through one of their own, the requests that may be sent again through the one the
            // token opened or one left open. The name resolves nowhere else, so nothing went past
            // the proxy.
            const QString target = u"play.ferrowick.test:%1"_s.arg(m_server->port());
            const QStringList requests = m_server->requests();
            const auto own = std::count_if(requests.begin(), requests.end(), [](const QString& request) {
                return request.startsWith(u"POST "_s)
                    && (request.endsWith(u"/edits"_s) || request.contains(u"uploadType=resumable"_s)
                        || request.contains(u":commit"_s));
            });
            QCOMPARE(own, 3);
            QCOMPARE(proxy.tunnels(), QStringList(own + 1, target));
        } else {
            QCOMPARE(proxy.tunnels(), QStringList());
        }
        QCOMPARE(m_server->problems(), QStringList());
    }

    void upload_dry_run_survives_failed_delete()
    {
        m_server->set_fault(Step::Delete, FakePlayServer::google_error(503, u"Unavailable"_s));
        m_server->set_version_code(3);
        const PublishResult result = run_upload(make_bundle(100), true);
        QVERIFY(result.ok && result.dry_run);
        // The delete is waited on, then given up without a clean-up line.
        const QStringList said = m_log.filter(QRegularExpression(u"^(?!Qayta urinish)"_s));
        QCOMPARE(said.last(), u"Haqiqiy nashr uchun 'Quruq rejim' belgisini olib tashlang."_s);
        QVERIFY(m_log.last().startsWith(u"Qayta urinish   : edits.delete — HTTP 503: Unavailable"_s));
        QVERIFY(m_server->requests().last().startsWith(u"DELETE "_s));
    }
};

FERROWICK_TEST_MAIN(TestPublisher)
#include "test_publisher.moc"
