// SPDX-License-Identifier: MIT
#include "core/play/publisher_signing.h"

#include "support/fixtures.h"
#include "support/signed_archive.h"
#include "support/test_main.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

using namespace Qt::StringLiterals;
using namespace ferrowick;
using test::NameAttributes;
using test::SignatureBlock;
using test::ZipEntry;

Q_DECLARE_METATYPE(ferrowick::test::NameAttributes)

namespace {

const NameAttributes DEBUG_SUBJECT = { { "C", u"US"_s }, { "O", u"Android"_s }, { "CN", u"Android Debug"_s } };
const NameAttributes RELEASE_SUBJECT
    = { { "C", u"UZ"_s }, { "L", u"Toshkent"_s }, { "O", u"Acme"_s }, { "CN", u"Acme Release"_s } };

// What a signed bundle holds besides its signature block.
QList<ZipEntry> bundle_entries()
{
    return { { u"BundleConfig.pb"_s, QByteArray(64, 'b') },
        { u"base/manifest/AndroidManifest.xml"_s, QByteArray(256, 'm') },
        { u"META-INF/MANIFEST.MF"_s, "Manifest-Version: 1.0\r\n\r\n" },
        { u"META-INF/CERT.SF"_s, "Signature-Version: 1.0\r\n\r\n" } };
}

QByteArray block_of_kind(const QString& kind)
{
    if (kind == u"debug"_s)
        return test::make_signature_block(DEBUG_SUBJECT).pkcs7;
    if (kind == u"release"_s)
        return test::make_signature_block(RELEASE_SUBJECT).pkcs7;
    return "not a signature block";
}

} // namespace

class TestPublisherSigning : public QObject {
    Q_OBJECT

private slots:
    void debug_certificate_gives_the_warning()
    {
        const SignatureBlock block = test::make_signature_block(DEBUG_SUBJECT);
        QVERIFY(!block.pkcs7.isEmpty());
        QList<ZipEntry> entries = bundle_entries();
        entries.append({ u"META-INF/CERT.RSA"_s, block.pkcs7 });
        const QString bundle = write_bundle(entries);

        const std::optional<QString> warning = core::check_debug_signature(bundle);
        QVERIFY(warning);
        const QString fingerprint = QString::fromLatin1(
            QCryptographicHash::hash(block.certificate, QCryptographicHash::Sha1).toHex(':').toUpper());
        const QString expected
            = u"Bu AAB DEBUG kalit bilan imzolangan (sertifikat: CN=Android Debug,O=Android,C=US, SHA1: "_s
            + fingerprint
            + u") \u2014 Play buni HAR DOIM rad etadi (HTTP 403 \"wrong key\").\n"
              u"\n"
              u"Sabab odatda: `android/key.properties` fayli topilmadi yoki noto'g'ri yo'l ko'rsatilgan \u2014 "
              u"shu holda Gradle jimgina DEBUG kalit bilan imzolab qo'yadi.\n"
              u"\n"
              u"Yechim: `key.properties` (storeFile/storePassword/keyAlias/keyPassword) to'g'ri sozlangan haqiqiy "
              u"release keystore bilan AAB'ni qayta quring."_s;
        QCOMPARE(*warning, expected);
        QVERIFY(QRegularExpression(u"SHA1: [0-9A-F]{2}(:[0-9A-F]{2}){19}\\)"_s).match(*warning).hasMatch());
    }

    void subject_decides_data()
    {
        QTest::addColumn<NameAttributes>("subject");
        QTest::addColumn<QString>("shown"); // empty: no warning

        QTest::addRow("upper-case common name")
            << NameAttributes { { "CN", u"ANDROID DEBUG"_s } } << u"CN=ANDROID DEBUG"_s;
        QTest::addRow("common name beginning with the marker") << NameAttributes { { "O", u"Acme"_s },
            { "CN", u"Android Debugger"_s } } << u"CN=Android Debugger,O=Acme"_s;
        QTest::addRow("letters outside ASCII stay readable") << NameAttributes {
            { "O", u"O\u02BBzbekiston \u0422\u0435\u043B\u0435\u043A\u043E\u043C"_s }, { "CN", u"Android Debug"_s }
        } << u"CN=Android Debug,O=O\u02BBzbekiston \u0422\u0435\u043B\u0435\u043A\u043E\u043C"_s;
        QTest::addRow("release certificate") << RELEASE_SUBJECT << QString();
        QTest::addRow("debug words outside the common name")
            << NameAttributes { { "O", u"Android Debug"_s }, { "CN", u"Acme"_s } } << QString();
    }
    void subject_decides()
    {
        QFETCH(NameAttributes, subject);
        QFETCH(QString, shown);
        const QByteArray block = test::make_signature_block(subject).pkcs7;
        QVERIFY(!block.isEmpty());
        const std::optional<QString> warning
            = core::check_debug_signature(write_bundle({ { u"META-INF/CERT.RSA"_s, block } }));
        if (shown.isEmpty()) {
            QVERIFY2(!warning, qPrintable(warning.value_or(QString())));
        } else {
            QVERIFY(warning);
            QVERIFY2(warning->contains(u"(sertifikat: "_s + shown + u", SHA1: "_s), qPrintable(*warning));
        }
    }

