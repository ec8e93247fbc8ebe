// SPDX-License-Identifier: MIT
#include "core/base/fileio.h"
#include "core/store/secrets.h"

#include "support/fixtures.h"
#include "support/test_main.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QUuid>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#ifdef Q_OS_WIN
#include <windows.h>

#include <wincred.h>
#include <wincrypt.h>
#endif

using namespace Qt::StringLiterals;
using namespace ferrowick;
using core::ordered_json;

namespace {

// Reversible and clearly not plaintext on disk; counts its calls so that tests can see when
// the store unseals or seals.
class MemoryCipher final : public core::Cipher {
public:
    QString name() const override { return u"memory"_s; }

    QByteArray encrypt(const QByteArray& plain) override
    {
        ++encrypts;
        if (fail_encrypt)
            throw core::CipherError("seal failed");
        return QByteArrayLiteral("MEM:") + flip(plain);
    }

    QByteArray decrypt(const QByteArray& sealed) override
    {
        ++decrypts;
        if (!sealed.startsWith("MEM:"))
            throw core::CipherError("not sealed here");
        return flip(sealed.mid(4));
    }

    static QByteArray flip(QByteArray bytes)
    {
        for (char& c : bytes)
            c = static_cast<char>(c ^ 0x5A);
        return bytes;
    }

    std::atomic<int> encrypts { 0 };
    std::atomic<int> decrypts { 0 };
    std::atomic<bool> fail_encrypt { false };
};

// The message of the error of type E that f throws, or nothing when it throws none.
template <class E> std::optional<QString> error_of(const std::function<void()>& f)
{
    try {
        f();
    } catch (const E& error) {
        return QString::fromUtf8(error.what());
    }
    return std::nullopt;
}

QByteArray sealed_file(const QByteArray& payload)
{
    return QByteArrayLiteral("FWS1MEM:") + MemoryCipher::flip(payload);
}

// The payload text of a file written with MemoryCipher.
QByteArray payload_of(const QString& path)
{
    const QByteArray content = test::read_file(path);
    if (!content.startsWith("FWS1MEM:"))
        return {};
    return MemoryCipher::flip(content.mid(8));
}

QString text_value(const std::optional<ordered_json>& value)
{
    return value && value->is_string() ? QString::fromStdString(value->get<std::string>()) : QString();
}

bool in_keyring_session()
{
#ifdef Q_OS_WIN
    return true; // the Credential Manager is part of the system
#else
    return !qEnvironmentVariableIsEmpty("FERROWICK_IN_KEYRING_SESSION")
        && !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS");
#endif
}

const QString TEST_SERVICE = u"FerrowickGUI-test"_s;

#ifdef Q_OS_WIN
const std::optional<QString> DPAPI_REFUSED = u"Sirlarni ochib bo'lmadi. Odatda sabab: fayl boshqa Windows "
                                             u"foydalanuvchisi/PC'da yaratilgan. Sozlamalardan sirlarni qaytadan "
                                             u"kiriting."_s;
#endif

QString fresh_account()
{
    return u"key-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace

class TestSecrets : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        QVERIFY(m_dir.emplace().isValid());
        m_path = m_dir->filePath(u"secrets.bin"_s);
        m_cipher = std::make_shared<MemoryCipher>();
    }

    void fresh_store_on_a_missing_file_is_empty_and_writes_nothing()
    {
        core::SecretStore store(m_path, m_cipher);
        QVERIFY(store.keys().isEmpty());
        QVERIFY(!store.exists());
        QVERIFY(!store.has_service_account());
        QVERIFY(!store.service_account_email());
        QVERIFY(store.keystore_creds(u"apps/shop"_s).empty());
        QVERIFY(!store.get(u"sa_json"_s));
        QVERIFY(store.get(u"missing"_s, 7) == ordered_json(7));
        QCOMPARE(core::redact(u"build ok"_s, store), u"build ok"_s);
        store.remove(u"missing"_s);
        QVERIFY(!QFileInfo::exists(m_path));
        QCOMPARE(m_cipher->encrypts.load(), 0);
        QCOMPARE(m_cipher->decrypts.load(), 0);
    }

    void values_survive_a_second_store_in_the_house_format()
    {
        {
            core::SecretStore store(m_path, m_cipher);
            store.set(u"b"_s, "ikki");
            store.set(u"a"_s, ordered_json { { "x", 1 }, { "y", ordered_json::array({ true, nullptr }) } });
            store.set(u"kalit-ñ"_s, "qiymat ü");
            QVERIFY(store.exists());
        }
        QVERIFY(test::read_file(m_path).startsWith("FWS1"));
        QCOMPARE(QDir(m_dir->path()).entryList({ u"*.tmp"_s }, QDir::Files), QStringList());
#ifndef Q_OS_WIN
        QCOMPARE(test::unix_mode(m_path), 0600);
#endif
        QCOMPARE(
            payload_of(m_path), "{\"b\": \"ikki\", \"a\": {\"x\": 1, \"y\": [true, null]}, \"kalit-ñ\": \"qiymat ü\"}");

        core::SecretStore again(m_path, m_cipher);
        QCOMPARE(again.keys(), QStringList({ u"a"_s, u"b"_s, u"kalit-ñ"_s }));
        QCOMPARE(text_value(again.get(u"kalit-ñ"_s)), u"qiymat ü"_s);
        QVERIFY(again.get(u"a"_s).value_or(nullptr)["y"] == ordered_json::array({ true, nullptr }));
    }

