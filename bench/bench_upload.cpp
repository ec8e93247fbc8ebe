// SPDX-License-Identifier: MIT
// A 200 MB bundle uploaded (dry run) to the local fake Play server: throughput against a plain
// copy of the same file, and the process's peak memory, which must stay within a few chunks.
#include "core/publisher.h"

#include "bench_support.h"
#include "support/fake_play_server.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>

using namespace Qt::StringLiterals;
using namespace ferrowick;

#ifdef __SANITIZE_ADDRESS__
// AddressSanitizer keeps freed blocks in a 256 MiB quarantine, which would count every chunk
// ever sent as still resident; without it the peak reflects what the upload really holds.
extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
}
#endif

namespace {

constexpr qint64 MIB = 1024 * 1024;

using bench::peak_rss_mib;

bool write_random(const QString& path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(MIB, '\0');
    for (qint64 done = 0; done < size; done += block.size()) {
        QRandomGenerator::global()->fillRange(
            reinterpret_cast<quint32*>(block.data()), static_cast<qsizetype>(block.size() / 4));
        if (file.write(block.constData(), std::min<qint64>(block.size(), size - done)) < 0)
            return false;
    }
    return file.flush();
}

QByteArray sha256_of(const QString& path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    return file.open(QIODevice::ReadOnly) && hash.addData(&file) ? hash.result() : QByteArray();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    qputenv("FERROWICK_DATA_DIR", QFile::encodeName(dir.filePath(u"data"_s)));

    const qint64 size = 200 * 1000 * 1000;
    const QString bundle = dir.filePath(u"app-release.aab"_s);
    if (!write_random(bundle, size)) {
        std::fprintf(stderr, "cannot write the bundle\n");
        return 1;
    }

    QElapsedTimer timer;
    timer.start();
    if (!QFile::copy(bundle, dir.filePath(u"copy.aab"_s))) {
        std::fprintf(stderr, "cannot copy the bundle\n");
        return 1;
    }
    const double copy_s = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    QFile::remove(dir.filePath(u"copy.aab"_s));

    test::TestKey key;
    test::FakePlayServer server(key);
    if (!key.is_valid() || !server.start()) {
        std::fprintf(stderr, "cannot start the fake Play server\n");
        return 1;
    }
    qputenv("FERROWICK_PLAY_API_ROOT", server.root().toUtf8());
    server.set_version_code(2);

    const double rss_before = peak_rss_mib();
    int reports = 0;
    timer.restart();
    core::PublishResult result;
    try {
        result = core::upload(server.key_json(key), u"uz.ferrowick.bench"_s, bundle, u"internal"_s, std::nullopt,
            u"completed"_s, true, {}, {}, [&](int) { ++reports; });
    } catch (const core::PublishError& error) {
        std::fprintf(stderr, "upload failed: %s\n", error.what());
        return 1;
    }
    const double upload_s = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    const double rss_after = peak_rss_mib();

    const bool intact = server.received_sha256() == sha256_of(bundle) && server.problems().isEmpty();
    const double mb = static_cast<double>(size) / 1e6;
    const double chunk_mib = static_cast<double>(core::UPLOAD_CHUNK_SIZE) / static_cast<double>(MIB);
    std::printf("bundle                 : %.0f MB, %lld chunks of %.0f MiB, %d progress reports\n", mb,
        static_cast<long long>(server.chunk_sizes().size()), chunk_mib, reports);
    std::printf("plain file copy        : %7.3f s  %8.1f MB/s\n", copy_s, mb / copy_s);
    std::printf("upload to fake server  : %7.3f s  %8.1f MB/s  (%.1fx the copy time)\n", upload_s, mb / upload_s,
        upload_s / copy_s);
    std::printf("peak RSS before upload : %7.1f MiB\n", rss_before);
    std::printf("peak RSS after upload  : %7.1f MiB  (+%.1f MiB = %.1f chunks, client and server together)\n",
        rss_after, rss_after - rss_before, (rss_after - rss_before) / chunk_mib);
    std::printf("bundle arrived intact  : %s; result ok=%s\n", intact ? "yes" : "NO", result.ok ? "yes" : "no");
    return intact && result.ok ? 0 : 1;
}
