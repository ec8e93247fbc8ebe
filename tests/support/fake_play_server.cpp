// SPDX-License-Identifier: MIT
#include "support/fake_play_server.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QHash>
#include <QHostAddress>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

using namespace Qt::StringLiterals;
using nlohmann::ordered_json;

namespace ferrowick::test {

TestKey::TestKey()
    : m_key(EVP_RSA_gen(2048))
{ }

TestKey::~TestKey()
{
    EVP_PKEY_free(m_key);
}

QByteArray TestKey::private_pem() const
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), m_key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return {};
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, static_cast<qsizetype>(size));
}

namespace {

constexpr qint64 CHUNK = 8 * 1024 * 1024;
constexpr const char* SCOPE = "https://www.googleapis.com/auth/androidpublisher";

struct Request {
    QByteArray method;
    QByteArray path;
    QByteArray query;
    QHash<QByteArray, QByteArray> headers; // lower-case names
    QByteArray body;
};

struct Answer {
    Answer(int status_ = 200, QByteArray body_ = {}, QByteArray content_type_ = "application/json; charset=UTF-8")
        : status(status_)
        , body(std::move(body_))
        , content_type(std::move(content_type_))
    { }
    int status;
    QByteArray body;
    QByteArray content_type;
    QList<std::pair<QByteArray, QByteArray>> headers;
};

QByteArray _reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 308:
        return "Resume Incomplete";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 429:
        return "Too Many Requests";
    case 503:
        return "Service Unavailable";
    default:
        return "Error";
    }
}

const char* _google_status(int status)
{
    switch (status) {
    case 400:
        return "INVALID_ARGUMENT";
    case 401:
        return "UNAUTHENTICATED";
    case 403:
        return "PERMISSION_DENIED";
    case 404:
        return "NOT_FOUND";
    case 429:
        return "RESOURCE_EXHAUSTED";
    case 503:
        return "UNAVAILABLE";
    default:
        return "INTERNAL";
    }
}

QByteArray _json(const ordered_json& value)
{
    return QByteArray::fromStdString(value.dump());
}

Answer _google_error(int status, const QString& message)
{
    const ordered_json body = { { "error",
        { { "code", status }, { "message", message.toStdString() }, { "status", _google_status(status) } } } };
    return { status, _json(body) };
}

QByteArray _serialise(const Answer& answer, FakePlayServer::Framing framing)
{
    using Framing = FakePlayServer::Framing;
    QByteArray out;
    if (framing == Framing::Interim)
        out = "HTTP/1.1 100 Continue\r\n\r\n";
    out += "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + _reason(answer.status) + "\r\n";
    if (!answer.body.isEmpty())
        out += "Content-Type: " + answer.content_type + "\r\n";
    if (framing == Framing::Chunked)
        out += "Transfer-Encoding: chunked\r\n";
    else if (framing == Framing::Close)
        out += "Connection: close\r\n";
    else
        out += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
    for (const auto& [name, value] : answer.headers)
        out += name + ": " + value + "\r\n";
    out += "\r\n";
    if (framing != Framing::Chunked)
        return out + answer.body;
    // Small pieces, one with an extension, and a trailer: all that a reader must skip.
    for (qsizetype at = 0; at < answer.body.size(); at += 7) {
        const QByteArray piece = answer.body.mid(at, 7);
        out += QByteArray::number(piece.size(), 16) + (at == 0 ? ";note=first" : "") + "\r\n" + piece + "\r\n";
    }
    return out + "0\r\nX-Trailer: end\r\n\r\n";
}

// A self-signed certificate for 127.0.0.1 (and the host name) and its key, made at run time;
// empty on failure.
std::pair<QSslCertificate, QSslKey> _local_certificate(const QString& host)
{
    const std::string names = "IP:127.0.0.1" + (host.isEmpty() ? std::string() : ",DNS:" + host.toStdString());
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(2048), &EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
    if (!key || !cert)
        return std::pair(QSslCertificate(), QSslKey());
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(
        name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    X509_set_pubkey(cert.get(), key.get());
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    for (const auto& [nid, value] :
        { std::pair(NID_subject_alt_name, names.c_str()), std::pair(NID_basic_constraints, "critical,CA:TRUE") }) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        if (!extension)
            return std::pair(QSslCertificate(), QSslKey());
        X509_add_ext(cert.get(), extension, -1);
        X509_EXTENSION_free(extension);
    }
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0)
        return std::pair(QSslCertificate(), QSslKey());
    const auto pem = [](const auto& write) {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
        if (!bio || write(bio.get()) != 1)
            return QByteArray();
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio.get(), &data);
        return QByteArray(data, static_cast<qsizetype>(size));
    };
    const QByteArray cert_pem = pem([&](BIO* bio) { return PEM_write_bio_X509(bio, cert.get()); });
    const QByteArray key_pem = pem(
        [&](BIO* bio) { return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
    return { QSslCertificate(cert_pem), QSslKey(key_pem, QSsl::Rsa) };
}

QByteArray _b64url_decode(const QByteArray& text)
{
    return QByteArray::fromBase64(text, QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

} // namespace

struct FakePlayServer::State {
    ordered_json tracks = { { "kind", "androidpublisher#tracksListResponse" }, { "tracks", ordered_json::array() } };
    qint64 version_code = 1;
    QMap<QString, qint64> package_codes;
    QString upload_package; // of the upload session opened last
    ordered_json token_lifetime = 3599;
    QMultiMap<Step, Fault> faults;
    int partial_chunk = -1;
    qint64 partial_bytes = 0;
    int forget_chunk = -1;
    QByteArray session_origin;
    FakePlayServer::Framing framing = FakePlayServer::Framing::Length;
    int authorised_puts = 0;
    std::optional<std::pair<FakePlayServer::Step, int>> revoke_after;
    // Tokens before this index were revoked.
    qsizetype valid_tokens_from = 0;
    QMap<FakePlayServer::Step, int> seen;

    enum class EditState { Open, Committed, Deleted };
    QMap<QString, EditState> edit_states;
    QMap<QString, QByteArray> pending_updates; // per edit, the last track update
    bool draft_app = false;
    FakePlayServer::ReviewMode review_mode = FakePlayServer::ReviewMode::Either;
    // Every code the app has: listed at the start, or uploaded in an edit that was committed.
    QSet<qint64> known_codes;
    // Per edit, the codes of the bundles uploaded in it: Play forgets them with a deleted edit.
    QMap<QString, QSet<qint64>> edit_codes;
    QStringList commit_queries;
    QList<FakePlayServer::DeobfuscationUpload> deobfuscation_uploads;

    QSet<qint64> codes_in(const QString& edit) const { return known_codes + edit_codes.value(edit); }
    QStringList validated;
    ordered_json listings = ordered_json::array(); // live
    QMap<QString, ordered_json> edit_listings; // per edit, its own copy once read or changed
    QList<QByteArray> listing_updates;
    QMap<QString, QStringList> images; // live, "language/type" -> SHA-256 in order
    QMap<QString, QMap<QString, QStringList>> edit_images; // per edit, its own copy once read or changed
    QStringList image_uploads;

    QStringList requests;
    QStringList ranges;
    QList<qint64> sizes;
    QByteArray update_body;
    QStringList committed;
    QStringList deleted;
    QStringList problems;
    QList<QByteArray> tokens;
    int edits = 0;
    int sessions = 0;

    // The upload session.
    qint64 total = -1;
    qint64 received = 0;
    int put_index = 0;
    QString last_stored_range;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sha { nullptr, &EVP_MD_CTX_free };
    QByteArray sha_done;

    void open_session(qint64 size)
    {
        total = size;
        received = 0;
        put_index = 0;
        last_stored_range.clear();
        reset_hash();
    }

    void reset_hash()
    {
        sha.reset(EVP_MD_CTX_new());
        EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr);
        sha_done.clear();
    }
};

class FakePlayEngine : public QObject {
public:
    explicit FakePlayEngine(FakePlayServer& owner)
        : m_owner(owner)
    { }

    quint16 listen(const QSslCertificate& certificate, const QSslKey& key)
    {
        if (certificate.isNull()) {
            m_server = new QTcpServer(this);
        } else {
            auto* server = new QSslServer(this);
            QSslConfiguration config = QSslConfiguration::defaultConfiguration();
            config.setLocalCertificate(certificate);
            config.setPrivateKey(key);
            server->setSslConfiguration(config);
            m_server = server;
        }
        if (!m_server->listen(QHostAddress::LocalHost, 0))
            return 0;
        // A TLS connection is pending once its handshake is done.
        connect(m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket* socket = m_server->nextPendingConnection()) {
                m_connections.insert(socket, {});
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
                connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                    m_connections.remove(socket);
                    socket->deleteLater();
                });
            }
        });
        return m_server->serverPort();
    }

    void shutdown()
    {
        const auto sockets = m_connections.keys();
        m_connections.clear();
        for (QTcpSocket* socket : sockets) {
            socket->disconnect(this);
            socket->abort();
            delete socket;
        }
        delete m_server;
        m_server = nullptr;
    }

    // A new upload session of `total` bytes; its address.
    QByteArray session_location(FakePlayServer::State& state, const QByteArray& path, qint64 total)
    {
        state.open_session(total);
        const QByteArray origin = state.session_origin.isEmpty() ? m_owner.root().toLatin1() : state.session_origin;
        return origin + path + "?uploadType=resumable&upload_id=session-" + QByteArray::number(++state.sessions);
    }

