// SPDX-License-Identifier: MIT
#include "core/play/publisher_signing.h"
#include "core/play/zip_path_p.h"

#include <QByteArray>
#include <QFile>
#include <QStringList>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <zip.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace ferrowick::core {

namespace {

const QString _DEBUG_CERT_MARKER = u"cn=android debug"_s;

// A JAR signature block holds one signer and its chain: a few kilobytes. Anything far larger
// is not a block worth examining, and reading it could exhaust memory on a hostile archive.
constexpr zip_uint64_t MAX_BLOCK_SIZE = 1024 * 1024;

struct ZipCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
struct Pkcs7Free {
    void operator()(PKCS7* p7) const { PKCS7_free(p7); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};
using Certificate = std::unique_ptr<X509, X509Free>;

bool _is_signature_block(const QString& name)
{
    const QString upper = name.toUpper();
    return upper.startsWith(u"META-INF/"_s)
        && (upper.endsWith(u".RSA"_s) || upper.endsWith(u".DSA"_s) || upper.endsWith(u".EC"_s));
}

// The decompressed data of the first signature block in central-directory order.
std::optional<QByteArray> _first_signature_block(const QString& bundle_path)
{
    int error = 0;
    std::unique_ptr<zip_t, ZipCloser> archive(zip_open(_zip_path(bundle_path).constData(), ZIP_RDONLY, &error));
    if (!archive)
        return std::nullopt;

    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const char* name = zip_get_name(archive.get(), index, ZIP_FL_ENC_GUESS);
        if (!name || !_is_signature_block(QString::fromUtf8(name)))
            continue;

        std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive.get(), index, 0));
        if (!file)
            return std::nullopt;
        // The stored size may lie, so the limit is enforced on what is actually read.
        QByteArray data;
        char buffer[16384];
        for (;;) {
            const zip_int64_t n = zip_fread(file.get(), buffer, sizeof buffer);
            if (n < 0)
                return std::nullopt;
            if (n == 0)
                break;
            if (static_cast<zip_uint64_t>(data.size()) + static_cast<zip_uint64_t>(n) > MAX_BLOCK_SIZE)
                return std::nullopt;
            data.append(buffer, static_cast<qsizetype>(n));
        }
        return data;
    }
    return std::nullopt;
}

Certificate _certificate_from_pkcs7(const QByteArray& der)
{
    const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
    std::unique_ptr<PKCS7, Pkcs7Free> p7(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
    if (!p7 || !PKCS7_type_is_signed(p7.get()) || !p7->d.sign)
        return nullptr;
    STACK_OF(X509)* certs = p7->d.sign->cert;
    if (!certs || sk_X509_num(certs) <= 0)
        return nullptr;
    X509* first = sk_X509_value(certs, 0);
    if (!first || X509_up_ref(first) != 1)
        return nullptr;
    return Certificate(first);
}

Certificate _signing_certificate(const QString& bundle_path)
{
    const std::optional<QByteArray> block = _first_signature_block(bundle_path);
    if (!block)
        return nullptr;
    return _certificate_from_pkcs7(*block);
}

QString _subject_text(X509* cert)
{
    const X509_NAME* name = X509_get_subject_name(cert);
    if (!name)
        return {};
    // RFC 4514 lets characters outside ASCII stand as UTF-8; escaping them as \XX bytes would
    // make a subject in Uzbek or Russian unreadable.
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    if (bio && X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) >= 0) {
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio.get(), &data);
        if (size >= 0)
            return QString::fromUtf8(data, static_cast<qsizetype>(size));
    }
    // "/C=US/O=Android/CN=Android Debug": still every type=value pair.
    char* line = X509_NAME_oneline(name, nullptr, 0);
    if (!line)
        return {};
    QString text = QString::fromUtf8(line);
    OPENSSL_free(line);
    return text;
}

QString _sha1_fingerprint(const X509* cert)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(cert, EVP_sha1(), digest, &length) != 1 || length == 0)
        return u"?"_s;
    const QByteArray bytes(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length));
    return QString::fromLatin1(bytes.toHex(':').toUpper());
}

std::optional<QString> _check(const QString& bundle_path)
{
    const Certificate cert = _signing_certificate(bundle_path);
    if (!cert)
        return std::nullopt;
    const QString subject = _subject_text(cert.get());
    if (!subject.toLower().contains(_DEBUG_CERT_MARKER))
        return std::nullopt;
    const QString fingerprint = _sha1_fingerprint(cert.get());
    const QStringList lines = {
        u"Bu AAB DEBUG kalit bilan imzolangan (sertifikat: "_s + subject + u", SHA1: "_s + fingerprint
            + u") — Play buni HAR DOIM rad etadi (HTTP 403 \"wrong key\")."_s,
        QString(),
        u"Sabab odatda: `android/key.properties` fayli topilmadi yoki noto'g'ri yo'l ko'rsatilgan — "
        u"shu holda Gradle jimgina DEBUG kalit bilan imzolab qo'yadi."_s,
        QString(),
        u"Yechim: `key.properties` (storeFile/storePassword/keyAlias/keyPassword) to'g'ri sozlangan "
        u"haqiqiy release keystore bilan AAB'ni qayta quring."_s,
    };
    return lines.join(u'\n');
}

// Protocol Buffers' wire format, as far as the manifest needs it: aapt2 writes a bundle's
// manifest as an XmlNode message (its Resources.proto), not as text.
struct ProtoField {
    quint32 number = 0;
    quint32 wire = 0;
    quint64 varint = 0;
    QByteArrayView bytes; // a length-delimited field's content
};

