// SPDX-License-Identifier: MIT
// Redaction of a build log through the shared store, and the first read of a large secret
// file. With FERROWICK_IN_KEYRING_SESSION set (scripts/with-keyring.sh) the store opening is
// also measured with the keyring cipher.
#include "core/store/secrets.h"

#include "support/plain_cipher.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;
using namespace ferrowick;

namespace {

// Seals nothing: isolates the store's own cost from the cipher's.
using PassThroughCipher = test::PlainCipher;

QString fake_password(int n)
{
    return u"pw-%1-%2"_s.arg(n).arg(QUuid::createUuid().toString(QUuid::Id128).left(12));
}

void bench_redact(const QString& dir)
{
    const auto cipher = std::make_shared<PassThroughCipher>();
    core::SecretStore store(dir + u"/redact.bin"_s, cipher);
    // 20 stored text values: four credential records and four more texts.
    std::vector<QString> secrets;
    for (int app = 0; app < 4; ++app) {
        const QString alias = u"upload-%1"_s.arg(app);
        const QString file = u"/home/dev/keys/app-%1.jks"_s.arg(app);
        const QString store_pw = fake_password(app * 2);
        const QString key_pw = fake_password(app * 2 + 1);
        store.set_keystore_creds(u"apps/app-%1"_s.arg(app), store_pw, key_pw, alias, file);
        secrets.insert(secrets.end(), { store_pw, key_pw, alias, file });
    }
    for (int i = 0; i < 4; ++i) {
        const QString value = fake_password(100 + i);
        store.set(u"token-%1"_s.arg(i), value.toStdString());
        secrets.push_back(value);
    }

    constexpr int LINES = 100000;
    QStringList lines;
    lines.reserve(LINES);
    for (int i = 0; i < LINES; ++i) {
        QString line = u"> Task :app:compileReleaseKotlin step %1 of the build, nothing secret on this line"_s.arg(i);
        if (i % 100 == 0)
            line += u" -Pandroid.injected.signing.store.password="_s + secrets[static_cast<size_t>(i / 100) % 20];
        lines.append(line);
    }

    core::redact(lines.first(), store); // fills the cache
    QElapsedTimer timer;
    timer.start();
    qsizetype changed = 0;
    for (const QString& line : std::as_const(lines)) {
        if (core::redact(line, store).size() != line.size())
            ++changed;
    }
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    std::printf("redact: %d lines, %zu stored secrets, %lld lines changed: %.3f s, %.0f lines/s\n", LINES,
        secrets.size(), static_cast<long long>(changed), seconds, LINES / seconds);
}

void bench_open(const QString& dir, const std::shared_ptr<core::Cipher>& cipher)
{
    const QString path = dir + u"/open-"_s + cipher->name() + u".bin"_s;
    {
        core::SecretStore store(path, cipher);
        QString key_text = u"{\n  \"type\": \"service_account\",\n  \"private_key\": \""_s;
        key_text += QString(1700, u'k') + u"\",\n  \"client_email\": \"bench@example.iam.gserviceaccount.com\"\n}\n"_s;
        store.set_service_account(key_text);
        for (int app = 1; app < 200; ++app)
            store.set_keystore_creds(u"workspace/group/app-%1"_s.arg(app), fake_password(app), fake_password(-app),
                u"upload"_s, u"android/app/upload-%1.jks"_s.arg(app));
    }

    constexpr int ROUNDS = 20;
    std::vector<double> times;
    for (int round = 0; round < ROUNDS; ++round) {
        QElapsedTimer timer;
        timer.start();
        const core::SecretStore store(path, cipher);
        const bool found = store.get(u"sa_json"_s).has_value();
        times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        if (!found)
            std::printf("open: entry missing\n");
    }
    std::sort(times.begin(), times.end());
    std::printf("open (%s cipher): 200 entries, first get: median %.3f ms, min %.3f ms, max %.3f ms over %d rounds\n",
        qPrintable(cipher->name()), times[ROUNDS / 2], times.front(), times.back(), ROUNDS);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    try {
        bench_redact(dir.path());
        bench_open(dir.path(), std::make_shared<PassThroughCipher>());
        if (!qEnvironmentVariableIsEmpty("FERROWICK_IN_KEYRING_SESSION"))
            bench_open(dir.path(),
                std::make_shared<core::KeyringCipher>(u"FerrowickGUI-bench"_s, QUuid::createUuid().toString()));
        else
            std::printf("open (keyring cipher): skipped, run inside scripts/with-keyring.sh\n");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_secrets: %s\n", error.what());
        return 1;
    }
    return 0;
}