private:
    struct Connection {
        QByteArray buffer;
        bool held = false;
    };

    FakePlayServer& m_owner;
    QTcpServer* m_server = nullptr;
    QHash<QTcpSocket*, Connection> m_connections;

    void read(QTcpSocket* socket)
    {
        auto it = m_connections.find(socket);
        if (it == m_connections.end())
            return;
        it->buffer += socket->readAll();
        while (!it->held) {
            const auto head_end = it->buffer.indexOf("\r\n\r\n");
            if (head_end < 0)
                return;
            const QList<QByteArray> lines = it->buffer.left(head_end).split('\n');
            Request request;
            const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
            request.method = start.value(0);
            const QByteArray target = start.value(1);
            const auto question = target.indexOf('?');
            request.path = question < 0 ? target : target.left(question);
            request.query = question < 0 ? QByteArray() : target.mid(question + 1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const auto colon = lines[i].indexOf(':');
                if (colon > 0)
                    request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
            }
            const qint64 length = request.headers.value("content-length", "0").toLongLong();
            if (it->buffer.size() < head_end + 4 + length)
                return;
            request.body = it->buffer.mid(head_end + 4, length);
            it->buffer.remove(0, head_end + 4 + length);
            handle(socket, *it, request);
        }
    }

    void handle(QTcpSocket* socket, Connection& connection, const Request& request)
    {
        FakePlayServer::Step step {};
        Answer answer;
        std::optional<FakePlayServer::Fault> fault;
        FakePlayServer::Framing framing {};
        {
            QMutexLocker lock(&m_owner.m_mutex);
            auto& state = *m_owner.m_state;

            state.requests.append(QString::fromLatin1(request.method + ' ' + request.path
                + (request.query.isEmpty() ? QByteArray() : QByteArray("?" + request.query))));
            const auto routed = route(state, request, step);
            if (step == FakePlayServer::Step::UploadChunk)
                framing = state.framing;
            const int index = state.seen[step]++;
            if (step == FakePlayServer::Step::UploadChunk) {
                state.ranges.append(QString::fromLatin1(request.headers.value("content-range")));
                state.sizes.append(request.body.size());
            }
            // A fault for this very request comes before one for every request.
            for (auto it = state.faults.constFind(step); it != state.faults.cend() && it.key() == step; ++it)
                if ((it->index >= 0 && index >= it->index && index < it->index + it->count)
                    || (it->index < 0 && !fault))
                    fault = *it;
            // A fault stands in for the step: the request has no effect, unless it is a late or
            // lost answer to a request that did take effect.
            using Kind = FakePlayServer::Fault::Kind;
            if (!fault || fault->kind == Kind::Delay || fault->took_effect)
                answer = serve(state, request, step, routed);
            if (step == FakePlayServer::Step::UploadChunk)
                ++state.put_index;
            if (state.revoke_after && *state.revoke_after == std::pair(step, index))
                state.valid_tokens_from = state.tokens.size();
        }
        using Kind = FakePlayServer::Fault::Kind;
        if (fault) {
            switch (fault->kind) {
            case Kind::GoogleError:
                answer = _google_error(fault->status, fault->message);
                if (!fault->retry_after.isEmpty())
                    answer.headers.append({ "Retry-After", fault->retry_after });
                break;
            case Kind::NonJson:
                answer = { fault->status, "<html><body>Bad gateway</body></html>", "text/html" };
                break;
            case Kind::Drop:
                connection.held = true;
                QTimer::singleShot(0, socket, [socket] { socket->abort(); });
                return;
            case Kind::Silence:
                connection.held = true;
                return;
            case Kind::Range:
                answer = Answer { 308, {} };
                answer.headers.append({ "Range", fault->message.toLatin1() });
                break;
            case Kind::Delay:
                QTimer::singleShot(
                    fault->delay_ms, socket, [socket, bytes = _serialise(answer, framing)] { socket->write(bytes); });
                return;
            }
        }
        socket->write(_serialise(answer, framing));
        if (framing == FakePlayServer::Framing::Close) {
            connection.held = true;
            socket->disconnectFromHost();
        }
    }

    // Which step a request is, and the captures of its path.
    QStringList route(FakePlayServer::State& state, const Request& request, FakePlayServer::Step& step)
    {
        using Step = FakePlayServer::Step;
        static const QRegularExpression edits(u"^/androidpublisher/v3/applications/([^/]+)/edits$"_s);
        static const QRegularExpression edit(u"^/androidpublisher/v3/applications/([^/]+)/edits/([^/:]+)$"_s);
        static const QRegularExpression commit(u"^/androidpublisher/v3/applications/([^/]+)/edits/([^/:]+):commit$"_s);
        static const QRegularExpression validate(
            u"^/androidpublisher/v3/applications/([^/]+)/edits/([^/:]+):validate$"_s);
        static const QRegularExpression tracks(u"^/androidpublisher/v3/applications/([^/]+)/edits/([^/:]+)/tracks$"_s);
        static const QRegularExpression track(
            u"^/androidpublisher/v3/applications/([^/]+)/edits/([^/:]+)/tracks/([^/]+)$"_s);
        static const QRegularExpression bundles(
            u"^/upload/androidpublisher/v3/applications/([^/]+)/edits/([^/:]+)/bundles$"_s);
        static const QRegularExpression listed_bundles(
            u"^/androidpublisher/v3/applications/([^/]+)/edits/([^/:]+)/bundles$"_s);
        static const QRegularExpression deobfuscation(
            u"^/upload/androidpublisher/v3/applications/([^/]+)/edits/([^/:]+)/apks/([^/]+)/deobfuscationFiles/([^/]+)$"_s);
        const QString path = QString::fromLatin1(request.path);
        const auto captures = [](const QRegularExpressionMatch& match) {
            QStringList out = match.capturedTexts();
            out.removeFirst();
            for (auto& text : out)
                text = QUrl::fromPercentEncoding(text.toLatin1());
            return out;
        };
        const QByteArray& m = request.method;
        QRegularExpressionMatch match;
        if (m == "POST" && path == u"/token"_s) {
            step = Step::Token;
            return {};
        }
        if (m == "POST" && (match = edits.match(path)).hasMatch()) {
            step = Step::Insert;
            return captures(match);
        }
        if (m == "GET" && (match = tracks.match(path)).hasMatch()) {
            step = Step::TracksList;
            return captures(match);
        }
        if (m == "GET" && (match = listed_bundles.match(path)).hasMatch()) {
            step = Step::BundlesList;
            return captures(match);
        }
        if (m == "PUT" && (match = track.match(path)).hasMatch()) {
            step = Step::TracksUpdate;
            return captures(match);
        }
        if (m == "POST" && (match = commit.match(path)).hasMatch()) {
            step = Step::Commit;
            return captures(match);
        }
        if (m == "POST" && (match = validate.match(path)).hasMatch()) {
            step = Step::Validate;
            return captures(match);
        }
        static const QRegularExpression images(
            u"^(/upload)?/androidpublisher/v3/applications/([^/]+)/edits/([^/:]+)/listings/([^/]+)/([^/]+)$"_s);
        if ((match = images.match(path)).hasMatch()) {
            const bool upload = match.hasCaptured(1);
            if (upload ? m == "POST" : m == "GET" || m == "DELETE") {
                step = upload ? Step::ImagesUpload : m == "GET" ? Step::ImagesList : Step::ImagesDeleteAll;
                QStringList out = captures(match);
                out.removeFirst(); // package, edit, language, type as the others' captures
                return out;
            }
        }
        static const QRegularExpression listings(
            u"^/androidpublisher/v3/applications/([^/]+)/edits/([^/:]+)/listings(?:/([^/]+))?$"_s);
        if ((m == "GET" || m == "PUT") && (match = listings.match(path)).hasMatch()
            && match.hasCaptured(3) == (m == "PUT")) {
            step = m == "GET" ? Step::ListingsList : Step::ListingsUpdate;
            return captures(match);
        }
        if (m == "DELETE" && (match = edit.match(path)).hasMatch()) {
            step = Step::Delete;
            return captures(match);
        }
        if (m == "POST" && (match = bundles.match(path)).hasMatch()) {
            step = Step::UploadStart;
            return captures(match);
        }
        if (m == "POST" && (match = deobfuscation.match(path)).hasMatch()) {
            step = Step::DeobfuscationUpload;
            return captures(match);
        }
        if (m == "PUT" && (match = bundles.match(path)).hasMatch()) {
            step = Step::UploadChunk;
            return captures(match);
        }
        state.problems.append(u"unknown request: "_s + QString::fromLatin1(m + ' ' + request.path));
        step = Step::Token;
        return { u"?"_s };
    }

    bool authorised(FakePlayServer::State& state, const Request& request, bool required = true)
    {
        const QByteArray header = request.headers.value("authorization");
        if (header.isEmpty() && !required)
            return true;
        for (qsizetype i = 0; i < state.tokens.size(); ++i)
            if (header == "Bearer " + state.tokens[i])
                return i >= state.valid_tokens_from; // a revoked token is the server's doing, no fault
        state.problems.append(u"bad or missing bearer token on "_s + QString::fromLatin1(request.path));
        return false;
    }

    Answer serve(
        FakePlayServer::State& state, const Request& request, FakePlayServer::Step step, const QStringList& captures)
    {
        using Step = FakePlayServer::Step;
        if (captures == QStringList { u"?"_s })
            return _google_error(404, u"Not found"_s);
        if (step == Step::Token)
            return token(state, request);
        if (!authorised(state, request, step != Step::UploadChunk))
            return _google_error(401, u"Request had invalid authentication credentials."_s);
        using EditState = FakePlayServer::State::EditState;
        const QString edit_id = captures.value(1);
        if (step != Step::Insert && step != Step::UploadChunk) {
            const auto edit = state.edit_states.constFind(edit_id);
            if (edit == state.edit_states.constEnd() || *edit == EditState::Deleted)
                return _google_error(404, u"This Edit has been deleted."_s);
            if (*edit == EditState::Committed)
                return _google_error(
                    400, u"This edit has already been successfully committed. Please use a new edit."_s);
        }
        switch (step) {
        case Step::Insert: {
            const auto body = ordered_json::parse(request.body.toStdString(), nullptr, false);
            if (!body.is_object() || !body.empty())
                state.problems.append(u"edits.insert body is not {}"_s);
            const QString id = u"edit-%1"_s.arg(++state.edits);
            state.edit_states.insert(id, EditState::Open);
            return { 200, _json({ { "id", id.toStdString() }, { "expiryTimeSeconds", "1900000000" } }) };
        }
        case Step::TracksList:
            return { 200, _json(state.tracks) };
        case Step::BundlesList: {
            QList<qint64> codes = state.codes_in(edit_id).values();
            std::sort(codes.begin(), codes.end());
            ordered_json bundles = ordered_json::array();
            for (const qint64 code : codes)
                bundles.push_back({ { "versionCode", code }, { "sha256", "00" } });
            return { 200, _json({ { "kind", "androidpublisher#bundlesListResponse" }, { "bundles", bundles } }) };
        }
        case Step::TracksUpdate: {
            if (const QString refusal = refuse_shape(request.body); !refusal.isEmpty())
                return _google_error(400, refusal);
            if (const QString refusal = refuse_body(request.body); !refusal.isEmpty())
                return _google_error(400, refusal);
            state.update_body = request.body;
            state.pending_updates.insert(edit_id, request.body);
            return { 200, request.body };
        }
        case Step::Validate:
            if (!request.body.isEmpty())
                state.problems.append(u"edits.validate carries a body"_s);
            // edits.validate has no changesNotSentForReview; Play refuses a parameter it does not know.
            if (!request.query.isEmpty()) {
                state.problems.append(u"edits.validate with a query: "_s + QString::fromLatin1(request.query));
                return _google_error(400,
                    u"Invalid JSON payload received. Unknown name \"%1\": Cannot bind query parameter."_s.arg(
                        QString::fromLatin1(request.query.split('=').value(0))));
            }
            if (const QString refusal = refuse_state(state, edit_id); !refusal.isEmpty())
                return _google_error(400, refusal);
            state.validated.append(edit_id);
            return { 200, _json({ { "id", edit_id.toStdString() } }) };
        case Step::Commit: {
            const QByteArray& query = request.query;
            const bool flag = query == "changesNotSentForReview=true";
            if (!query.isEmpty() && !flag)
                state.problems.append(u"edits.commit with a query: "_s + QString::fromLatin1(query));
            using Review = FakePlayServer::ReviewMode;
            if (state.review_mode == Review::Manual && !flag)
                return _google_error(400,
                    u"Changes cannot be sent for review automatically. Please set the query parameter "
                    u"changesNotSentForReview to true."_s);
            if (state.review_mode == Review::Automatic && !query.isEmpty())
                return _google_error(400,
                    u"Changes are sent for review automatically. The query parameter changesNotSentForReview must "
                    u"not be set."_s);
            // Play checks the edit as a whole when it is committed; a refused commit leaves it open.
            if (const QString refusal = refuse_state(state, edit_id); !refusal.isEmpty())
                return _google_error(400, refusal);
            state.committed.append(edit_id);
            state.commit_queries.append(QString::fromLatin1(query));
            state.edit_states.insert(edit_id, EditState::Committed);
            state.known_codes += state.edit_codes.take(edit_id);
            publish(state, state.pending_updates.value(edit_id));
            if (state.edit_listings.contains(edit_id))
                state.listings = state.edit_listings.value(edit_id);
            if (state.edit_images.contains(edit_id))
                state.images = state.edit_images.value(edit_id);
            return { 200, _json({ { "id", edit_id.toStdString() } }) };
        }
        case Step::ImagesList:
        case Step::ImagesDeleteAll:
        case Step::ImagesUpload:
            return image(state, request, step, edit_id, captures.value(2), captures.value(3));
        case Step::DeobfuscationUpload:
            return deobfuscation_upload(state, request, captures);
        case Step::ListingsList:
        case Step::ListingsUpdate:
            return listing(state, request, step, edit_id, captures.value(2));
        case Step::Delete:
            state.deleted.append(edit_id);
            state.edit_states.insert(edit_id, EditState::Deleted);
            state.edit_codes.remove(edit_id);
            return { 204, {} };
        case Step::UploadStart:
            state.upload_package = captures.value(0);
            return start_upload(state, request);
        case Step::UploadChunk:
            return chunk(state, request, edit_id);
        case Step::Token:
            break;
        }
        return _google_error(500, u"unreachable"_s);
    }

    // The edit's listings, and one language's listing replaced, with Play's refusals of a body
    // it does not take: a member it does not know, a text that is no text, a limit passed.
    static Answer listing(FakePlayServer::State& state, const Request& request, FakePlayServer::Step step,
        const QString& edit_id, const QString& language)
    {
        if (!state.edit_listings.contains(edit_id))
            state.edit_listings.insert(edit_id, state.listings);
        ordered_json& listings = state.edit_listings[edit_id];
        if (step == FakePlayServer::Step::ListingsList)
            return { 200, _json({ { "kind", "androidpublisher#listingsListResponse" }, { "listings", listings } }) };
        const auto body = ordered_json::parse(request.body.toStdString(), nullptr, false);
        if (!body.is_object())
            return _google_error(400, u"Invalid JSON payload received."_s);
        static const QMap<std::string, int> limits = { { "language", 0 }, { "title", 30 }, { "shortDescription", 80 },
            { "fullDescription", 4000 }, { "video", 0 } };
        for (auto it = body.begin(); it != body.end(); ++it) {
            if (!limits.contains(it.key()))
                return _google_error(400,
                    u"Invalid JSON payload received. Unknown name \"%1\" at 'listing': Cannot find field."_s.arg(
                        QString::fromStdString(it.key())));
            if (!it->is_string())
                return _google_error(400,
                    u"Invalid value at 'listing.%1' (TYPE_STRING), %2"_s.arg(
                        QString::fromStdString(it.key()), QString::fromStdString(it->dump())));
            const int limit = limits.value(it.key());
            if (limit > 0 && QString::fromStdString(it->get<std::string>()).toUcs4().size() > limit)
                return _google_error(
                    400, u"Listing %1 is too long (max %2)."_s.arg(QString::fromStdString(it.key())).arg(limit));
        }
        if (body.value("language", ordered_json()) != language.toStdString())
            state.problems.append(u"listings.update body names another language than its path"_s);
        state.listing_updates.append(request.body);
        ordered_json stored = body;
        stored["language"] = language.toStdString();
        bool replaced = false;
        for (auto& entry : listings)
            if (entry.value("language", ordered_json()) == stored["language"]) {
                entry = stored;
                replaced = true;
            }
        if (!replaced)
            listings.push_back(stored);
        return { 200, _json(stored) };
    }

    // The edit's images of one language and type: listed, all deleted, one uploaded, with
    // Play's refusals of a type it does not know, a query or a body it does not take, and
    // bytes that are no PNG or JPEG or not of their Content-Type.
    static Answer image(FakePlayServer::State& state, const Request& request, FakePlayServer::Step step,
        const QString& edit_id, const QString& language, const QString& type)
    {
        using Step = FakePlayServer::Step;
        static const QStringList types = { u"icon"_s, u"featureGraphic"_s, u"phoneScreenshots"_s };
        if (!types.contains(type))
            return _google_error(400, u"Invalid value at 'image_type' (%1)"_s.arg(type));
        if (step == Step::ImagesUpload ? request.query != "uploadType=media" : !request.query.isEmpty()) {
            state.problems.append(u"images request with query: "_s + QString::fromLatin1(request.query));
            return _google_error(400,
                u"Invalid JSON payload received. Unknown name \"%1\": Cannot bind query parameter."_s.arg(
                    QString::fromLatin1(request.query.split('=').value(0))));
        }
        if (step != Step::ImagesUpload && !request.body.isEmpty())
            state.problems.append(u"images request with a body"_s);
        if (!state.edit_images.contains(edit_id))
            state.edit_images.insert(edit_id, state.images);
        QStringList& held = state.edit_images[edit_id][language + u'/' + type];
        const auto resource = [](const QString& sha) {
            return ordered_json { { "id", sha.left(12).toStdString() },
                { "url", "https://play-lh.example/" + sha.left(12).toStdString() }, { "sha1", "" },
                { "sha256", sha.toStdString() } };
        };
        if (step == Step::ImagesList) {
            ordered_json images = ordered_json::array();
            for (const QString& sha : held)
                images.push_back(resource(sha));
            return { 200, _json({ { "images", images } }) };
        }
        if (step == Step::ImagesDeleteAll) {
            ordered_json deleted = ordered_json::array();
            for (const QString& sha : held)
                deleted.push_back(resource(sha));
            held.clear();
            return { 200, _json({ { "deleted", deleted } }) };
        }
        const QByteArray content_type = request.headers.value("content-type");
        const QByteArray& body = request.body;
        const bool png = body.startsWith("\x89PNG\r\n\x1a\n");
        const bool jpeg = body.startsWith("\xff\xd8\xff");
        if (body.isEmpty())
            return _google_error(400, u"Media upload is empty."_s);
        if (!(png && content_type == "image/png") && !(jpeg && content_type == "image/jpeg"))
            return _google_error(400,
                u"Image type '%1' does not match the uploaded image or is not supported."_s.arg(
                    QString::fromLatin1(content_type)));
        const QString sha = QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex());
        if (type != u"phoneScreenshots"_s)
            held.clear();
        else if (held.size() >= 8)
            return _google_error(400, u"Too many images of type phoneScreenshots (max 8)."_s);
        held.append(sha);
        state.image_uploads.append(u"%1 %2 %3 %4"_s.arg(edit_id, language, type, sha));
        return { 200, _json({ { "image", resource(sha) } }) };
    }

