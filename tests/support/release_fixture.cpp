// SPDX-License-Identifier: MIT
#include "support/release_fixture.h"

#include "support/fixtures.h"
#include "support/plain_cipher.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace ferrowick::test {

TestKey& shared_key()
{
    static TestKey key;
    return key;
}

bool write_signed_bundle(const QString& path, const NameAttributes& subject)
{
    const SignatureBlock block = make_signature_block(subject);
    return !block.pkcs7.isEmpty() && QDir().mkpath(QFileInfo(path).absolutePath())
        && write_zip(path,
            { { u"base/manifest/AndroidManifest.xml"_s, "manifest" },
                { u"META-INF/MANIFEST.MF"_s, "Manifest-Version: 1.0\r\n" }, { u"META-INF/UPLOAD.RSA"_s, block.pkcs7 } });
}

ReleaseFixture::ReleaseFixture() = default;

ReleaseFixture::~ReleaseFixture()
{
    m_store.reset();
    m_server.reset();
    qunsetenv("FERROWICK_PLAY_API_ROOT");
}

bool ReleaseFixture::start(qint64 live_code, qint64 next_code)
{
    if (!m_tmp.isValid() || !shared_key().is_valid())
        return false;
    m_server = std::make_unique<FakePlayServer>(shared_key());
    if (!m_server->start())
        return false;
    qputenv("FERROWICK_PLAY_API_ROOT", m_server->root().toUtf8());
    m_server->set_tracks({ { "tracks",
        { { { "track", "internal" },
            { "releases",
                { { { "versionCodes", { std::to_string(live_code) } }, { "status", "completed" } } } } } } } });
    m_server->set_version_code(next_code);
    m_store = std::make_unique<core::SecretStore>(path(u"secrets.bin"_s), std::make_shared<PlainCipher>());
    m_store->set_service_account(m_server->key_json(shared_key()));
    settings = core::Settings();
    settings.workspace_dir = path(u"ws"_s);
    settings.developer_id = u"5550001"_s;
    return true;
}

bool ReleaseFixture::has_secret(const QString& text) const
{
    if (text.contains(u"PRIVATE KEY"_s) || text.contains(QString::fromLatin1(shared_key().private_pem().mid(40, 40))))
        return true;
    // Any line of the key's body, as a key printed whole or cut would show it.
    for (const QByteArray& line : shared_key().private_pem().split('\n'))
        if (line.size() >= 40 && text.contains(QString::fromLatin1(line.trimmed())))
            return true;
    for (const QString& secret : extra_secrets)
        if (!secret.isEmpty() && text.contains(secret))
            return true;
    if (m_server)
        for (const QByteArray& token : m_server->issued_tokens())
            if (text.contains(QString::fromLatin1(token)))
                return true;
    return false;
}

} // namespace ferrowick::test
