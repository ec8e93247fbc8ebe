// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <utility>

// Signed bundles made at run time: a fresh key and a self-signed certificate for each block,
// so that no key or keystore is ever kept in the tree.
namespace ferrowick::test {

// The attributes of a certificate name in stored order, least specific first:
// {{"C", "US"}, {"O", "Android"}, {"CN", "Android Debug"}} reads "CN=Android Debug,O=Android,C=US".
using NameAttributes = QList<std::pair<QByteArray, QString>>;

struct SignatureBlock {
    QByteArray pkcs7; // DER PKCS#7 signed data, as a JAR signer writes META-INF/*.RSA
    QByteArray certificate; // DER of the signer's certificate
};

struct BlockOptions {
    bool include_certificate = true;
    // Empty: a detached signature over a small signature file, as in a real bundle. Otherwise
    // this content is carried inside the block (to make blocks of a chosen size).
    QByteArray embedded_content;
};

// Both fields are empty when OpenSSL fails.
SignatureBlock make_signature_block(const NameAttributes& subject, const BlockOptions& options = {});

struct ZipEntry {
    QString name;
    QByteArray data;
    bool compress = true;
};

// Writes a ZIP archive with the entries in this order. False on failure.
bool write_zip(const QString& path, const QList<ZipEntry>& entries);

// A bundle's base/manifest/AndroidManifest.xml as aapt2 writes it (an XmlNode message of its
// Resources.proto) with android:versionCode: as the attribute's text, or only as its compiled
// integer.
QByteArray manifest_proto(qint64 version_code, bool as_text = true);

// A release-signed bundle whose manifest says version_code. False on failure.
bool write_release_bundle(const QString& path, qint64 version_code);

} // namespace ferrowick::test