    // What the upload reads from the bundle before sending it: whether it is signed at all, and
    // the version code its manifest gives.
    void bundle_facts_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("archive");
        QTest::addColumn<bool>("signed_");
        QTest::addColumn<qint64>("code"); // 0: none
        QTest::addRow("release-signed, code as text") << u"signed"_s << true << true << qint64(46);
        QTest::addRow("code only compiled") << u"compiled"_s << true << false << qint64(47);
        QTest::addRow("unsigned") << u"unsigned"_s << true << false << qint64(46);
        QTest::addRow("no manifest") << u"no manifest"_s << true << true << qint64(0);
        QTest::addRow("manifest cut short") << u"cut"_s << true << false << qint64(0);
        QTest::addRow("not a zip") << u"bytes"_s << false << false << qint64(0);
    }
    void bundle_facts()
    {
        QFETCH(QString, kind);
        QFETCH(bool, archive);
        QFETCH(bool, signed_);
        QFETCH(qint64, code);
        const QString path = m_dir.filePath(kind + u".aab"_s);
        const QString manifest = u"base/manifest/AndroidManifest.xml"_s;
        if (kind == u"signed"_s)
            QVERIFY(test::write_release_bundle(path, 46));
        else if (kind == u"compiled"_s)
            QVERIFY(test::write_zip(path, { { manifest, test::manifest_proto(47, false) } }));
        else if (kind == u"unsigned"_s)
            QVERIFY(test::write_zip(path, { { manifest, test::manifest_proto(46) } }));
        else if (kind == u"no manifest"_s)
            QVERIFY(test::write_zip(path, { { u"META-INF/CERT.RSA"_s, block_of_kind(u"release"_s) } }));
        else if (kind == u"cut"_s)
            QVERIFY(test::write_zip(path, { { manifest, test::manifest_proto(46).chopped(9) } }));
        else
            QVERIFY(test::write_file(path, "not a zip"));
        const core::BundleFacts facts = core::examine_bundle(path);
        QCOMPARE(facts.archive, archive);
        QCOMPARE(facts.has_signature, signed_);
        QCOMPARE(facts.version_code.value_or(0), code);
        QCOMPARE(core::unsigned_bundle_refusal(facts).has_value(), archive && !signed_);
    }

    void signature_block_names_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("examined");

        QTest::addRow("upper case") << u"META-INF/CERT.RSA"_s << true;
        QTest::addRow("lower case") << u"meta-inf/cert.rsa"_s << true;
        QTest::addRow("dsa block") << u"META-INF/CERT.DSA"_s << true;
        QTest::addRow("ec block") << u"META-INF/KEY.EC"_s << true;
        QTest::addRow("below a sub-folder") << u"META-INF/sub/Cert.Rsa"_s << true;
        QTest::addRow("signature file") << u"META-INF/ANDROIDD.SF"_s << false;
        QTest::addRow("outside META-INF") << u"base/META-INF/CERT.RSA"_s << false;
        QTest::addRow("extension not at the end") << u"META-INF/CERT.RSA.orig"_s << false;
    }
    void signature_block_names()
    {
        QFETCH(QString, name);
        QFETCH(bool, examined);
        QList<ZipEntry> entries = bundle_entries();
        entries.append({ name, block_of_kind(u"debug"_s) });
        QCOMPARE(core::check_debug_signature(write_bundle(entries)).has_value(), examined);
    }

    void only_the_first_block_counts_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("warned");

        // The first entry's name sorts last, so that archive order and name order differ.
        QTest::addRow("debug first") << u"debug"_s << u"release"_s << true;
        QTest::addRow("release first") << u"release"_s << u"debug"_s << false;
        QTest::addRow("unreadable first") << u"garbage"_s << u"debug"_s << false;
    }
    void only_the_first_block_counts()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(bool, warned);
        const QString bundle = write_bundle({ { u"META-INF/ZZZ.RSA"_s, block_of_kind(first) },
            { u"META-INF/MANIFEST.MF"_s, "Manifest-Version: 1.0\r\n" },
            { u"META-INF/AAA.EC"_s, block_of_kind(second) } });
        QCOMPARE(core::check_debug_signature(bundle).has_value(), warned);
    }

    void unusable_block_gives_no_warning_data()
    {
        QTest::addColumn<QByteArray>("block");

        const SignatureBlock debug = test::make_signature_block(DEBUG_SUBJECT);
        QVERIFY(!debug.pkcs7.isEmpty());
        QTest::addRow("not PKCS#7") << QByteArray("-----BEGIN PKCS7-----\nnot der\n");
        QTest::addRow("empty") << QByteArray();
        QTest::addRow("truncated PKCS#7") << debug.pkcs7.left(debug.pkcs7.size() / 2);
        QTest::addRow("bare certificate") << debug.certificate;
        QTest::addRow("PKCS#7 without certificates") << test::make_signature_block(DEBUG_SUBJECT,
            { .include_certificate = false,
                .embedded_content = {} }).pkcs7;
    }
    void unusable_block_gives_no_warning()
    {
        QFETCH(QByteArray, block);
        QVERIFY(!core::check_debug_signature(write_bundle({ { u"META-INF/CERT.RSA"_s, block } })));
    }

    void block_size_is_limited_data()
    {
        QTest::addColumn<int>("content_size");
        QTest::addColumn<bool>("warned");

        // Zeros deflate to almost nothing: the limit must hold for the decompressed data.
        QTest::addRow("just under a mebibyte") << 1024 * 1024 - 8192 << true;
        QTest::addRow("over a mebibyte") << 1024 * 1024 + 1 << false;
    }
    void block_size_is_limited()
    {
        QFETCH(int, content_size);
        QFETCH(bool, warned);
        const QByteArray block = test::make_signature_block(
            DEBUG_SUBJECT, { .include_certificate = true, .embedded_content = QByteArray(content_size, '\0') })
                                     .pkcs7;
        QVERIFY(block.size() > content_size);
        const QString bundle = write_bundle({ { u"META-INF/CERT.RSA"_s, block } });
        QVERIFY(QFileInfo(bundle).size() < 1024 * 1024);
        QCOMPARE(core::check_debug_signature(bundle).has_value(), warned);
    }

    void unreadable_bundle_gives_no_warning_data()
    {
        QTest::addColumn<QString>("kind");

        QTest::addRow("missing file") << u"missing"_s;
        QTest::addRow("folder") << u"folder"_s;
        QTest::addRow("empty file") << u"empty"_s;
        QTest::addRow("not a zip archive") << u"text"_s;
        QTest::addRow("truncated archive") << u"truncated"_s;
        QTest::addRow("damaged block data") << u"crc"_s;
    }
    void unreadable_bundle_gives_no_warning()
    {
        QFETCH(QString, kind);
        const QByteArray block = block_of_kind(u"debug"_s);
        const QString path = m_dir.filePath(u"unreadable-%1.aab"_s.arg(++m_count));
        if (kind == u"folder"_s) {
            QVERIFY(QDir().mkpath(path));
        } else if (kind == u"empty"_s) {
            QVERIFY(test::write_file(path, {}));
        } else if (kind == u"text"_s) {
            QVERIFY(test::write_file(path, "PK\x03\x04 is how it starts, but this is no archive\n"));
        } else if (kind != u"missing"_s) {
            QList<ZipEntry> entries = bundle_entries();
            entries.append({ u"META-INF/CERT.RSA"_s, block, false });
            QVERIFY(test::write_zip(path, entries));
            QByteArray data = test::read_file(path);
            if (kind == u"truncated"_s) {
                data.truncate(data.size() / 2);
            } else {
                // The last bytes of the block are its signature value: the block still parses,
                // so only the archive's checksum can tell that it was damaged.
                const qsizetype at = data.indexOf(block);
                QVERIFY(at > 0);
                data[at + block.size() - 1] = static_cast<char>(data[at + block.size() - 1] ^ 0x5A);
            }
            QVERIFY(test::write_file(path, data));
        }
        QVERIFY(!core::check_debug_signature(path));
    }

private:
    QString write_bundle(const QList<ZipEntry>& entries)
    {
        const QString path = m_dir.filePath(u"app-release-%1.aab"_s.arg(++m_count));
        if (!test::write_zip(path, entries))
            QTest::qFail("cannot write the test bundle", __FILE__, __LINE__);
        return path;
    }

    QTemporaryDir m_dir;
    int m_count = 0;
};

FERROWICK_TEST_MAIN(TestPublisherSigning)
#include "test_publisher_signing.moc"