    void overwrite_keeps_the_place_and_new_keys_go_last()
    {
        core::SecretStore store(m_path, m_cipher);
        store.set(u"a"_s, 1);
        store.set(u"b"_s, 2);
        store.set(u"c"_s, 3);
        store.set(u"b"_s, "two");
        store.set(u"d"_s, 4);
        QCOMPARE(payload_of(m_path), "{\"a\": 1, \"b\": \"two\", \"c\": 3, \"d\": 4}");
        store.remove(u"b"_s);
        QCOMPARE(payload_of(m_path), "{\"a\": 1, \"c\": 3, \"d\": 4}");

        // The order read from a file is the file's, not sorted.
        QVERIFY(test::write_file(m_path, sealed_file("{\"z\": 1, \"m\": 2}")));
        core::SecretStore from_file(m_path, m_cipher);
        from_file.set(u"a"_s, 3);
        QCOMPARE(payload_of(m_path), "{\"z\": 1, \"m\": 2, \"a\": 3}");
        QCOMPARE(from_file.keys(), QStringList({ u"a"_s, u"m"_s, u"z"_s }));
    }

    void removing_a_missing_key_leaves_the_file_alone()
    {
        core::SecretStore store(m_path, m_cipher);
        store.set(u"a"_s, 1);
        const QDateTime old_time = QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6), Qt::UTC);
        {
            QFile file(m_path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(old_time, QFileDevice::FileModificationTime));
        }
        const int seals = m_cipher->encrypts;
        store.remove(u"nothing-here"_s);
        QCOMPARE(QFileInfo(m_path).lastModified().toUTC(), old_time);
        QCOMPARE(m_cipher->encrypts.load(), seals);
    }

    void unrecognised_file_fails_every_read_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addRow("empty file") << QByteArray();
        QTest::addRow("one byte") << QByteArray("F");
        QTest::addRow("three bytes") << QByteArray("FWS");
        QTest::addRow("other magic") << QByteArray("FWS2MEM:x");
        QTest::addRow("plain json") << QByteArray("{\"a\": 1}");
    }

    void unrecognised_file_fails_every_read()
    {
        QFETCH(QByteArray, content);
        QVERIFY(test::write_file(m_path, content));
        core::SecretStore store(m_path, m_cipher);
        const QString expected = u"Sirlar fayli tanilmadi: "_s + QDir::toNativeSeparators(m_path);
        QCOMPARE(error_of<core::CipherError>([&] { store.get(u"a"_s); }), expected);
        QCOMPARE(error_of<core::CipherError>([&] { store.keys(); }), expected);
        QCOMPARE(error_of<core::CipherError>([&] { store.set(u"a"_s, 1); }), expected);
        QCOMPARE(error_of<core::CipherError>([&] { store.remove(u"a"_s); }), expected);
        QCOMPARE(error_of<core::CipherError>([&] { store.service_account_email(); }), expected);
        QCOMPARE(test::read_file(m_path), content);
        QCOMPARE(m_cipher->decrypts.load(), 0);
        QCOMPARE(core::redact(u"line with nothing"_s, store), u"line with nothing"_s);
    }

    void payload_that_is_not_json_is_retried_on_the_next_call()
    {
        // The fault text must not echo the payload: it is made of secrets.
        QVERIFY(test::write_file(m_path, sealed_file("{\"a\": 1,\n \"b\": \"hidden-fragment")));
        core::SecretStore store(m_path, m_cipher);
        const auto first = error_of<core::CipherError>([&] { store.get(u"a"_s); });
        QVERIFY(first);
        QVERIFY2(first->startsWith(u"Sirlar faylining mazmuni yaroqsiz: "_s), "prefix");
        QVERIFY2(first->contains(u"line 2, column"_s), "line and column");
        QVERIFY2(!first->contains(u"hidden-fragment"_s), "payload echoed");
        QVERIFY(error_of<core::CipherError>([&] { store.keys(); }));
        QCOMPARE(m_cipher->decrypts.load(), 2);

        QVERIFY(test::write_file(m_path, sealed_file("[1, 2]")));
        QVERIFY(error_of<core::CipherError>([&] { store.keys(); }));

        QVERIFY(test::write_file(m_path, sealed_file("{\"a\": \"fixed\"}")));
        QCOMPARE(store.keys(), QStringList { u"a"_s });
        QCOMPARE(m_cipher->decrypts.load(), 4);
    }

    // Levels count from the payload's own object.
    void payload_nesting_data()
    {
        QTest::addColumn<int>("levels");
        QTest::addColumn<bool>("loads");
        QTest::addRow("512 levels") << 512 << true;
        QTest::addRow("513 levels") << 513 << false;
        QTest::addRow("100 000 levels") << 100000 << false;
    }
    void payload_nesting()
    {
        QFETCH(int, levels);
        QFETCH(bool, loads);
        const QByteArray content
            = sealed_file(QByteArray("{\"a\": ") + QByteArray(levels - 1, '[') + QByteArray(levels - 1, ']') + "}");
        QVERIFY(test::write_file(m_path, content));
        core::SecretStore store(m_path, m_cipher);
        if (!loads) {
            const QString expected = u"Sirlar faylining mazmuni yaroqsiz: ichma-ich joylashuv juda chuqur"_s;
            QCOMPARE(error_of<core::CipherError>([&] { store.get(u"a"_s); }), expected);
            QCOMPARE(error_of<core::CipherError>([&] { store.set(u"b"_s, 1); }), expected);
            QCOMPARE(test::read_file(m_path), content);
            return;
        }
        QVERIFY(store.get(u"a"_s));
        store.set(u"b"_s, 1);
        core::SecretStore again(m_path, m_cipher);
        QCOMPARE(again.get(u"a"_s), store.get(u"a"_s));
        QCOMPARE(again.keys(), (QStringList { u"a"_s, u"b"_s }));
    }

    void failed_seal_or_write_keeps_the_old_file()
    {
        core::SecretStore store(m_path, m_cipher);
        store.set(u"a"_s, 1);
        const QByteArray before = test::read_file(m_path);

        m_cipher->fail_encrypt = true;
        QCOMPARE(error_of<core::CipherError>([&] { store.set(u"b"_s, 2); }), u"seal failed"_s);
        QCOMPARE(test::read_file(m_path), before);
        m_cipher->fail_encrypt = false;

        {
            const test::FailingWrites failing(u"^secrets\\."_s);
            QVERIFY(error_of<core::FileError>([&] { store.set(u"c"_s, 3); }));
        }
        QCOMPARE(test::read_file(m_path), before);
        // What was not saved is not shown as stored either.
        QCOMPARE(store.get(u"b"_s), std::optional<core::ordered_json>());
        QCOMPARE(store.get(u"c"_s), std::optional<core::ordered_json>());

        store.set(u"d"_s, 4);
        QCOMPARE(payload_of(m_path), "{\"a\": 1, \"d\": 4}");
    }

    void service_account_is_refused_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::addRow("not an object") << u"[]"_s
                                       << u"Bu fayl service-account kaliti emas — yetishmayapti: client_email, "
                                          u"private_key, type"_s;
        QTest::addRow("null counts as present") << u"{\"client_email\": null, \"private_key\": \"k\"}"_s
                                                << u"Bu fayl service-account kaliti emas — yetishmayapti: type"_s;
        QTest::addRow("other type text")
            << u"{\"type\": \"authorized_user\", \"client_email\": \"e\", \"private_key\": \"k\"}"_s
            << u"JSON turi 'service_account' emas: 'authorized_user'"_s;
        QTest::addRow("type not text") << u"{\"type\": 5, \"client_email\": \"e\", \"private_key\": \"k\"}"_s
                                       << u"JSON turi 'service_account' emas: 5"_s;
        // The echo of the input is cut even where the input imitates the reader's own words.
        QTest::addRow("key text that looks like the fault")
            << u"{\"private_key\": \"abc'; expected hidden-tail\n\"}"_s
            << u"Service account JSON yaroqsiz: parse error at line 2, column 0: syntax error while parsing value - "
               u"invalid string: control character U+000A (LF) must be escaped to \\u000A or \\n"_s;
        QTest::addRow("number beyond a double")
            << u"{\"private_key\": 1e999}"_s << u"Service account JSON yaroqsiz: number overflow"_s;
    }

    void service_account_is_refused()
    {
        QFETCH(QString, text);
        QFETCH(QString, message);
        core::SecretStore store(m_path, m_cipher);
        QCOMPARE(error_of<core::ServiceAccountError>([&] { store.set_service_account(text); }), message);
        QVERIFY(!QFileInfo::exists(m_path));
        QVERIFY(!store.has_service_account());
    }

    void service_account_parse_fault_names_line_and_column_only()
    {
        core::SecretStore store(m_path, m_cipher);
        // A PEM-looking header, assembled so that the file itself holds no key marker.
        const QString pem_header = u"-----BEGIN "_s + u"PRIVATE KEY-----"_s;
        const QString broken = u"{\n  \"private_key\": \""_s + pem_header + u"\nMIIfake\"\n}"_s;
        const auto message = error_of<core::ServiceAccountError>([&] { store.set_service_account(broken); });
        QVERIFY(message);
        QVERIFY2(message->startsWith(u"Service account JSON yaroqsiz: "_s), "prefix");
        QVERIFY2(message->contains(u"line 3, column 0"_s), "line and column");
        QVERIFY2(!message->contains(pem_header), "key text echoed");
        const auto after_key = error_of<core::ServiceAccountError>(
            [&] { store.set_service_account(u"{\n  \"private_key\": 1,\n  secret-looking"_s); });
        QCOMPARE(after_key,
            u"Service account JSON yaroqsiz: parse error at line 3, column 3: syntax error while "
            u"parsing object key - invalid literal; expected string literal"_s);
        QVERIFY(!QFileInfo::exists(m_path));
    }

    void valid_service_account_is_stored_byte_for_byte()
    {
        const QString key_text = u"{\r\n    \"type\": \"service_account\",\r\n    \"client_email\": "
                                 u"\"robot@demo.iam.gserviceaccount.com\",\r\n\t\"private_key\": \"fake\\nkey\", "
                                 u"\"izoh\": \"o‘zbek\"\r\n}\r\n"_s;
        {
            core::SecretStore store(m_path, m_cipher);
            store.set_service_account(key_text);
        }
        core::SecretStore store(m_path, m_cipher);
        QVERIFY(text_value(store.get(u"sa_json"_s)) == key_text);
        QVERIFY(store.has_service_account());
        QCOMPARE(store.service_account_email(), u"robot@demo.iam.gserviceaccount.com"_s);

        store.set(u"sa_json"_s, "{no longer json");
        QVERIFY(!store.service_account_email());
        QVERIFY(store.has_service_account());
        store.set(u"sa_json"_s, "");
        QVERIFY(!store.has_service_account());
    }

    void keystore_record_is_written_whole()
    {
        {
            core::SecretStore store(m_path, m_cipher);
            store.set_keystore_creds(u"apps/shop"_s, u"store-pw-1"_s, u"key-pw-1"_s, u"upload"_s, u"/keys/shop.jks"_s);
            store.set_keystore_creds(u"apps/shop"_s, u"store-pw-2"_s, u"key-pw-2"_s, u"release"_s);
        }
        QCOMPARE(payload_of(m_path),
            "{\"keystore:apps/shop\": {\"storePassword\": \"store-pw-2\", \"keyPassword\": "
            "\"key-pw-2\", \"keyAlias\": \"release\", \"storeFile\": \"\"}}");
        core::SecretStore store(m_path, m_cipher);
        const core::KeystoreCreds creds = store.keystore_creds(u"apps/shop"_s);
        QVERIFY(creds.store_password == u"store-pw-2"_s);
        QVERIFY(creds.key_password == u"key-pw-2"_s);
        QCOMPARE(creds.key_alias, u"release"_s);
        QVERIFY(creds.store_file.isEmpty());
        QVERIFY(store.keystore_creds(u"apps/other"_s).empty());
    }

    // A password is what the user typed, a leading U+FEFF included.
    void a_leading_byte_order_mark_is_kept()
    {
        const QString bom(QChar(0xFEFF));
        {
            core::SecretStore store(m_path, m_cipher);
            store.set_keystore_creds(bom + u"apps/shop"_s, bom + u"pw"_s, bom, u"upload"_s);
        }
        core::SecretStore store(m_path, m_cipher);
        QCOMPARE(store.keys(), QStringList { u"keystore:"_s + bom + u"apps/shop"_s });
        const core::KeystoreCreds creds = store.keystore_creds(bom + u"apps/shop"_s);
        QVERIFY(creds.store_password == bom + u"pw"_s);
        QVERIFY(creds.key_password == bom);
    }

    void redact_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        const QByteArray creds = "{\"keystore:a\": {\"storePassword\": \"abc\", \"keyPassword\": \"p4ss\", "
                                 "\"keyAlias\": \"upload\", \"storeFile\": \"/k/up.jks\"}}";
        QTest::addRow("three characters stay") << creds << u"pw abc end"_s << u"pw abc end"_s;
        QTest::addRow("four characters go") << creds << u"pw p4ss end"_s << u"pw *** end"_s;
        QTest::addRow("every occurrence") << creds << u"p4ss:p4ss"_s << u"***:***"_s;
        QTest::addRow("alias and path") << creds << u"-Palias=upload -Pfile=/k/up.jks"_s << u"-Palias=*** -Pfile=***"_s;
        QTest::addRow("nothing known") << creds << u"BUILD SUCCESSFUL in 42s"_s << u"BUILD SUCCESSFUL in 42s"_s;
        QTest::addRow("empty text") << creds << QString() << QString();
        QTest::addRow("left to right, no overlap") << QByteArray("{\"k\": \"aaaa\"}") << u"aaaaaaaaa"_s << u"******a"_s;
        QTest::addRow("length in code points")
            << QByteArray("{\"three\": \"😀😀😀\", \"four\": \"🔑🔑🔑🔑\"}") << u"😀😀😀 🔑🔑🔑🔑"_s << u"😀😀😀 ***"_s;
        // A value inside a longer one must not leave the rest of the longer one behind.
        QTest::addRow("a password inside the key text")
            << QByteArray("{\"sa_json\": \"key-long-text\", \"keystore:b\": {\"storePassword\": \"long\"}}")
            << u"x key-long-text y long"_s << u"x *** y ***"_s;
        QTest::addRow("a store password inside the key password")
            << QByteArray("{\"keystore:a\": {\"storePassword\": \"Kassa-Pw\", \"keyPassword\": \"Kassa-Pw#k3y\"}}")
            << u"keyPassword=Kassa-Pw#k3y storePassword=Kassa-Pw"_s << u"keyPassword=*** storePassword=***"_s;
        QTest::addRow("later values search the redacted text")
            << QByteArray("{\"a\": \"ab-cd\", \"b\": \"*-ab\"}") << u"ab-cd-ab"_s << u"*****"_s;
        QTest::addRow("whole key text") << QByteArray("{\"sa_json\": \"{\\\"private_key\\\": \\\"k\\\"}\"}")
                                        << u"got {\"private_key\": \"k\"} ok"_s << u"got *** ok"_s;
        QTest::addRow("other values skipped")
            << QByteArray("{\"n\": 12345, \"o\": {\"deep\": {\"x\": \"nested-value\"}, \"list\": [\"in-a-list\"]}}")
            << u"12345 nested-value in-a-list"_s << u"12345 nested-value in-a-list"_s;
    }

    void redact()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QVERIFY(test::write_file(m_path, sealed_file(payload)));
        core::SecretStore store(m_path, m_cipher);
        // Compared without printing: a failure would show the secret.
        QVERIFY2(core::redact(text, store) == expected, QTest::currentDataTag());
    }

    void redact_works_on_the_cache()
    {
        core::SecretStore store(m_path, m_cipher);
        store.set_keystore_creds(u"apps/a"_s, u"first-pass"_s, u"key-pass"_s, u"al"_s);
        core::SecretStore shared(m_path, m_cipher);
        for (int i = 0; i < 50; ++i)
            QVERIFY(core::redact(u"first-pass"_s, shared) == u"***"_s);
        QCOMPARE(m_cipher->decrypts.load(), 1);

        // The change reads the file once more, under its lock; the redaction after it does not.
        shared.set_keystore_creds(u"apps/a"_s, u"second-pass"_s, u"key-pass"_s, u"al"_s);
        QVERIFY(core::redact(u"first-pass second-pass"_s, shared) == u"first-pass ***"_s);
        QCOMPARE(m_cipher->decrypts.load(), 2);
    }

    void redact_returns_the_text_when_the_file_does_not_unseal()
    {
        QVERIFY(test::write_file(m_path, "FWS1sealed-by-someone-else"));
        core::SecretStore store(m_path, m_cipher);
        QCOMPARE(core::redact(u"line one"_s, store), u"line one"_s);
        QCOMPARE(error_of<core::CipherError>([&] { store.set(u"a"_s, 1); }), u"not sealed here"_s);
        QCOMPARE(test::read_file(m_path), QByteArray("FWS1sealed-by-someone-else"));
    }

    void unreadable_file_is_set_aside_and_the_store_starts_again()
    {
        const QByteArray foreign("FWS1sealed-by-someone-else");
        QVERIFY(test::write_file(m_path, foreign));
        core::SecretStore store(m_path, m_cipher);
        QVERIFY(error_of<core::CipherError>([&] { store.keys(); }));

        // A file set aside earlier in the same second is never replaced, nor a dangling link.
        const QString stamp = QDateTime::currentDateTime().toString(u"yyyyMMdd-HHmmss"_s);
        const QString taken = m_path + u'.' + stamp + u".bad"_s;
        QVERIFY(test::write_file(taken, "earlier"));
        const QString link = m_path + u'.' + stamp + u"-2.bad"_s;
        QVERIFY(QFile::link(m_dir->filePath(u"nowhere"_s), link));

        const QString aside = store.set_aside();
        const QString name = QFileInfo(aside).fileName();
        QVERIFY2(QRegularExpression(u"^secrets\\.bin\\.\\d{8}-\\d{6}(-\\d+)?\\.bad$"_s).match(name).hasMatch(),
            qPrintable(name));
        QCOMPARE(QFileInfo(aside).absolutePath(), QFileInfo(m_path).absolutePath());
        QCOMPARE(test::read_file(aside), foreign);
        if (aside.contains(stamp)) {
            QCOMPARE(aside, m_path + u'.' + stamp + u"-3.bad"_s);
            QCOMPARE(test::read_file(taken), QByteArray("earlier"));
#ifdef Q_OS_WIN
            // a shortcut file here, which only a ".lnk" name makes Qt read as a link
            QVERIFY(QFileInfo::exists(link));
#else
            QCOMPARE(QFileInfo(link).symLinkTarget(), m_dir->filePath(u"nowhere"_s));
#endif
        }
        QVERIFY(!store.exists());

        QVERIFY(store.keys().isEmpty());
        store.set(u"a"_s, "again");
        QCOMPARE(text_value(core::SecretStore(m_path, m_cipher).get(u"a"_s)), u"again"_s);
        QCOMPARE(test::read_file(aside), foreign);
    }

    void setting_aside_without_a_file_changes_nothing()
    {
        core::SecretStore store(m_path, m_cipher);
        QVERIFY(store.set_aside().isEmpty());
        QVERIFY(!store.exists());
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList());
    }

    void redact_without_a_store_uses_the_default_file()
    {
        // The test data folder has no secret file: nothing to replace and nothing to unseal.
        QCOMPARE(core::redact(u"plain build line"_s), u"plain build line"_s);
        QVERIFY(core::redact(QString()).isNull());
    }

    void redact_while_another_thread_sets()
    {
        core::SecretStore store(m_path, m_cipher);
        store.set(u"fixed"_s, "fixed-secret");
        store.set(u"moving"_s, "moving-0000");
        const QString line = u"a fixed-secret b moving-0000 c"_s;
        std::atomic<bool> torn { false };
        std::atomic<bool> writing { true };

        QThread* writer = QThread::create([&] {
            for (int i = 1; i <= 300; ++i)
                store.set(u"moving"_s, (i % 2 ? "moving-1111" : "moving-0000"));
            writing = false;
        });
        writer->start();
        int rounds = 0;
        while (writing || rounds < 100) {
            const QString out = core::redact(line, store);
            if (out != u"a *** b *** c"_s && out != u"a *** b moving-0000 c"_s)
                torn = true;
            ++rounds;
        }
        QVERIFY(writer->wait(60000));
        delete writer;
        QVERIFY(!torn);
        QCOMPARE(payload_of(m_path), "{\"fixed\": \"fixed-secret\", \"moving\": \"moving-0000\"}");
    }

