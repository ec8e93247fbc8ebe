// SPDX-License-Identifier: MIT
// A 200 MB bundle uploaded (dry run) to the local fake Play server, against curl sending the
// same file in the same 8 MiB resumable chunks to the same server in the same run, and the
// uploading process's peak memory, which must stay within one chunk plus 4 MiB above idle. The server
// runs in a child process (this program with --serve), which also writes the bundle, so that
// neither its buffers nor the writing count.
#include "core/play/publisher.h"

#include "bench_support.h"
#include "support/fake_play_server.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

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
constexpr int ROUNDS = 3;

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

// The bundle cut into chunk files, so that curl sends each with -T as a whole request.
QStringList split(const QString& bundle, const QString& folder)
{
    QFile in(bundle);
    if (!in.open(QIODevice::ReadOnly))
        return {};
    QStringList parts;
    while (!in.atEnd()) {
        const QString path = folder + u"/part-%1"_s.arg(parts.size());
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(in.read(core::UPLOAD_CHUNK_SIZE)) < 0)
            return {};
        parts.append(path);
    }
    return parts;
}

// The child: the fake server, driven by one-line commands on stdin, one answer line each.
int serve(const QString& folder, qint64 size)
{
    const QString bundle = folder + u"/app-release.aab"_s;
    if (!write_random(bundle, size) || split(bundle, folder).isEmpty())
        return 1;
    test::TestKey key;
    test::FakePlayServer server(key);
    if (!key.is_valid() || !server.start())
        return 1;
    server.set_version_code(2);
    std::cout << server.root().toStdString() << '\n'
              << server.key_json(key).toUtf8().toBase64().toStdString() << '\n'
              << sha256_of(bundle).toHex().toStdString() << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
        if (line.rfind("session ", 0) == 0)
            std::cout << server.begin_upload(std::stoll(line.substr(8))).toStdString() << std::endl;
        else if (line == "sha")
            std::cout << server.received_sha256().toHex().toStdString() << ' ' << server.problems().size() << std::endl;
        else
            std::cout << '?' << std::endl;
    }
    return 0;
}

class Server {
public:
    bool start(const QString& program, const QString& folder)
    {
        m_process.start(program, { u"--serve"_s, folder });
        if (!m_process.waitForStarted())
            return false;
        root = read_line();
        key_json = QString::fromUtf8(QByteArray::fromBase64(read_line().toLatin1()));
        sha = QByteArray::fromHex(read_line().toLatin1());
        return !root.isEmpty() && !key_json.isEmpty() && !sha.isEmpty();
    }

    QString ask(const QByteArray& command)
    {
        m_process.write(command + '\n');
        return read_line();
    }

    // The bundle arrived whole and the server found nothing wrong.
    bool intact() { return ask("sha") == QString::fromLatin1(sha.toHex()) + u" 0"_s; }

    ~Server()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
    }

    QString root;
    QString key_json;
    QByteArray sha; // of the bundle

private:
    QString read_line()
    {
        while (!m_process.canReadLine())
            if (!m_process.waitForReadyRead(30000))
                return {};
        return QString::fromUtf8(m_process.readLine().trimmed());
    }

    QProcess m_process;
};

