// SPDX-License-Identifier: MIT
// `ferrowick-cli verify` against the local fake Play server, over plain HTTP and over TLS on the
// same loopback, each command a fresh process as a CI job runs it (token, edits.insert,
// tracks.list, edits.delete). The TLS child trusts the server's run-time certificate through
// OpenSSL's SSL_CERT_FILE, beside the system's folder of roots in SSL_CERT_DIR, which it reads as
// it would without them. Prints the medians, their ratio against the 1.3 limit, the start of a
// command that makes no request, and the same requests inside one process over one client, to
// tell a cost of every connection from one of every process. The children's CPU time is the
// client's own share; the wall time also holds the server's. Unix only (posix_spawn).
#include "core/play/publisher.h"

#include "bench_support.h"
#include "support/fake_play_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;
using namespace ferrowick;

namespace {

constexpr int RUNS = 21; // commands of each kind, alternating
constexpr int ROUNDS = 30; // edits.insert, tracks.list and edits.delete over one client
constexpr double LIMIT = 1.3;
const QString PACKAGE = u"uz.ferrowick.bench"_s;
const std::string SYSTEM_ROOTS = "/etc/ssl/certs"; // libcurl's folder on Debian

bool write(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// The runs of one kind of command.
struct Series {
    std::vector<std::string> env;
    std::vector<double> seconds;
    std::vector<double> cpu_seconds;

    double median_ms() const { return median(seconds) * 1e3; }
    double cpu_ms() const { return median(cpu_seconds) * 1e3; }
    void print(const char* label) const
    {
        std::printf("%s: median %6.1f ms, best %6.1f ms, CPU %5.1f ms (%zu runs)\n", label, median_ms(),
            *std::min_element(seconds.begin(), seconds.end()) * 1e3, cpu_ms(), seconds.size());
    }
};

bool serve(test::FakePlayServer& server, bool tls)
{
    if (!server.start(tls))
        return false;
    server.set_tracks({ { "kind", "androidpublisher#tracksListResponse" },
        { "tracks",
            { { { "track", "internal" },
                { "releases", { { { "versionCodes", { "41" } }, { "status", "completed" } } } } } } } });
    return true;
}

// Milliseconds of a round of edits.insert, tracks.list and edits.delete over one client that
// already holds its token; negative when one failed.
double round_ms(const QString& key_json)
{
    try {
        auto [client, email] = core::build_service(key_json);
        const auto round = [&client] {
            const QString edit = QString::fromStdString(client->edits_insert(PACKAGE).value("id", std::string()));
            client->edits_tracks_list(PACKAGE, edit);
            client->edits_delete(PACKAGE, edit);
        };
        round(); // the token, and the trust store for TLS
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < ROUNDS; ++i)
            round();
        return static_cast<double>(timer.nsecsElapsed()) / 1e6 / ROUNDS;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "in-process requests failed: %s\n", error.what());
        return -1;
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QString data = dir.filePath(u"data"_s);
    qputenv("FERROWICK_DATA_DIR", QFile::encodeName(data));

    test::TestKey key;
    test::FakePlayServer plain(key);
    test::FakePlayServer tls(key);
    if (!key.is_valid() || !serve(plain, false) || !serve(tls, true)) {
        std::fprintf(stderr, "cannot start the fake Play servers\n");
        return 1;
    }

    const QString workspace = dir.filePath(u"workspace"_s);
    const QString ca_file = dir.filePath(u"test-root.pem"_s);
    const bool written
        = write(data + u"/settings.json"_s,
              u"{\"workspace_dir\": \"%1\", \"developer_id\": \"5550001\", \"setup_done\": true}"_s.arg(workspace)
                  .toUtf8())
        && write(workspace + u"/apps/kassa/pubspec.yaml"_s, "name: kassa\nversion: 2.3.9+41\n")
        && write(workspace + u"/apps/kassa/android/app/build.gradle"_s,
            "android {\n    defaultConfig {\n        applicationId \"" + PACKAGE.toUtf8()
                + "\"\n        targetSdkVersion 36\n    }\n}\n")
        && write(dir.filePath(u"sa.json"_s), plain.key_json(key).toUtf8())
        && write(dir.filePath(u"sa-tls.json"_s), tls.key_json(key).toUtf8())
        && write(ca_file, tls.certificate().toPem());
    if (!written) {
        std::fprintf(stderr, "cannot write the workspace\n");
        return 1;
    }

    const std::string cli = FERROWICK_CLI_PATH;
    const std::vector<std::string> verify { cli, "verify", "apps/kassa" };
    // This machine's OpenSSL settings, and OpenSSL's own defaults (no configuration file): the
    // settings choose the key exchange of every handshake, on both sides.
    std::vector<Series> series;
    for (const bool defaults : { false, true })
        for (const bool secure : { false, true }) {
            const test::FakePlayServer& server = secure ? tls : plain;
            std::vector<std::string> env { "FERROWICK_DATA_DIR=" + data.toStdString(),
                "FERROWICK_PLAY_API_ROOT=" + server.root().toStdString(),
                "FERROWICK_SERVICE_ACCOUNT_FILE="
                    + dir.filePath(secure ? u"sa-tls.json"_s : u"sa.json"_s).toStdString(),
                "SSL_CERT_FILE=" + ca_file.toStdString(), "SSL_CERT_DIR=" + SYSTEM_ROOTS, "CI=true" };
            if (defaults)
                env.push_back("OPENSSL_CONF=/dev/null");
            series.push_back(Series { std::move(env), {}, {} });
        }

    // One of each first: the program's files come into the page cache, and a fault shows here.
    for (const Series& one : series) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const std::string& pair : one.env) {
            const QString text = QString::fromStdString(pair);
            environment.insert(text.section(u'=', 0, 0), text.section(u'=', 1));
        }
        child.setProcessEnvironment(environment);
        child.setStandardInputFile(QProcess::nullDevice());
        child.start(QString::fromStdString(cli), { u"verify"_s, u"apps/kassa"_s });
        const bool ended = child.waitForFinished(60000);
        const QByteArray out = child.readAllStandardOutput();
        if (!ended || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0
            || !out.contains("internal")) {
            std::fprintf(stderr, "ferrowick-cli verify failed (exit %d):\n%s%s\n", child.exitCode(), out.constData(),
                child.readAllStandardError().constData());
            return 1;
        }
    }
    std::vector<double> start_s;
    for (int i = 0; i < RUNS; ++i) {
        start_s.push_back(bench::run_child({ cli, "--version" }, series[0].env, false, false).seconds);
        for (Series& one : series) {
            const bench::ChildRun run = bench::run_child(verify, one.env, false, false);
            if (run.code != 0) {
                std::fprintf(stderr, "ferrowick-cli verify failed (exit %d)\n", run.code);
                return 1;
            }
            one.seconds.push_back(run.seconds);
            one.cpu_seconds.push_back(run.cpu_seconds);
        }
    }

    // In this process the tests' way of trusting the certificate: Qt's default configuration.
    QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
    trusting.addCaCertificate(tls.certificate());
    QSslConfiguration::setDefaultConfiguration(trusting);
    qputenv("FERROWICK_PLAY_API_ROOT", plain.root().toUtf8());
    const double plain_round = round_ms(plain.key_json(key));
    qputenv("FERROWICK_PLAY_API_ROOT", tls.root().toUtf8());
    const double tls_round = round_ms(tls.key_json(key));
    if (plain_round < 0 || tls_round < 0 || !plain.problems().isEmpty() || !tls.problems().isEmpty()) {
        std::fprintf(stderr, "the server found fault with the requests: %s\n",
            qPrintable((plain.problems() + tls.problems()).join(u"; "_s)));
        return 1;
    }

    std::printf(
        "ferrowick-cli --version : median %6.1f ms (start and end of a command, no request)\n", median(start_s) * 1e3);
    for (const bool defaults : { false, true }) {
        const Series& http = series[defaults ? 2 : 0];
        const Series& https = series[defaults ? 3 : 1];
        std::printf(
            "%s:\n", defaults ? "OpenSSL's defaults (OPENSSL_CONF=/dev/null)" : "this machine's OpenSSL settings");
        http.print("  verify over HTTP      ");
        https.print("  verify over TLS       ");
        const double ratio = https.median_ms() / http.median_ms();
        std::printf(
            "  TLS against HTTP      : %.2f (limit %.1f: ratio %.2f), %+.1f ms a command, %+.1f ms of its CPU\n", ratio,
            LIMIT, ratio / LIMIT, https.median_ms() - http.median_ms(), https.cpu_ms() - http.cpu_ms());
    }
    const double extra = tls_round - plain_round;
    std::printf("one client, a round     : HTTP %.2f ms, TLS %.2f ms (%+.2f ms; %d rounds of edits.insert on a new "
                "connection, tracks.list and edits.delete on it)\n",
        plain_round, tls_round, extra, ROUNDS);
    const double command_extra = series[1].median_ms() - series[0].median_ms();
    std::printf("of a command's TLS cost : %+.1f ms for its two connections (token, edits.insert), %+.1f ms the rest, "
                "once a process\n",
        2 * extra, command_extra - 2 * extra);
    return 0;
}
