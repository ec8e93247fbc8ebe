// SPDX-License-Identifier: MIT
#include "core/publisher_signing.h"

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

QByteArray _native_path(const QString& path)
{
#ifdef Q_OS_WIN
    // libzip takes UTF-8 file names on Windows and converts them to wide ones itself.
    return path.toUtf8();
#else
    return QFile::encodeName(path);
#endif
}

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
    std::unique_ptr<zip_t, ZipCloser> archive(zip_open(_native_path(bundle_path).constData(), ZIP_RDONLY, &error));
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

} // namespace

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