// One curl process, one kept-alive connection, one PUT per chunk with its Content-Range.
double curl_upload(Server& server, const QString& curl, const QStringList& parts, qint64 total)
{
    const QString session = server.ask("session " + QByteArray::number(total));
    QStringList args;
    qint64 offset = 0;
    for (const QString& part : parts) {
        const qint64 length = QFile(part).size();
        if (!args.isEmpty())
            args << u"--next"_s;
        // curl asks "Expect: 100-continue" for large bodies and would wait for an answer
        // that the stand-in never gives.
        args << u"-sS"_s << u"--http1.1"_s << u"-o"_s << u"/dev/null"_s << u"-w"_s << u"%{http_code}\\n"_s << u"-H"_s
             << u"Expect:"_s << u"-H"_s << u"Content-Type: application/octet-stream"_s << u"-H"_s
             << u"Content-Range: bytes %1-%2/%3"_s.arg(offset).arg(offset + length - 1).arg(total) << u"-T"_s << part
             << session;
        offset += length;
    }
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    process.start(curl, args);
    if (!process.waitForFinished(10 * 60 * 1000) || process.exitCode() != 0) {
        std::fprintf(stderr, "curl failed: %s\n", process.readAllStandardError().constData());
        return -1;
    }
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    const QList<QByteArray> codes = process.readAllStandardOutput().trimmed().split('\n');
    if (codes.size() != parts.size() || codes.last() != "200") {
        std::fprintf(stderr, "curl got unexpected answers: %s\n", codes.join(' ').constData());
        return -1;
    }
    return seconds;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const qint64 size = 200 * 1000 * 1000;
    if (argc > 2 && qstrcmp(argv[1], "--serve") == 0)
        return serve(QFile::decodeName(argv[2]), size);

    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    qputenv("FERROWICK_DATA_DIR", QFile::encodeName(dir.filePath(u"data"_s)));

    const QString curl = QStandardPaths::findExecutable(u"curl"_s);
    if (curl.isEmpty()) {
        std::fprintf(stderr, "curl not found (scripts/install-deps.sh installs it)\n");
        return 1;
    }

    Server server;
    if (!server.start(QCoreApplication::applicationFilePath(), dir.path())) {
        std::fprintf(stderr, "cannot write the bundle or start the fake Play server\n");
        return 1;
    }
    const QString bundle = dir.filePath(u"app-release.aab"_s);
    QStringList chunks;
    for (qint64 offset = 0; offset < size; offset += core::UPLOAD_CHUNK_SIZE)
        chunks.append(dir.filePath(u"part-%1"_s.arg(chunks.size())));
    qputenv("FERROWICK_PLAY_API_ROOT", server.root.toUtf8());

    const double rss_idle = peak_rss_mib();
    std::vector<double> ours;
    std::vector<double> theirs;
    int reports = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        const double curl_s = curl_upload(server, curl, chunks, size);
        if (curl_s < 0 || !server.intact()) {
            std::fprintf(stderr, "curl's upload did not arrive intact\n");
            return 1;
        }
        theirs.push_back(curl_s);

        QElapsedTimer timer;
        timer.start();
        reports = 0;
        try {
            const auto result = core::upload(server.key_json,
                { .package = u"uz.ferrowick.bench"_s,
                    .aab_path = bundle,
                    .track = u"internal"_s,
                    .on_progress = [&](int) { ++reports; } });
            if (!result.ok)
                return 1;
        } catch (const core::PublishError& error) {
            std::fprintf(stderr, "upload failed: %s\n", error.what());
            return 1;
        }
        ours.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e9);
        if (!server.intact()) {
            std::fprintf(stderr, "the upload did not arrive intact\n");
            return 1;
        }
    }
    const double rss_peak = peak_rss_mib();

    const double mb = static_cast<double>(size) / 1e6;
    const double chunk_mib = static_cast<double>(core::UPLOAD_CHUNK_SIZE) / static_cast<double>(MIB);
    const auto line = [&](const char* label, const std::vector<double>& runs) {
        const double best = *std::min_element(runs.begin(), runs.end());
        std::printf("%-22s : median %6.3f s %7.1f MB/s, best %6.3f s %7.1f MB/s\n", label, median(runs),
            mb / median(runs), best, mb / best);
    };
    std::printf("bundle                 : %.0f MB, %lld chunks of %.0f MiB, %d progress reports, %d rounds\n", mb,
        static_cast<long long>(chunks.size()), chunk_mib, reports, ROUNDS);
    line("curl, chunk PUTs", theirs);
    line("upload (dry run)", ours);
    std::printf("throughput against curl: %.2f (median), %.2f (best)\n", median(theirs) / median(ours),
        *std::min_element(theirs.begin(), theirs.end()) / *std::min_element(ours.begin(), ours.end()));
    std::printf("peak RSS idle          : %7.1f MiB\n", rss_idle);
    std::printf("peak RSS after uploads : %7.1f MiB  (+%.1f MiB = %.1f chunks; the server is another process)\n",
        rss_peak, rss_peak - rss_idle, (rss_peak - rss_idle) / chunk_mib);
    return 0;
}