#ifdef Q_OS_WIN
    void dpapi_cipher_round_trip()
    {
        QCOMPARE(core::make_cipher()->name(), u"dpapi"_s);
        {
            core::SecretStore store(m_path, std::make_shared<core::WindowsDPAPICipher>());
            store.set_keystore_creds(u"apps/a"_s, u"plain-password-1"_s, u"kp"_s, u"alias"_s);
        }
        const QByteArray sealed = test::read_file(m_path);
        QVERIFY(sealed.startsWith("FWS1"));
        QVERIFY(!sealed.contains("plain-password-1"));
        // A new cipher object of the same user opens it, as after a restart.
        core::SecretStore store(m_path, std::make_shared<core::WindowsDPAPICipher>());
        QVERIFY(store.keystore_creds(u"apps/a"_s).store_password == u"plain-password-1"_s);
    }

    void dpapi_refuses_another_entropy()
    {
        // Sealed for the same user, with an entropy other than the program's.
        const QByteArray payload = "{\"k\": \"sealed-with-other-entropy\"}";
        const QByteArray other = "FerrowickGUI/secrets/entropy2";
        DATA_BLOB in { static_cast<DWORD>(payload.size()), reinterpret_cast<BYTE*>(const_cast<char*>(payload.data())) };
        DATA_BLOB extra { static_cast<DWORD>(other.size()), reinterpret_cast<BYTE*>(const_cast<char*>(other.data())) };
        DATA_BLOB out { 0, nullptr };
        QVERIFY(CryptProtectData(&in, L"FerrowickGUI", &extra, nullptr, nullptr, 1, &out));
        const QByteArray blob(reinterpret_cast<const char*>(out.pbData), static_cast<qsizetype>(out.cbData));
        LocalFree(out.pbData);
        QVERIFY(test::write_file(m_path, "FWS1" + blob));

        core::SecretStore store(m_path, std::make_shared<core::WindowsDPAPICipher>());
        QCOMPARE(error_of<core::CipherError>([&] { store.keys(); }), DPAPI_REFUSED);
        QCOMPARE(error_of<core::CipherError>([&] { store.set(u"k"_s, "overwrite"); }), DPAPI_REFUSED);
        QVERIFY(test::read_file(m_path) == "FWS1" + blob);
    }

    void dpapi_refuses_a_broken_blob_data()
    {
        QTest::addColumn<int>("offset"); // of the byte flipped, from the end of the blob
        QTest::addColumn<int>("keep"); // bytes of the blob kept; -1: all
        QTest::addRow("last byte") << 1 << -1;
        QTest::addRow("middle") << 40 << -1;
        QTest::addRow("cut short") << 0 << 60;
        QTest::addRow("only a few bytes") << 0 << 3;
        QTest::addRow("nothing after the magic") << 0 << 0;
    }

    void dpapi_refuses_a_broken_blob()
    {
        QFETCH(int, offset);
        QFETCH(int, keep);
        const auto cipher = std::make_shared<core::WindowsDPAPICipher>();
        core::SecretStore(m_path, cipher).set(u"k"_s, "a value sealed under this user's key");
        QByteArray content = test::read_file(m_path);
        if (keep >= 0)
            content = content.left(4 + keep);
        if (offset > 0)
            content[content.size() - offset] = static_cast<char>(content[content.size() - offset] ^ 0x01);
        QVERIFY(test::write_file(m_path, content));
        QCOMPARE(error_of<core::CipherError>([&] { core::SecretStore(m_path, cipher).keys(); }), DPAPI_REFUSED);
        QVERIFY(test::read_file(m_path) == content);
    }