bool _varint(QByteArrayView& data, quint64& out)
{
    out = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (data.isEmpty())
            return false;
        const auto byte = static_cast<quint8>(data.front());
        data = data.sliced(1);
        out |= quint64(byte & 0x7f) << shift;
        if (!(byte & 0x80))
            return true;
    }
    return false;
}

// The next field; false at the end or on a fault.
bool _field(QByteArrayView& data, ProtoField& field)
{
    quint64 key = 0;
    if (data.isEmpty() || !_varint(data, key))
        return false;
    field.number = static_cast<quint32>(key >> 3);
    field.wire = static_cast<quint32>(key & 7);
    switch (field.wire) {
    case 0:
        return _varint(data, field.varint);
    case 1:
    case 5: {
        const qsizetype size = field.wire == 1 ? 8 : 4;
        if (data.size() < size)
            return false;
        data = data.sliced(size);
        return true;
    }
    case 2: {
        quint64 length = 0;
        if (!_varint(data, length) || length > static_cast<quint64>(data.size()))
            return false;
        field.bytes = data.first(static_cast<qsizetype>(length));
        data = data.sliced(static_cast<qsizetype>(length));
        return true;
    }
    default:
        return false;
    }
}

// Sub-message `number` of a message, first occurrence.
std::optional<QByteArrayView> _message(QByteArrayView data, quint32 number)
{
    ProtoField field;
    while (_field(data, field))
        if (field.number == number && field.wire == 2)
            return field.bytes;
    return std::nullopt;
}

// manifest's android:versionCode: XmlNode.element(1) > XmlElement.attribute(4) with name(2)
// "versionCode", its value(3) as text or its compiled_item(6) > Item.prim(7) >
// Primitive.int_decimal_value(6) or int_hexadecimal_value(7).
std::optional<qint64> _manifest_version_code(const QByteArray& manifest)
{
    const auto element = _message(manifest, 1);
    if (!element)
        return std::nullopt;
    QByteArrayView data = *element;
    ProtoField field;
    while (_field(data, field)) {
        if (field.number != 4 || field.wire != 2)
            continue;
        QByteArrayView attribute = field.bytes;
        ProtoField part;
        QByteArrayView name;
        QByteArrayView value;
        std::optional<qint64> compiled;
        while (_field(attribute, part)) {
            if (part.number == 2 && part.wire == 2)
                name = part.bytes;
            else if (part.number == 3 && part.wire == 2)
                value = part.bytes;
            else if (part.number == 6 && part.wire == 2)
                if (const auto prim = _message(part.bytes, 7)) {
                    QByteArrayView primitive = *prim;
                    ProtoField number;
                    while (_field(primitive, number))
                        if ((number.number == 6 || number.number == 7) && number.wire == 0)
                            compiled = static_cast<qint64>(static_cast<quint32>(number.varint));
                }
        }
        if (name != "versionCode")
            continue;
        bool ok = false;
        const qint64 text = QByteArray(value.data(), value.size()).trimmed().toLongLong(&ok);
        if (ok)
            return text;
        return compiled;
    }
    return std::nullopt;
}

BundleFacts _examine(const QString& bundle_path)
{
    BundleFacts facts;
    int error = 0;
    std::unique_ptr<zip_t, ZipCloser> archive(zip_open(_zip_path(bundle_path).constData(), ZIP_RDONLY, &error));
    if (!archive)
        return facts;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    facts.archive = count >= 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
        if (name && _is_signature_block(QString::fromUtf8(name)))
            facts.has_signature = true;
    }
    const zip_int64_t manifest = zip_name_locate(archive.get(), "base/manifest/AndroidManifest.xml", 0);
    if (manifest < 0)
        return facts;
    std::unique_ptr<zip_file_t, ZipFileCloser> file(
        zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(manifest), 0));
    if (!file)
        return facts;
    QByteArray data;
    char buffer[16384];
    for (;;) {
        const zip_int64_t n = zip_fread(file.get(), buffer, sizeof buffer);
        if (n < 0)
            return facts;
        if (n == 0)
            break;
        if (static_cast<zip_uint64_t>(data.size()) + static_cast<zip_uint64_t>(n) > MAX_BLOCK_SIZE)
            return facts;
        data.append(buffer, static_cast<qsizetype>(n));
    }
    facts.version_code = _manifest_version_code(data);
    return facts;
}

} // namespace

BundleFacts examine_bundle(const QString& bundle_path)
{
    try {
        return _examine(bundle_path);
    } catch (...) {
        return {};
    }
}

std::optional<QString> unsigned_bundle_refusal(const BundleFacts& facts)
{
    if (!facts.archive || facts.has_signature)
        return std::nullopt;
    return QStringList {
        u"Bu AAB imzolanmagan: META-INF/ ichida imzo bloki (.RSA, .DSA yoki .EC) yo'q — Play imzosiz AAB'ni HAR "
        u"DOIM rad etadi."_s,
        QString(),
        u"Sabab odatda: release build'da imzo sozlanmagan — `android/key.properties` yo'q yoki "
        u"`build.gradle`'dagi signingConfig release'ga ulanmagan."_s,
        QString(),
        u"Yechim: `key.properties` (storeFile/storePassword/keyAlias/keyPassword) to'g'ri sozlangan haqiqiy "
        u"release keystore bilan AAB'ni qayta quring."_s,
    }
        .join(u'\n');
}

std::optional<QString> check_debug_signature(const QString& bundle_path)
{
    std::optional<QString> warning;
    try {
        warning = _check(bundle_path);
    } catch (...) {
        // Out of memory while examining the bundle: the check only warns, it never blocks.
        warning.reset();
    }
    // A failed parse leaves entries in this thread's OpenSSL error queue; they must not surface
    // later as the cause of an unrelated TLS failure on the same worker.
    ERR_clear_error();
    return warning;
}

} // namespace ferrowick::core
