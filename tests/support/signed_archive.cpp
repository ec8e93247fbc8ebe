// SPDX-License-Identifier: MIT
#include "support/signed_archive.h"

#include <QFile>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <zip.h>

#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

namespace ferrowick::test {

namespace {

struct Free {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(PKCS7* p) const { PKCS7_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
};
template <typename T> using Owned = std::unique_ptr<T, Free>;

template <typename T, typename Encode> QByteArray _der(T* object, Encode encode)
{
    const int size = encode(object, nullptr);
    if (size <= 0)
        return {};
    QByteArray der(size, '\0');
    auto* out = reinterpret_cast<unsigned char*>(der.data());
    return encode(object, &out) == size ? der : QByteArray();
}

Owned<X509> _self_signed(EVP_PKEY* key, const NameAttributes& subject)
{
    Owned<X509> cert(X509_new());
    if (!cert || X509_set_version(cert.get(), 2) != 1 || ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1) != 1
        || !X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0)
        || !X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * 365))
        return nullptr;
    X509_NAME* name = X509_get_subject_name(cert.get());
    for (const auto& [field, value] : subject) {
        const QByteArray text = value.toUtf8();
        if (X509_NAME_add_entry_by_txt(name, field.constData(), MBSTRING_UTF8,
                reinterpret_cast<const unsigned char*>(text.constData()), static_cast<int>(text.size()), -1, 0)
            != 1)
            return nullptr;
    }
    if (X509_set_issuer_name(cert.get(), name) != 1 || X509_set_pubkey(cert.get(), key) != 1
        || X509_sign(cert.get(), key, EVP_sha256()) <= 0)
        return nullptr;
    return cert;
}

} // namespace

SignatureBlock make_signature_block(const NameAttributes& subject, const BlockOptions& options)
{
    Owned<EVP_PKEY> key(EVP_EC_gen("P-256"));
    if (!key)
        return {};
    Owned<X509> cert = _self_signed(key.get(), subject);
    if (!cert)
        return {};

    const bool detached = options.embedded_content.isEmpty();
    const QByteArray content
        = detached ? QByteArray("Signature-Version: 1.0\r\nCreated-By: test\r\n\r\n") : options.embedded_content;
    Owned<BIO> input(BIO_new_mem_buf(content.constData(), static_cast<int>(content.size())));
    int flags = PKCS7_BINARY;
    if (detached)
        flags |= PKCS7_DETACHED;
    if (!options.include_certificate)
        flags |= PKCS7_NOCERTS;
    Owned<PKCS7> p7(input ? PKCS7_sign(cert.get(), key.get(), nullptr, input.get(), flags) : nullptr);
    if (!p7)
        return {};
    return { _der(p7.get(), i2d_PKCS7), _der(cert.get(), i2d_X509) };
}

bool write_zip(const QString& path, const QList<ZipEntry>& entries)
{
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        return false;
    for (const ZipEntry& entry : entries) {
        // The buffers stay alive until zip_close, which is when libzip reads them.
        zip_source_t* source
            = zip_source_buffer(archive, entry.data.constData(), static_cast<zip_uint64_t>(entry.data.size()), 0);
        if (!source) {
            zip_discard(archive);
            return false;
        }
        const zip_int64_t index = zip_file_add(archive, entry.name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            zip_discard(archive);
            return false;
        }
        if (zip_set_file_compression(
                archive, static_cast<zip_uint64_t>(index), entry.compress ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0)
            != 0) {
            zip_discard(archive);
            return false;
        }
    }
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        return false;
    }
    return true;
}

namespace {

QByteArray _varint(quint64 value)
{
    QByteArray out;
    do {
        char byte = static_cast<char>(value & 0x7f);
        value >>= 7;
        if (value)
            byte = static_cast<char>(byte | 0x80);
        out += byte;
    } while (value);
    return out;
}

QByteArray _bytes_field(int number, const QByteArray& content)
{
    return _varint(static_cast<quint64>(number) << 3 | 2) + _varint(static_cast<quint64>(content.size())) + content;
}

QByteArray _varint_field(int number, quint64 value)
{
    return _varint(static_cast<quint64>(number) << 3) + _varint(value);
}

} // namespace

QByteArray manifest_proto(qint64 version_code, bool as_text)
{
    const QByteArray android = "http://schemas.android.com/apk/res/android";
    const auto attribute = [&](const QByteArray& name, const QByteArray& value, std::optional<qint64> number) {
        QByteArray out = _bytes_field(1, android) + _bytes_field(2, name);
        if (!value.isEmpty())
            out += _bytes_field(3, value);
        out += _varint_field(5, 0x0101021b);
        if (number)
            out += _bytes_field(6, _bytes_field(7, _varint_field(6, static_cast<quint64>(*number))));
        return _bytes_field(4, out);
    };
    const QByteArray element = _bytes_field(1, _bytes_field(1, "android") + _bytes_field(2, android))
        + _bytes_field(3, "manifest") + attribute("versionName", "1.0.0", std::nullopt)
        + attribute("versionCode", as_text ? QByteArray::number(version_code) : QByteArray(), version_code)
        + attribute("package", "uz.ferrowick.demo", std::nullopt);
    return _bytes_field(1, element);
}

bool write_release_bundle(const QString& path, qint64 version_code)
{
    const SignatureBlock block
        = make_signature_block({ { "C", u"UZ"_s }, { "O", u"Ferrowick"_s }, { "CN", u"Release"_s } });
    if (block.pkcs7.isEmpty())
        return false;
    return write_zip(path,
        { { u"base/manifest/AndroidManifest.xml"_s, manifest_proto(version_code) },
            { u"base/dex/classes.dex"_s, QByteArray(4096, 'd') }, { u"META-INF/UPLOAD.RSA"_s, block.pkcs7 } });
}

} // namespace ferrowick::test