#endif

    void keyring_cipher_round_trip()
    {
        if (!in_keyring_session())
            QSKIP("needs the keyring session of scripts/with-keyring.sh");
        const auto cipher = std::make_shared<core::KeyringCipher>(TEST_SERVICE, fresh_account());
        QCOMPARE(cipher->name(), u"keyring"_s);
        {
            core::SecretStore store(m_path, cipher);
            store.set_keystore_creds(u"apps/a"_s, u"plain-password-1"_s, u"kp"_s, u"alias"_s);
        }
        const QByteArray first = test::read_file(m_path);
        QVERIFY(first.startsWith("FWS1\x01"));
        QVERIFY(!first.contains("plain-password-1"));

        core::SecretStore store(m_path, cipher);
        QVERIFY(store.keystore_creds(u"apps/a"_s).store_password == u"plain-password-1"_s);
        // Same entries sealed again: a fresh nonce makes other bytes.
        store.set_keystore_creds(u"apps/a"_s, u"plain-password-1"_s, u"kp"_s, u"alias"_s);
        QVERIFY(test::read_file(m_path) != first);
        QCOMPARE(test::read_file(m_path).size(), first.size());

        // Another cipher object on the same keyring entry opens it.
        core::SecretStore other(m_path, std::make_shared<core::KeyringCipher>(*cipher));
        QVERIFY(other.keystore_creds(u"apps/a"_s).store_password == u"plain-password-1"_s);
    }

    void keyring_cipher_works_on_worker_threads()
    {
        if (!in_keyring_session())
            QSKIP("needs the keyring session of scripts/with-keyring.sh");
        const auto cipher = std::make_shared<core::KeyringCipher>(TEST_SERVICE, fresh_account());
        std::atomic<int> opened { 0 };
        std::atomic<int> failures { 0 };
        const auto work = [&](int n) {
            try {
                const QString path = m_dir->filePath(u"worker-%1.bin"_s.arg(n));
                core::SecretStore(path, cipher).set(u"k"_s, "worker-value");
                if (text_value(core::SecretStore(path, cipher).get(u"k"_s)) == u"worker-value"_s)
                    ++opened;
            } catch (...) {
                ++failures;
            }
        };
        QThread* a = QThread::create(work, 1);
        QThread* b = QThread::create(work, 2);
        a->start();
        b->start();
        // The GUI thread blocks meanwhile: the keyring needs nothing from it.
        QVERIFY(a->wait(60000));
        QVERIFY(b->wait(60000));
        delete a;
        delete b;
        work(3);
        QCOMPARE(failures.load(), 0);
        QCOMPARE(opened.load(), 3);
    }

    void keyring_file_needs_its_own_key()
    {
        if (!in_keyring_session())
            QSKIP("needs the keyring session of scripts/with-keyring.sh");
        const QString account = fresh_account();
        const auto cipher = std::make_shared<core::KeyringCipher>(TEST_SERVICE, account);
        core::SecretStore(m_path, cipher).set(u"k"_s, "value-under-first-key");
        const QByteArray sealed = test::read_file(m_path);

        QVERIFY(clear_keyring_entry(account));
        const auto missing = error_of<core::CipherError>([&] { core::SecretStore(m_path, cipher).keys(); });
        QVERIFY(missing);
        QVERIFY2(missing->contains(u"kaliti kalitlar omborida (keyring) topilmadi"_s), "missing key message");

        // Sealing another file creates a new key under the same entry.
        core::SecretStore(m_dir->filePath(u"other.bin"_s), cipher).set(u"k"_s, "value-under-second-key");
        const auto replaced = error_of<core::CipherError>([&] { core::SecretStore(m_path, cipher).keys(); });
        QVERIFY(replaced);
        QVERIFY2(replaced->startsWith(u"Sirlar faylini ochib bo'lmadi: fayl buzilgan yoki boshqa kalit"_s),
            "wrong key message");
        core::SecretStore store(m_path, cipher);
        QVERIFY(error_of<core::CipherError>([&] { store.set(u"k"_s, "overwrite"); }));
        QVERIFY(test::read_file(m_path) == sealed);
    }

    void keyring_refuses_a_changed_file_data()
    {
        QTest::addColumn<int>("offset"); // from the start of the sealed part; negative: from the end
        QTest::addColumn<int>("cut"); // bytes removed from the end instead of flipping one
        QTest::addRow("format byte") << 0 << 0;
        QTest::addRow("nonce") << 5 << 0;
        QTest::addRow("ciphertext") << 20 << 0;
        QTest::addRow("tag") << -1 << 0;
        QTest::addRow("cut short") << 0 << 20;
        QTest::addRow("only a header") << 0 << -1;
    }

    void keyring_refuses_a_changed_file()
    {
        if (!in_keyring_session())
            QSKIP("needs the keyring session of scripts/with-keyring.sh");
        QFETCH(int, offset);
        QFETCH(int, cut);
        const auto cipher = std::make_shared<core::KeyringCipher>(TEST_SERVICE, fresh_account());
        core::SecretStore(m_path, cipher).set(u"k"_s, "a value long enough to change in the middle");
        QByteArray content = test::read_file(m_path);
        if (cut > 0)
            content.chop(cut);
        else if (cut < 0)
            content = content.left(4 + 13);
        else {
            const qsizetype at = offset >= 0 ? 4 + offset : content.size() + offset;
            content[at] = static_cast<char>(content[at] ^ 0x01);
        }
        QVERIFY(test::write_file(m_path, content));
        QVERIFY(error_of<core::CipherError>([&] { core::SecretStore(m_path, cipher).keys(); }));
        QVERIFY(test::read_file(m_path) == content);
    }

    void keyring_unreachable_is_a_clear_error()
    {
#ifdef Q_OS_WIN
        QSKIP("the Credential Manager cannot be taken from a process");
#endif
        if (!in_keyring_session())
            QSKIP("needs the keyring session of scripts/with-keyring.sh");
        // A session bus that is gone must be met before the process first talks to one, so
        // the check runs in a child process of this test.
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"FERROWICK_TEST_NO_KEYRING"_s, m_dir->path());
        env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"unix:path="_s + m_dir->filePath(u"no-bus"_s));
        env.remove(u"DISPLAY"_s);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), { u"child_without_keyring"_s });
        QVERIFY(child.waitForFinished(120000));
        const QByteArray output = child.readAll();
        QVERIFY2(child.exitCode() == 0, output.constData());
        QVERIFY2(output.contains("PASS   : TestSecrets::child_without_keyring()"), output.constData());
    }

    void two_processes_store_at_once_data()
    {
        QTest::addColumn<bool>("keyring");
        QTest::addRow("test cipher") << false;
        QTest::addRow("real keyring") << true;
    }

    // Two programs on one data folder, each with its one store, store values at the same moment:
    // none of them is lost, and no write fails.
    void two_processes_store_at_once()
    {
        QFETCH(bool, keyring);
        if (keyring && !in_keyring_session())
            QSKIP("needs the keyring session of scripts/with-keyring.sh");
        const int rounds = keyring ? 25 : 60;
        const QString account = keyring ? fresh_account() : QString();
        std::vector<std::unique_ptr<QProcess>> children;
        for (const QString& writer : { u"a"_s, u"b"_s }) {
            auto child = std::make_unique<QProcess>();
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(u"FERROWICK_TEST_STORE_CHILD"_s,
                QStringList { m_path, writer, QString::number(rounds), account }.join(u'|'));
            child->setProcessEnvironment(env);
            child->setProcessChannelMode(QProcess::MergedChannels);
            children.push_back(std::move(child));
        }
        // Each child's report goes to a file: a pipe does not carry it under Wine.
        const auto report = [this](int i) { return m_dir->filePath(u"report-%1.txt"_s.arg(i)); };
        for (int i = 0; i < int(children.size()); ++i)
            children[i]->start(QCoreApplication::applicationFilePath(),
                { u"child_stores_values"_s, u"-o"_s, report(i) + u",txt"_s });
        // Both start storing at one moment, once both are up.
        for (const auto& child : children)
            QVERIFY(child->waitForStarted());
        QTest::qWait(300);
        QVERIFY(test::write_file(m_dir->filePath(u"go"_s), "go"));
        for (int i = 0; i < int(children.size()); ++i) {
            const auto& child = children[i];
            QVERIFY(child->waitForFinished(180000));
            const QByteArray output = child->readAll() + test::read_file(report(i));
            QVERIFY2(child->exitCode() == 0, output.constData());
            QVERIFY2(output.contains("PASS   : TestSecrets::child_stores_values()"), output.constData());
        }

        std::shared_ptr<core::Cipher> cipher = m_cipher;
        if (keyring)
            cipher = std::make_shared<core::KeyringCipher>(TEST_SERVICE, account);
        core::SecretStore store(m_path, cipher);
        QStringList missing;
        for (const QString& writer : { u"a"_s, u"b"_s })
            for (int i = 0; i < rounds; ++i) {
                const QString key = writer + u'-' + QString::number(i);
                if (text_value(store.get(key)) != u"value of "_s + key)
                    missing << key;
            }
        QVERIFY2(missing.isEmpty(), qPrintable(u"lost: "_s + missing.join(u", "_s)));
        QCOMPARE(store.keys().size(), 2 * rounds);
        QCOMPARE(QDir(m_dir->path()).entryList({ u"*.tmp"_s }, QDir::Files), QStringList());
        if (keyring)
            clear_keyring_entry(account);
    }

    // Runs only as a child of two_processes_store_at_once.
    void child_stores_values()
    {
        const QStringList task = qEnvironmentVariable("FERROWICK_TEST_STORE_CHILD").split(u'|');
        if (task.size() != 4)
            QSKIP("runs as a child process of two_processes_store_at_once");
        std::shared_ptr<core::Cipher> cipher = std::make_shared<MemoryCipher>();
        if (!task[3].isEmpty())
            cipher = std::make_shared<core::KeyringCipher>(TEST_SERVICE, task[3]);
        core::SecretStore store(task[0], cipher);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(QFileInfo(task[0]).dir().filePath(u"go"_s)), 60000);
        for (int i = 0; i < task[2].toInt(); ++i) {
            const QString key = task[1] + u'-' + QString::number(i);
            store.set(key, QString(u"value of "_s + key).toStdString());
        }
    }

    // Runs only as the child of keyring_unreachable_is_a_clear_error.
    void child_without_keyring()
    {
        const QString dir = qEnvironmentVariable("FERROWICK_TEST_NO_KEYRING");
        if (dir.isEmpty())
            QSKIP("runs as a child process of keyring_unreachable_is_a_clear_error");
        const QString path = dir + u"/child.bin"_s;
        core::SecretStore store(path, std::make_shared<core::KeyringCipher>(TEST_SERVICE, fresh_account()));
        const auto message = error_of<core::CipherError>([&] { store.set(u"k"_s, "never-stored"); });
        QVERIFY(message);
        QVERIFY2(message->startsWith(u"Tizimning kalitlar ombori (keyring) bilan bog'lanib bo'lmadi"_s),
            qPrintable(*message));
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(!QFileInfo::exists(dir + u"/child.tmp"_s));

        QVERIFY(test::write_file(path, "FWS1\x01" + QByteArray(40, 'x')));
        core::SecretStore reader(path, std::make_shared<core::KeyringCipher>(TEST_SERVICE, fresh_account()));
        const auto opening = error_of<core::CipherError>([&] { reader.keys(); });
        QVERIFY(opening);
        QVERIFY(opening->startsWith(u"Tizimning kalitlar ombori (keyring) bilan bog'lanib bo'lmadi"_s));
    }

private:
    static bool clear_keyring_entry(const QString& account)
    {
#ifdef Q_OS_WIN
        const std::wstring target = QString(TEST_SERVICE + u'/' + account).toStdWString();
        return CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0) != FALSE;
#endif
        QProcess tool;
        tool.start(u"secret-tool"_s, { u"clear"_s, u"user"_s, account, u"server"_s, TEST_SERVICE });
        return tool.waitForFinished(30000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    }

    std::optional<QTemporaryDir> m_dir;
    QString m_path;
    std::shared_ptr<MemoryCipher> m_cipher;
};

FERROWICK_TEST_MAIN(TestSecrets)
#include "test_secrets.moc"