public:
    static bool staged(const std::string& status) { return status == "inProgress" || status == "halted"; }

    static std::string status_of(const ordered_json& release)
    {
        return release.is_object() && release.value("status", ordered_json()).is_string()
            ? release["status"].get<std::string>()
            : std::string();
    }

    static QSet<QString> codes_of(const ordered_json& release)
    {
        QSet<QString> out;
        if (release.is_object() && release.contains("versionCodes") && release["versionCodes"].is_array())
            for (const auto& code : release["versionCodes"])
                out.insert(code.is_string() ? QString::fromStdString(code.get<std::string>())
                                            : QString::fromStdString(code.dump()));
        return out;
    }

    static ordered_json live_releases(const FakePlayServer::State& state, const ordered_json& track)
    {
        if (state.tracks.is_object() && state.tracks.contains("tracks") && state.tracks["tracks"].is_array())
            for (const auto& entry : state.tracks["tracks"])
                if (entry.is_object() && entry.value("track", ordered_json()) == track && entry.contains("releases")
                    && entry["releases"].is_array())
                    return entry["releases"];
        return ordered_json::array();
    }

    // What Play's JSON reader refuses before any rule: a field the Track resource does not have,
    // or one of the wrong type, in Play's words.
    static QString refuse_shape(const QByteArray& body)
    {
        const auto update = ordered_json::parse(body.toStdString(), nullptr, false);
        if (!update.is_object())
            return u"Invalid JSON payload received."_s;
        using Check = bool (*)(const ordered_json&);
        const auto string = [](const ordered_json& v) { return v.is_string(); };
        const auto number = [](const ordered_json& v) { return v.is_number(); };
        const auto integer = [](const ordered_json& v) { return v.is_number_integer(); };
        const auto object = [](const ordered_json& v) { return v.is_object(); };
        const auto array = [](const ordered_json& v) { return v.is_array(); };
        const auto strings = [](const ordered_json& v) {
            return v.is_array() && std::all_of(v.begin(), v.end(), [](const ordered_json& e) { return e.is_string(); });
        };
        const auto unknown = [](const std::string& name, const QString& where) {
            return u"Invalid JSON payload received. Unknown name \"%1\" at '%2': Cannot find field."_s.arg(
                QString::fromStdString(name), where);
        };
        const auto wrong = [](const std::string& name, const QString& where, const ordered_json& value) {
            return u"Invalid value at '%1.%2', %3"_s.arg(
                where, QString::fromStdString(name), QString::fromStdString(value.dump()));
        };
        const QMap<std::string, Check> track_fields { { "track", string }, { "releases", array } };
        const QMap<std::string, Check> release_fields { { "name", string }, { "versionCodes", strings },
            { "releaseNotes", array }, { "status", string }, { "userFraction", number }, { "countryTargeting", object },
            { "inAppUpdatePriority", integer } };
        for (const auto& [name, value] : update.items()) {
            if (!track_fields.contains(name))
                return unknown(name, u"track"_s);
            if (!track_fields[name](value))
                return wrong(name, u"track"_s, value);
        }
        int index = 0;
        for (const auto& release : update.value("releases", ordered_json::array())) {
            const QString where = u"track.releases[%1]"_s.arg(index++);
            if (!release.is_object())
                return u"Invalid value at '%1'"_s.arg(where);
            for (const auto& [name, value] : release.items()) {
                if (!release_fields.contains(name))
                    return unknown(name, where);
                if (!release_fields[name](value))
                    return wrong(name, where, value);
            }
            if (const auto priority = release.value("inAppUpdatePriority", ordered_json(0));
                priority.get<int>() < 0 || priority.get<int>() > 5)
                return u"In-app update priority must be between 0 and 5."_s;
            for (const auto& note : release.value("releaseNotes", ordered_json::array()))
                for (const auto& [name, value] : note.items())
                    if ((name != "language" && name != "text") || !value.is_string())
                        return unknown(name, where + u".release_notes"_s);
        }
        return {};
    }

    // Play's rules on the body of one track update, with Play's own words.
    static QString refuse_body(const QByteArray& body)
    {
        const auto update = ordered_json::parse(body.toStdString(), nullptr, false);
        if (!update.is_object() || !update.value("releases", ordered_json()).is_array())
            return u"Invalid request: a track update needs a list of releases."_s;
        int completed = 0;
        int staged_count = 0;
        for (const auto& release : update["releases"]) {
            const std::string status = status_of(release);
            if (status != "completed" && status != "draft" && !staged(status))
                return u"Invalid value for release status."_s;
            const auto fraction = release.value("userFraction", ordered_json());
            const QString upper = status == "inProgress" ? u"IN_PROGRESS"_s : QString::fromStdString(status).toUpper();
            if (!fraction.is_null()) {
                if (!staged(status))
                    return u"%1 release must not have fraction"_s.arg(upper);
                if (!fraction.is_number() || fraction.get<double>() >= 1.0)
                    return u"User fraction must be lower than one."_s;
                if (fraction.get<double>() <= 0.0)
                    return u"User fraction must be greater than zero."_s;
            } else if (staged(status)) {
                return u"%1 release must have fraction"_s.arg(upper);
            }
            completed += status == "completed";
            staged_count += staged(status);
        }
        if (completed > 1)
            return u"Only one completed release is allowed."_s;
        if (staged_count > 1)
            return u"Too many staged releases specified."_s;
        return {};
    }

    // Play's rules on an update against the track as it stands, checked on validate and commit.
    static QString refuse_state(const FakePlayServer::State& state, const QString& edit_id)
    {
        const QByteArray body = state.pending_updates.value(edit_id);
        const QSet<qint64> codes = state.codes_in(edit_id);
        const auto update = ordered_json::parse(body.toStdString(), nullptr, false);
        if (!update.is_object())
            return {};
        const ordered_json live = live_releases(state, update.value("track", ordered_json()));
        const ordered_json releases = update.value("releases", ordered_json::array());
        // A new completed release replaces whatever rolled out before it.
        bool replaces = false;
        for (const auto& release : releases) {
            const std::string status = status_of(release);
            if (status == "completed")
                replaces = replaces || std::none_of(live.begin(), live.end(), [&](const ordered_json& old) {
                    return status_of(old) == "completed" && codes_of(old) == codes_of(release);
                });
            if (state.draft_app && status != "draft")
                return u"Only releases with status draft may be created on draft app."_s;
            for (const QString& code : codes_of(release))
                if (!codes.contains(code.toLongLong()))
                    return u"Version code %1 could not be found."_s.arg(code);
            // A release that reached users keeps the priority it went out with.
            if (release.contains("inAppUpdatePriority"))
                for (const auto& old : live)
                    if (codes_of(old) == codes_of(release) && status_of(old) != "draft"
                        && old.value("inAppUpdatePriority", ordered_json(0)) != release["inAppUpdatePriority"])
                        return u"In-app update priority can not be updated if the release is rolled out to any "
                               u"users."_s;
            if (status == "halted") {
                bool found = false;
                for (const auto& old : live)
                    if (codes_of(old) == codes_of(release) && staged(status_of(old))) {
                        found = true;
                        if (status_of(old) == "halted"
                            && old.value("userFraction", ordered_json()) != release["userFraction"])
                            return u"A halted release cannot be changed without new APKs or bundles."_s;
                    }
                if (!found)
                    return u"Cannot halt release, no matching in progress release found."_s;
            }
        }
        if (replaces)
            return {};
        // A staged release that is not the one already in progress would be a second one.
        for (const auto& old : live) {
            if (status_of(old) != "inProgress")
                continue;
            const bool kept = std::any_of(releases.begin(), releases.end(),
                [&](const ordered_json& release) { return codes_of(release) == codes_of(old); });
            const bool another = std::any_of(releases.begin(), releases.end(),
                [&](const ordered_json& release) { return staged(status_of(release)); });
            if (!kept && another)
                return u"A release is already in progress on this track."_s;
        }
        return {};
    }

    // A committed track update replaces the live releases of its track; while a staged release
    // rolls out, the completed release before it keeps serving the other users.
    static void publish(FakePlayServer::State& state, const QByteArray& update_body)
    {
        const auto update = ordered_json::parse(update_body.toStdString(), nullptr, false);
        if (!update.is_object() || !update.contains("track"))
            return;
        if (!state.tracks.is_object())
            state.tracks = ordered_json::object();
        auto& tracks = state.tracks["tracks"];
        if (!tracks.is_array())
            tracks = ordered_json::array();
        ordered_json releases = update.value("releases", ordered_json::array());
        const bool has_completed = std::any_of(releases.begin(), releases.end(),
            [](const ordered_json& release) { return status_of(release) == "completed"; });
        const bool has_staged = std::any_of(
            releases.begin(), releases.end(), [](const ordered_json& release) { return staged(status_of(release)); });
        if (!has_completed && has_staged)
            for (const auto& old : live_releases(state, update["track"]))
                if (status_of(old) == "completed") {
                    releases.insert(releases.begin(), old);
                    break;
                }
        for (auto& entry : tracks)
            if (entry.is_object() && entry.value("track", ordered_json()) == update["track"]) {
                entry["releases"] = releases;
                return;
            }
        ordered_json entry = update;
        entry["releases"] = releases;
        tracks.push_back(entry);
    }

