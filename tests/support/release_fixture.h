// SPDX-License-Identifier: MIT
#pragma once

#include "core/store/secrets.h"
#include "core/store/settings.h"
#include "support/fake_play_server.h"
#include "support/signed_archive.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// What a test of a release needs around it: a temporary folder, the tests' Play stand-in with
// its service-account key, a secret store that holds the key, and settings that point at the
// folder's workspace. The Play API root goes to the stand-in while the fixture lives.
namespace ferrowick::test {

// One RSA key for the whole test program: making one takes a while.
TestKey& shared_key();

// A bundle as a toolchain would produce it, signed with a fresh certificate of this subject.
bool write_signed_bundle(const QString& path, const NameAttributes& subject = { { "CN", QStringLiteral("Upload") } });

class ReleaseFixture {
public:
    ReleaseFixture();
    ~ReleaseFixture();
    ReleaseFixture(const ReleaseFixture&) = delete;
    ReleaseFixture& operator=(const ReleaseFixture&) = delete;

    // Starts the stand-in with one completed release of live_code on internal and the code it
    // gives the next bundle; stores the key. False when any of it failed.
    bool start(qint64 live_code = 7, qint64 next_code = 8);

    QString path(const QString& relative) const { return m_tmp.filePath(relative); }
    FakePlayServer& server() { return *m_server; }
    core::SecretStore& store() { return *m_store; }
    core::Settings settings;

    // The text holds the private key, a token the stand-in issued or one of the extra secrets.
    bool has_secret(const QString& text) const;
    QStringList extra_secrets;

private:
    QTemporaryDir m_tmp;
    std::unique_ptr<FakePlayServer> m_server;
    std::unique_ptr<core::SecretStore> m_store;
};

} // namespace ferrowick::test