private:
    Answer token(FakePlayServer::State& state, const Request& request)
    {
        const QUrlQuery form(QString::fromUtf8(request.body));
        const auto invalid = [&](const QString& why) {
            state.problems.append(u"token request: "_s + why);
            return Answer { 400,
                _json({ { "error", "invalid_grant" }, { "error_description", "Invalid JWT Signature." } }) };
        };
        if (form.queryItemValue(u"grant_type"_s, QUrl::FullyDecoded)
            != u"urn:ietf:params:oauth:grant-type:jwt-bearer"_s)
            return invalid(u"wrong grant_type"_s);
        const QByteArray assertion = form.queryItemValue(u"assertion"_s, QUrl::FullyDecoded).toLatin1();
        const QList<QByteArray> parts = assertion.split('.');
        if (parts.size() != 3)
            return invalid(u"assertion is not a JWT"_s);
        const QByteArray input = parts[0] + '.' + parts[1];
        const QByteArray signature = _b64url_decode(parts[2]);
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        const bool signed_ok = ctx
            && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, m_owner_key()) == 1
            && EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                   static_cast<size_t>(signature.size()), reinterpret_cast<const unsigned char*>(input.constData()),
                   static_cast<size_t>(input.size()))
                == 1;
        if (!signed_ok)
            return invalid(u"signature does not verify"_s);
        const auto header = ordered_json::parse(_b64url_decode(parts[0]).toStdString(), nullptr, false);
        const auto claims = ordered_json::parse(_b64url_decode(parts[1]).toStdString(), nullptr, false);
        if (!header.is_object() || header.value("alg", "") != "RS256")
            return invalid(u"alg is not RS256"_s);
        if (!claims.is_object())
            return invalid(u"claims are not an object"_s);
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        const qint64 iat = claims.value("iat", qint64(0));
        const std::string aud = QString(m_owner.root() + u"/token"_s).toStdString();
        if (claims.value("iss", "") != FakePlayServer::CLIENT_EMAIL)
            return invalid(u"wrong iss"_s);
        if (claims.value("scope", "") != SCOPE)
            return invalid(u"wrong scope"_s);
        if (claims.value("aud", "") != aud)
            return invalid(u"wrong aud"_s);
        if (std::abs(iat - now) > 300 || claims.value("exp", qint64(0)) != iat + 3600)
            return invalid(u"wrong iat/exp"_s);
        QByteArray access = "ya29.fake-" + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
        state.tokens.append(access);
        return { 200,
            _json({ { "access_token", access.toStdString() }, { "expires_in", state.token_lifetime },
                { "token_type", "Bearer" } }) };
    }

    Answer start_upload(FakePlayServer::State& state, const Request& request)
    {
        if (request.query != "uploadType=resumable")
            state.problems.append(u"upload start query: "_s + QString::fromLatin1(request.query));
        if (request.headers.value("x-upload-content-type") != "application/octet-stream")
            state.problems.append(u"X-Upload-Content-Type missing or wrong"_s);
        if (!request.body.isEmpty())
            state.problems.append(u"upload start carries a body"_s);
        bool ok = false;
        const qint64 total = request.headers.value("x-upload-content-length").toLongLong(&ok);
        if (!ok)
            state.problems.append(u"X-Upload-Content-Length missing"_s);
        Answer answer { 200, {} };
        answer.headers.append({ "Location", session_location(state, request.path, total) });
        return answer;
    }

    Answer deobfuscation_upload(FakePlayServer::State& state, const Request& request, const QStringList& captures)
    {
        const QString& edit_id = captures.value(1);
        bool number = false;
        const qint64 code = captures.value(2).toLongLong(&number);
        const QString type = captures.value(3);
        if (request.query != "uploadType=media")
            state.problems.append(u"deobfuscation upload query: "_s + QString::fromLatin1(request.query));
        if (request.headers.value("content-type") != "application/octet-stream")
            state.problems.append(u"deobfuscation upload Content-Type missing or wrong"_s);
        if (type != u"proguard"_s && type != u"nativeCode"_s)
            return _google_error(400, u"Invalid value at 'deobfuscation_file_type' (%1)"_s.arg(type));
        if (!number || !state.edit_codes.value(edit_id).contains(code))
            return _google_error(404, u"APK with version code %1 not found in this edit."_s.arg(captures.value(2)));
        if (request.body.isEmpty())
            return _google_error(400, u"Media upload is empty."_s);
        // The same file again replaces the one before.
        state.deobfuscation_uploads.removeIf([&](const FakePlayServer::DeobfuscationUpload& upload) {
            return upload.edit == edit_id && upload.version_code == code && upload.type == type;
        });
        state.deobfuscation_uploads.append({ edit_id, code, type,
            QCryptographicHash::hash(request.body, QCryptographicHash::Sha256), request.body.size() });
        return { 200, _json({ { "deobfuscationFile", { { "symbolType", type.toStdString() } } } }) };
    }

    Answer chunk(FakePlayServer::State& state, const Request& request, const QString& edit_id)
    {
        if (request.headers.contains("authorization"))
            ++state.authorised_puts;
        const QByteArray range = request.headers.value("content-range");
        if (!request.query.contains(QByteArray("upload_id=session-" + QByteArray::number(state.sessions))))
            state.problems.append(u"PUT outside the session"_s);
        static const QRegularExpression span(u"^bytes (\\d+)-(\\d+)/(\\d+)$"_s);
        static const QRegularExpression query(u"^bytes \\*/(\\d+)$"_s);
        const QString text = QString::fromLatin1(range);
        if (const auto match = span.match(text); match.hasMatch()) {
            const qint64 first = match.captured(1).toLongLong();
            const qint64 last = match.captured(2).toLongLong();
            const qint64 total = match.captured(3).toLongLong();
            if (total != state.total)
                state.problems.append(u"Content-Range total differs: "_s + text);
            if (first != state.received) {
                // Sent again after its answer was lost: the session holds it and refuses the overlap.
                if (text != state.last_stored_range)
                    state.problems.append(u"Content-Range does not resume at %1: %2"_s.arg(state.received).arg(text));
                return _google_error(
                    400, u"Invalid Content-Range: the upload continues at byte %1."_s.arg(state.received));
            }
            if (last - first + 1 != request.body.size())
                state.problems.append(u"Content-Range does not match the body size: "_s + text);
            if (request.body.size() != CHUNK && last != total - 1)
                state.problems.append(u"chunk of %1 bytes that is not the last"_s.arg(request.body.size()));
            if (request.body.size() > CHUNK)
                state.problems.append(u"chunk larger than 8 MiB"_s);
            qint64 keep = request.body.size();
            if (state.put_index == state.partial_chunk)
                keep = std::min(keep, state.partial_bytes);
            EVP_DigestUpdate(state.sha.get(), request.body.constData(), static_cast<size_t>(keep));
            state.received += keep;
            state.last_stored_range = text;
            if (state.put_index == state.forget_chunk) {
                state.received = 0;
                state.reset_hash();
            }
        } else if (!query.match(text).hasMatch()) {
            state.problems.append(u"bad Content-Range: "_s + text);
        }
        if (state.received == state.total) {
            // A status query after the last chunk gets the same final answer again.
            const qint64 code = state.package_codes.value(state.upload_package, state.version_code);
            if (state.sha_done.isEmpty()) {
                state.edit_codes[edit_id].insert(code);
                unsigned char digest[EVP_MAX_MD_SIZE];
                unsigned int length = 0;
                EVP_DigestFinal_ex(state.sha.get(), digest, &length);
                state.sha_done = QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length));
            }
            return { 200, _json({ { "versionCode", code }, { "sha256", state.sha_done.toHex().toStdString() } }) };
        }
        Answer answer { 308, {} };
        if (state.received > 0)
            answer.headers.append({ "Range", "bytes=0-" + QByteArray::number(state.received - 1) });
        return answer;
    }

    EVP_PKEY* m_owner_key() const { return m_owner.m_key; }
};

FakePlayServer::FakePlayServer(const TestKey& key)
    : m_state(std::make_unique<State>())
{
    m_key = key.pkey();
    EVP_PKEY_up_ref(m_key);
    m_state->reset_hash();
}

FakePlayServer::~FakePlayServer()
{
    if (m_engine) {
        QMetaObject::invokeMethod(
            m_engine, [this] { m_engine->shutdown(); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
        delete m_engine;
    }
    EVP_PKEY_free(m_key);
}

bool FakePlayServer::start(bool tls, const QString& host)
{
    QString name = host;
#ifdef Q_OS_WIN
    // libcurl on Schannel matches the host against the DNS names that CertGetNameString finds
    // in a certificate it was given to trust, and Wine finds none in one that names an address.
    if (tls && name.isEmpty())
        name = u"localhost"_s;
#endif
    if (!name.isEmpty())
        m_host = name;
    QSslKey key;
    if (tls) {
        std::tie(m_certificate, key) = _local_certificate(name);
        if (m_certificate.isNull() || key.isNull())
            return false;
    }
    m_engine = new FakePlayEngine(*this);
    m_engine->moveToThread(&m_thread);
    m_thread.start();
    QMetaObject::invokeMethod(
        m_engine, [&] { m_port = m_engine->listen(m_certificate, key); }, Qt::BlockingQueuedConnection);
    return m_port != 0;
}

QString FakePlayServer::root() const
{
    return (m_certificate.isNull() ? u"http://%1:%2"_s : u"https://%1:%2"_s).arg(m_host).arg(m_port);
}

QString FakePlayServer::key_json(const TestKey& key, bool with_email) const
{
    ordered_json json = { { "type", "service_account" }, { "project_id", "ferrowick-test" },
        { "private_key_id", "0123456789abcdef" }, { "private_key", key.private_pem().toStdString() } };
    if (with_email)
        json["client_email"] = CLIENT_EMAIL;
    json["client_id"] = "100000000000000000001";
    json["token_uri"] = QString(root() + u"/token"_s).toStdString();
    return QString::fromStdString(json.dump(2));
}

void FakePlayServer::set_tracks(const ordered_json& response)
{
    QMutexLocker lock(&m_mutex);
    m_state->tracks = response;
    if (!response.is_object() || !response.value("tracks", ordered_json()).is_array())
        return;
    for (const auto& entry : response["tracks"])
        if (entry.is_object() && entry.value("releases", ordered_json()).is_array())
            for (const auto& release : entry["releases"])
                for (const QString& code : FakePlayEngine::codes_of(release))
                    m_state->known_codes.insert(code.toLongLong());
}

ordered_json FakePlayServer::tracks() const
{
    QMutexLocker lock(&m_mutex);
    return m_state->tracks;
}

void FakePlayServer::set_draft_app(bool draft)
{
    QMutexLocker lock(&m_mutex);
    m_state->draft_app = draft;
}

void FakePlayServer::set_uploaded_codes(const QList<qint64>& codes)
{
    QMutexLocker lock(&m_mutex);
    for (const qint64 code : codes)
        m_state->known_codes.insert(code);
}

void FakePlayServer::set_listings(const ordered_json& listings)
{
    QMutexLocker lock(&m_mutex);
    m_state->listings = listings;
}

ordered_json FakePlayServer::listings() const
{
    QMutexLocker lock(&m_mutex);
    return m_state->listings;
}

void FakePlayServer::set_images(const QString& language, const QString& type, const QStringList& sha256)
{
    QMutexLocker lock(&m_mutex);
    m_state->images.insert(language + u'/' + type, sha256);
}

QStringList FakePlayServer::images(const QString& language, const QString& type) const
{
    QMutexLocker lock(&m_mutex);
    return m_state->images.value(language + u'/' + type);
}

QStringList FakePlayServer::image_uploads() const
{
    QMutexLocker lock(&m_mutex);
    return m_state->image_uploads;
}

QList<QByteArray> FakePlayServer::listing_updates() const
{
    QMutexLocker lock(&m_mutex);
    return m_state->listing_updates;
}

QStringList FakePlayServer::validated() const
{
    QMutexLocker lock(&m_mutex);
    return m_state->validated;
}

void FakePlayServer::set_version_code(qint64 code)
{
    QMutexLocker lock(&m_mutex);
    m_state->version_code = code;
}

void FakePlayServer::set_version_code(const QString& package, qint64 code)
{
    QMutexLocker lock(&m_mutex);
    m_state->package_codes.insert(package, code);
}

void FakePlayServer::set_token_lifetime(const ordered_json& expires_in)
{
    QMutexLocker lock(&m_mutex);
    m_state->token_lifetime = expires_in;
}

void FakePlayServer::set_fault(Step step, const Fault& fault)
{
    QMutexLocker lock(&m_mutex);
    m_state->faults.insert(step, fault);
}

void FakePlayServer::set_partial_chunk(int chunk, qint64 bytes)
{
    QMutexLocker lock(&m_mutex);
    m_state->partial_chunk = chunk;
    m_state->partial_bytes = bytes;
}

void FakePlayServer::set_session_origin(const QByteArray& origin)
{
    QMutexLocker lock(&m_mutex);
    m_state->session_origin = origin;
}

int FakePlayServer::authorised_puts() const
{
    QMutexLocker lock(&m_mutex);
    return m_state->authorised_puts;
}

void FakePlayServer::set_framing(Framing framing)
{
    QMutexLocker lock(&m_mutex);
    m_state->framing = framing;
}

void FakePlayServer::revoke_tokens_after(Step step, int index)
{
    QMutexLocker lock(&m_mutex);
    m_state->revoke_after = std::pair(step, index);
}

QByteArray FakePlayServer::begin_upload(qint64 total)
{
    QMutexLocker lock(&m_mutex);
    return m_engine->session_location(
        *m_state, "/upload/androidpublisher/v3/applications/bench/edits/bench/bundles", total);
}

QStringList FakePlayServer::open_edits() const
{
    QMutexLocker lock(&m_mutex);
    QStringList out;
    for (auto it = m_state->edit_states.cbegin(); it != m_state->edit_states.cend(); ++it)
        if (*it == State::EditState::Open)
            out.append(it.key());
    return out;
}

void FakePlayServer::set_forget_on_chunk(int chunk)
{
    QMutexLocker lock(&m_mutex);
    m_state->forget_chunk = chunk;
}

QStringList FakePlayServer::requests() const
{
    QMutexLocker lock(&m_mutex);
    return m_state->requests;
}

QStringList FakePlayServer::content_ranges() const
{
    QMutexLocker lock(&m_mutex);
    return m_state->ranges;
}

QList<qint64> FakePlayServer::chunk_sizes() const
{
    QMutexLocker lock(&m_mutex);
    return m_state->sizes;
}

QByteArray FakePlayServer::tracks_update_body() const
{
    QMutexLocker lock(&m_mutex);
    return m_state->update_body;
}

void FakePlayServer::set_review_mode(ReviewMode mode)
{
    QMutexLocker lock(&m_mutex);
    m_state->review_mode = mode;
}

QStringList FakePlayServer::commit_queries() const
{
    QMutexLocker lock(&m_mutex);
    return m_state->commit_queries;
}

QList<FakePlayServer::DeobfuscationUpload> FakePlayServer::deobfuscation_uploads() const
{
    QMutexLocker lock(&m_mutex);
    return m_state->deobfuscation_uploads;
}

QStringList FakePlayServer::committed() const
{
    QMutexLocker lock(&m_mutex);
    return m_state->committed;
}

QStringList FakePlayServer::deleted() const
{
    QMutexLocker lock(&m_mutex);
    return m_state->deleted;
}

qint64 FakePlayServer::received_size() const
{
    QMutexLocker lock(&m_mutex);
    return m_state->sha_done.isEmpty() ? -1 : m_state->received;
}

QByteArray FakePlayServer::received_sha256() const
{
    QMutexLocker lock(&m_mutex);
    return m_state->sha_done;
}

QStringList FakePlayServer::problems() const
{
    QMutexLocker lock(&m_mutex);
    return m_state->problems;
}

QList<QByteArray> FakePlayServer::issued_tokens() const
{
    QMutexLocker lock(&m_mutex);
    return m_state->tokens;
}

} // namespace ferrowick::test
