// SPDX-License-Identifier: MIT
// The Play REST client: service-account OAuth (a JWT signed with the key's RSA key), the edit
// methods and Google's resumable upload protocol, on Qt Network with a local event loop.
// The API methods go through QNetworkAccessManager; the upload session's chunks go over a
// connection of the client's own (SessionLink below).
#include "core/publisher.h"

#include "core/json_members_p.h"
#include "core/wipe.h"

#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSslSocket>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <chrono>

using namespace Qt::StringLiterals;

namespace ferrowick::core {

PublishError::PublishError(const QString& message)
    : std::runtime_error(message.toStdString())
{ }

PublishOutcomeUnknown::PublishOutcomeUnknown(const QString& message, QString console_url)
    : PublishError(message)
    , m_console_url(std::move(console_url))
{ }

HttpError::HttpError(const QString& text, std::optional<int> status, QByteArray body)
    : std::runtime_error(text.toStdString())
    , m_status(status)
    , m_body(std::move(body))
{ }

namespace {

constexpr int DEFAULT_IDLE_MS = 60 * 1000;
constexpr int DEFAULT_FINAL_ANSWER_MS = 5 * 60 * 1000;
constexpr const char* DEFAULT_API_ROOT = "https://androidpublisher.googleapis.com";
constexpr const char* DEFAULT_TOKEN_URI = "https://oauth2.googleapis.com/token";
constexpr const char* JWT_BEARER = "urn:ietf:params:oauth:grant-type:jwt-bearer";
// A token is renewed this long before Google says it expires.
constexpr qint64 TOKEN_MARGIN_S = 60;
// 308 answers in a row that move the upload no further before it is given up.
constexpr int MAX_STALLED_STEPS = 3;
// Times an upload asks its session where it stands after a chunk's answer was lost.
constexpr int MAX_UPLOAD_RECOVERIES = 3;

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

QByteArray _b64url(const QByteArray& data)
{
    return data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

bool _is_loopback(const QString& host)
{
    if (host.compare(u"localhost"_s, Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// https anywhere; plain http only to this machine.
bool _is_allowed(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == u"https"_s || (scheme == u"http"_s && _is_loopback(url.host()));
}

bool _same_origin(const QUrl& a, const QUrl& b)
{
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && a.port(a.scheme() == u"http"_s ? 80 : 443) == b.port(b.scheme() == u"http"_s ? 80 : 443);
}

QByteArray _segment(const QString& text)
{
    return QUrl::toPercentEncoding(text);
}

std::optional<QUrl> _api_root_from_env(QString& problem)
{
    const QString value = qEnvironmentVariable("FERROWICK_PLAY_API_ROOT").trimmed();
    if (value.isEmpty())
        return QUrl(QString::fromLatin1(DEFAULT_API_ROOT));
    const QUrl url(value, QUrl::StrictMode);
    const QString path = url.path();
    if (!_is_allowed(url) || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment()
        || !(path.isEmpty() || path == u"/"_s)) {
        problem = u"FERROWICK_PLAY_API_ROOT yaroqsiz: '%1' (faqat https://host[:port], yoki mahalliy host uchun http)"_s
                      .arg(value);
        return std::nullopt;
    }
    QUrl root;
    root.setScheme(url.scheme().toLower());
    root.setHost(url.host());
    root.setPort(url.port());
    return root;
}

int _env_ms(const char* name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

qint64 _unix_now()
{
    return QDateTime::currentSecsSinceEpoch();
}

qint64 _steady_now_s()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QString _seconds(int ms)
{
    return QString::number(ms / 1000.0);
}

struct Response {
    int status = 0;
    QByteArray body;
    QByteArray location;
    QByteArray range;
};

NetworkError _no_answer(const QString& method, const QString& detail)
{
    return NetworkError(u"Play serveriga so'rov bajarilmadi (%1): %2"_s.arg(method, detail).toStdString());
}

NetworkError _timed_out(const QString& method, int ms)
{
    return NetworkError(
        u"Play serveridan %1 soniya davomida javob kelmadi (%2) — so'rov to'xtatildi."_s.arg(_seconds(ms), method)
            .toStdString());
}

const QString DROPPED = u"server ulanishni javob bermasdan uzdi (internet aloqasi yoki server tomonida uzilish)"_s;

// Qt's words for a dropped connection ("Unknown error", "Connection closed") tell a user nothing.
QString _socket_detail(QAbstractSocket::SocketError error, const QString& qt_text)
{
    switch (error) {
    case QAbstractSocket::RemoteHostClosedError:
        return DROPPED;
    case QAbstractSocket::ConnectionRefusedError:
        return u"server ulanishni rad etdi"_s;
    case QAbstractSocket::HostNotFoundError:
        return u"server topilmadi — internet aloqasini tekshiring (%1)"_s.arg(qt_text);
    case QAbstractSocket::NetworkError:
        return u"tarmoq xatosi — internet aloqasini tekshiring (%1)"_s.arg(qt_text);
    case QAbstractSocket::SslHandshakeFailedError:
        return u"xavfsiz (TLS) ulanish o'rnatilmadi: %1"_s.arg(qt_text);
    default:
        return qt_text;
    }
}

QString _reply_detail(QNetworkReply::NetworkError error, const QString& qt_text)
{
    switch (error) {
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::UnknownNetworkError:
        return DROPPED;
    case QNetworkReply::ConnectionRefusedError:
        return _socket_detail(QAbstractSocket::ConnectionRefusedError, qt_text);
    case QNetworkReply::HostNotFoundError:
        return _socket_detail(QAbstractSocket::HostNotFoundError, qt_text);
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return _socket_detail(QAbstractSocket::NetworkError, qt_text);
    case QNetworkReply::SslHandshakeFailedError:
        return _socket_detail(QAbstractSocket::SslHandshakeFailedError, qt_text);
    default:
        return qt_text;
    }
}

enum class Parse { Incomplete, Done, Bad };

// One HTTP/1.1 answer at the start of `data`, into `out`. `closed`: the server has closed the
// connection, which ends a body that has no length. `keep`: the connection may carry another
// request afterwards.
Parse _parse_answer(const QByteArray& data, bool closed, Response& out, bool& keep)
{
    qsizetype start = 0;
    for (;;) {
        const qsizetype head_end = data.indexOf("\r\n\r\n", start);
        if (head_end < 0)
            return Parse::Incomplete;
        const QList<QByteArray> lines = data.mid(start, head_end - start).split('\n');
        const QList<QByteArray> status_line = lines.value(0).trimmed().split(' ');
        bool ok = false;
        const int status = status_line.value(1).toInt(&ok);
        if (!status_line.value(0).startsWith("HTTP/1.") || !ok || status < 100 || status > 999)
            return Parse::Bad;
        const qsizetype body_start = head_end + 4;
        if (status < 200) { // an interim answer (100 Continue); the real one follows
            start = body_start;
            continue;
        }
        QByteArray connection;
        QByteArray transfer;
        std::optional<qint64> length;
        out = Response {};
        out.status = status;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = lines[i].left(colon).trimmed().toLower();
            const QByteArray value = lines[i].mid(colon + 1).trimmed();
            if (name == "content-length") {
                const qint64 number = value.toLongLong(&ok);
                if (!ok || number < 0)
                    return Parse::Bad;
                length = number;
            } else if (name == "transfer-encoding") {
                transfer = value.toLower();
            } else if (name == "connection") {
                connection = value.toLower();
            } else if (name == "location") {
                out.location = value;
            } else if (name == "range") {
                out.range = value;
            }
        }
        keep = status_line[0] == "HTTP/1.1" ? !connection.contains("close") : connection.contains("keep-alive");
        if (status == 204 || status == 304)
            return Parse::Done;
        if (transfer.contains("chunked")) {
            qsizetype at = body_start;
            for (;;) {
                const qsizetype line_end = data.indexOf("\r\n", at);
                if (line_end < 0)
                    return Parse::Incomplete;
                QByteArray size_text = data.mid(at, line_end - at);
                if (const qsizetype semicolon = size_text.indexOf(';'); semicolon >= 0)
                    size_text.truncate(semicolon);
                const qint64 size = size_text.trimmed().toLongLong(&ok, 16);
                if (!ok || size < 0)
                    return Parse::Bad;
                at = line_end + 2;
                if (size == 0) {
                    // The last chunk; trailers, if any, end with an empty line.
                    if (data.mid(at, 2) == "\r\n")
                        return Parse::Done;
                    return data.indexOf("\r\n\r\n", at) < 0 ? Parse::Incomplete : Parse::Done;
                }
                if (data.size() - at < size + 2)
                    return Parse::Incomplete;
                out.body += data.mid(at, size);
                at += size + 2;
            }
        }
        if (length) {
            if (data.size() - body_start < *length)
                return Parse::Incomplete;
            out.body = data.mid(body_start, *length);
            return Parse::Done;
        }
        if (!closed)
            return Parse::Incomplete;
        out.body = data.mid(body_start);
        keep = false;
        return Parse::Done;
    }
}

// The upload session's PUTs. Qt's HTTP layer hands a request body to its network thread 16 KiB
// at a time, with a round trip between the threads for each piece, which holds an upload to a
// fraction of what the line carries; here each chunk is written in one piece from the calling
// thread over one kept-alive connection. Nothing is ever sent twice by itself: when an answer
// is lost the request fails, and the upload asks its session where it stands.
class SessionLink {
public:
    using Headers = QList<std::pair<QByteArray, QByteArray>>;

    // One PUT. final_ms > 0: once the whole request is out, wait that long for the answer.
    // Throws NetworkError when no complete answer arrives.
    Response put(const QString& method, const QUrl& url, const Headers& headers, const QByteArray& body, int idle_ms,
        int final_ms)
    {
        const bool tls = url.scheme() == u"https"_s;
        const int port = url.port(tls ? 443 : 80);
        const QString origin = url.scheme() + u"://"_s + url.host() + u':' + QString::number(port);
        const bool fresh = !m_socket || m_socket->state() != QAbstractSocket::ConnectedState || m_origin != origin;
        if (fresh) {
            close();
            m_socket = tls ? std::make_unique<QSslSocket>() : std::make_unique<QTcpSocket>();
            m_origin = origin;
        }
        QTcpSocket* socket = m_socket.get();
        auto* ssl = qobject_cast<QSslSocket*>(socket);

        QByteArray target = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
        if (!target.startsWith('/'))
            target.prepend('/');
        QByteArray host = QUrl::toAce(url.host());
        if (host.contains(':')) // an IPv6 address
            host = '[' + host + ']';
        if (url.port() >= 0)
            host += ':' + QByteArray::number(url.port());
        QByteArray head = "PUT " + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
        for (const auto& [name, value] : headers)
            head += name + ": " + value + "\r\n";
        head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";

        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        int limit_ms = idle_ms;
        timer.setInterval(limit_ms);
        bool timed_out = false;
        bool closed = false;
        std::optional<QAbstractSocket::SocketError> error;
        QString error_text;
        QByteArray received;
        Response response;
        bool keep = true;
        Parse parsed = Parse::Incomplete;
        QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
            timed_out = true;
            loop.quit();
        });
        QObject::connect(socket, &QIODevice::bytesWritten, &loop, [&] {
            timer.start();
            const qint64 pending = socket->bytesToWrite() + (ssl ? ssl->encryptedBytesToWrite() : 0);
            // Once the last chunk is out, Play may think for minutes before it answers.
            if (final_ms > 0 && pending == 0 && limit_ms != final_ms) {
                limit_ms = final_ms;
                timer.setInterval(limit_ms);
                timer.start();
            }
        });
        QObject::connect(socket, &QIODevice::readyRead, &loop, [&] {
            timer.start();
            received += socket->readAll();
            parsed = _parse_answer(received, false, response, keep);
            if (parsed != Parse::Incomplete)
                loop.quit();
        });
        QObject::connect(socket, &QAbstractSocket::disconnected, &loop, [&] {
            closed = true;
            loop.quit();
        });
        QObject::connect(socket, &QAbstractSocket::errorOccurred, &loop, [&](QAbstractSocket::SocketError e) {
            if (!error) {
                error = e;
                error_text = socket->errorString();
            }
            loop.quit();
        });

        if (fresh) {
            if (ssl)
                ssl->connectToHostEncrypted(url.host(), static_cast<quint16>(port));
            else
                socket->connectToHost(url.host(), static_cast<quint16>(port));
        }
        socket->write(head);
        wipe(head); // it may carry the access token
        if (!body.isEmpty())
            socket->write(body); // shared with the socket's buffer, not copied
        timer.start();
        // A connection may fail at once, before the loop would see its quit.
        if (!error && !closed)
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        timer.stop();
        QObject::disconnect(socket, nullptr, &loop, nullptr);

        if (parsed == Parse::Incomplete && (closed || error)) {
            received += socket->readAll();
            parsed = _parse_answer(received, true, response, keep);
        }
        if (timed_out) {
            close();
            throw _timed_out(method, limit_ms);
        }
        if (parsed == Parse::Done) {
            // An early answer (a refusal before the whole body was out) leaves the connection unusable.
            const qint64 unsent = socket->bytesToWrite() + (ssl ? ssl->encryptedBytesToWrite() : 0);
            if (!keep || closed || unsent > 0)
                close();
            return response;
        }
        close();
        if (parsed == Parse::Bad)
            throw _no_answer(method, u"server HTTP bo'lmagan javob qaytardi"_s);
        throw _no_answer(method,
            error ? _socket_detail(*error, error_text) : _socket_detail(QAbstractSocket::RemoteHostClosedError, {}));
    }

    void close()
    {
        if (m_socket)
            m_socket->abort();
        m_socket.reset();
    }

    ~SessionLink() { close(); }

private:
    std::unique_ptr<QTcpSocket> m_socket;
    QString m_origin;
};

ordered_json _json_body(const QString& method, const Response& response)
{
    if (response.body.trimmed().isEmpty())
        return ordered_json::object();
    auto value = parse_json(response.body);
    if (!value)
        throw std::runtime_error(
            u"Play javobi JSON emas (%1, HTTP %2)"_s.arg(method).arg(response.status).toStdString());
    return *value;
}

} // namespace

struct PlayClient::Impl {
    QString client_email;
    QString private_key_id;
    QString audience; // token_uri exactly as the key writes it
    QUrl token_uri;
    QUrl api_root;
    Pkey key;
    int idle_ms = DEFAULT_IDLE_MS;
    int final_answer_ms = DEFAULT_FINAL_ANSWER_MS;

    std::unique_ptr<QNetworkAccessManager> nam;
    QThread* thread = nullptr;
    QByteArray token;
    qint64 token_renew_at = 0;

    ~Impl() { wipe(token); }

    QNetworkAccessManager& manager()
    {
        // The manager belongs to the thread that makes the first request.
        if (!nam) {
            thread = QThread::currentThread();
            nam = std::make_unique<QNetworkAccessManager>();
        }
        Q_ASSERT(thread == QThread::currentThread());
        return *nam;
    }

    QUrl api_url(const QByteArray& path) const
    {
        return QUrl::fromEncoded(api_root.toEncoded(QUrl::RemovePath) + path, QUrl::StrictMode);
    }

    QByteArray edits_path(const QString& package) const
    {
        return "/androidpublisher/v3/applications/" + _segment(package) + "/edits";
    }

    QByteArray edit_path(const QString& package, const QString& edit_id) const
    {
        return edits_path(package) + '/' + _segment(edit_id);
    }

    // One request with its time limits. Throws NetworkError when no HTTP answer arrived.
    Response send(const QString& method, const QByteArray& verb, QNetworkRequest request, const QByteArray& body)
    {
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        const QUrl url = request.url();
        std::unique_ptr<QNetworkReply> reply(manager().sendCustomRequest(request, verb, body));

        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        timer.setInterval(idle_ms);
        bool timed_out = false;
        QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
            timed_out = true;
            reply->abort();
        });
        QObject::connect(reply.get(), &QNetworkReply::uploadProgress, &loop, [&] { timer.start(); });
        QObject::connect(reply.get(), &QNetworkReply::downloadProgress, &loop, [&] { timer.start(); });
        QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, [&] { timer.start(); });
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        timer.start();
        if (!reply->isFinished())
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        timer.stop();

        if (timed_out)
            throw _timed_out(method, idle_ms);
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const auto error = reply->error();
        if (!status.isValid() || (error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied)) {
            // Upload session addresses carry their id in the query: keep it out of the text.
            QString detail = reply->errorString();
            detail.replace(url.toString(), url.toString(QUrl::RemoveQuery));
            throw _no_answer(method, _reply_detail(error, detail));
        }
        Response response;
        response.status = status.toInt();
        response.body = reply->readAll();
        response.location = reply->rawHeader("Location");
        response.range = reply->rawHeader("Range");
        return response;
    }

    QByteArray jwt() const
    {
        ordered_json header = { { "alg", "RS256" }, { "typ", "JWT" } };
        if (!private_key_id.isEmpty())
            header["kid"] = private_key_id.toStdString();
        const qint64 now = _unix_now();
        const ordered_json claims = { { "iss", client_email.toStdString() }, { "scope", SCOPE },
            { "aud", audience.toStdString() }, { "iat", now }, { "exp", now + 3600 } };
        const QByteArray input = _b64url(dump_json(header)) + '.' + _b64url(dump_json(claims));

        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        size_t length = 0;
        const auto* data = reinterpret_cast<const unsigned char*>(input.constData());
        if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1
            || EVP_DigestSign(ctx.get(), nullptr, &length, data, static_cast<size_t>(input.size())) != 1) {
            ERR_clear_error();
            throw std::runtime_error("JWT imzolab bo'lmadi (OpenSSL)");
        }
        QByteArray signature(static_cast<qsizetype>(length), '\0');
        if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length, data,
                static_cast<size_t>(input.size()))
            != 1) {
            ERR_clear_error();
            throw std::runtime_error("JWT imzolab bo'lmadi (OpenSSL)");
        }
        signature.resize(static_cast<qsizetype>(length));
        return input + '.' + _b64url(signature);
    }

    const QByteArray& access_token()
    {
        if (!token.isEmpty() && _steady_now_s() < token_renew_at)
            return token;
        wipe(token);

        QByteArray body
            = "grant_type=" + QUrl::toPercentEncoding(QString::fromLatin1(JWT_BEARER)) + "&assertion=" + jwt();
        QNetworkRequest request(token_uri);
        request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/x-www-form-urlencoded"_s);
        Response response = send(u"OAuth token"_s, "POST", request, body);
        wipe(body);

        const auto value = parse_json(response.body);
        wipe(response.body);
        if (response.status != 200) {
            QString detail;
            if (value && value->is_object()) {
                const auto error = value->value("error", ordered_json());
                const auto description = value->value("error_description", ordered_json());
                if (error.is_string())
                    detail = QString::fromStdString(error.get<std::string>());
                if (description.is_string())
                    detail += u": "_s + QString::fromStdString(description.get<std::string>()).left(300);
            }
            throw std::runtime_error(u"Google OAuth tokeni olinmadi (HTTP %1)%2"_s.arg(response.status)
                                         .arg(detail.isEmpty() ? QString() : u": "_s + detail)
                                         .toStdString());
        }
        if (!value || !value->is_object() || !value->contains("access_token") || !(*value)["access_token"].is_string()
            || (*value)["access_token"].get_ref<const std::string&>().empty())
            throw std::runtime_error("Google OAuth javobida access_token yo'q");
        token = QByteArray::fromStdString((*value)["access_token"].get<std::string>());
        qint64 lifetime = 3600;
        // Capped at the hour the assertion asks for: any larger figure would overflow the sum below.
        if (const auto expires = value->value("expires_in", ordered_json()); expires.is_number())
            lifetime = static_cast<qint64>(std::clamp(expires.get<double>(), 0.0, 3600.0));
        token_renew_at = _steady_now_s() + std::max<qint64>(lifetime - TOKEN_MARGIN_S, 0);
        return token;
    }

    // A token that the server stops accepting in the middle of a transaction (credentials
    // rotated, the grant revoked) is replaced once and the request repeated; only a refusal of
    // the new token is the key's fault. send gets the Authorization value (empty: none).
    template <typename Send> Response with_token(bool authorised, Send&& send)
    {
        if (!authorised)
            return send(QByteArray());
        Response response = send("Bearer " + access_token());
        if (response.status != 401)
            return response;
        wipe(token);
        return send("Bearer " + access_token());
    }

    ordered_json call(
        const QString& method, const QByteArray& verb, const QByteArray& path, const std::optional<ordered_json>& body)
    {
        const QByteArray data = body ? dump_json(*body) : QByteArray();
        const Response response = with_token(true, [&](const QByteArray& authorization) {
            QNetworkRequest request(api_url(path));
            request.setRawHeader("Authorization", authorization);
            if (body)
                request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json; charset=UTF-8"_s);
            return send(method, verb, request, data);
        });
        if (response.status >= 300)
            throw_http(method, response);
        return _json_body(method, response);
    }

    [[noreturn]] static void throw_http(const QString& method, const Response& response)
    {
        throw HttpError(u"Play API so'rovi bajarilmadi: %1 — HTTP %2"_s.arg(method).arg(response.status),
            response.status, response.body);
    }

    QUrl session_url(const QUrl& base, const QByteArray& location) const
    {
        const QUrl url = base.resolved(QUrl::fromEncoded(location, QUrl::StrictMode));
        if (!_is_allowed(url))
            throw std::runtime_error("Play yuklash sessiyasi manzili yaroqsiz (https emas)");
        return url;
    }

    ordered_json upload(const QString& package, const QString& edit_id, const QString& path,
        const std::function<void(double)>& on_progress)
    {
        const QString method = u"edits.bundles.upload"_s;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error(
                u"AAB faylini o'qib bo'lmadi: %1 (%2)"_s.arg(path, file.errorString()).toStdString());
        const qint64 total = file.size();

        const QUrl start_url = api_url("/upload" + edit_path(package, edit_id) + "/bundles?uploadType=resumable");
        const Response started = with_token(true, [&](const QByteArray& authorization) {
            QNetworkRequest start(start_url);
            start.setRawHeader("Authorization", authorization);
            start.setRawHeader("X-Upload-Content-Type", "application/octet-stream");
            start.setRawHeader("X-Upload-Content-Length", QByteArray::number(total));
            return send(method, "POST", start, {});
        });
        if (started.status >= 300)
            throw_http(method, started);
        if (started.location.isEmpty())
            throw std::runtime_error("Play yuklash sessiyasini bermadi (Location sarlavhasi yo'q)");
        QUrl session = session_url(start_url, started.location);

        SessionLink link;
        qint64 offset = 0;
        int stalled = 0;
        int recoveries = 0;
        // The next PUT asks the session where it stands instead of sending bytes.
        bool ask = false;
        // It asks after losing the answer to the bundle's last chunk.
        bool ask_after_last = false;
        // A chunk refused (HTTP 400) that may have been a copy of bytes the session holds.
        std::optional<Response> refused;
        qint64 refused_at = 0;
        // Every chunk is read in place into this one buffer, which the socket holds only while it
        // sends (QIODevice::read(size) would allocate twice the size afresh for each).
        QByteArray buffer;
        buffer.reserve(std::min(UPLOAD_CHUNK_SIZE, total));
        for (;;) {
            const qint64 length = ask ? 0 : std::min(UPLOAD_CHUNK_SIZE, total - offset);
            QByteArray range;
            if (length > 0) {
                buffer.resize(length);
                if (!file.seek(offset) || file.read(buffer.data(), length) != length)
                    throw std::runtime_error(
                        u"AAB faylini o'qib bo'lmadi: %1 (%2)"_s.arg(path, file.errorString()).toStdString());
                range = "bytes " + QByteArray::number(offset) + '-' + QByteArray::number(offset + length - 1) + '/'
                    + QByteArray::number(total);
            } else {
                // Nothing left to send (or an empty file), or lost track: ask for the session's state.
                range = "bytes */" + QByteArray::number(total);
            }
            const bool last = ask ? ask_after_last : offset + length == total;
            Response response;
            try {
                // The session address is itself the credential; the token goes only to the API's own host.
                response = with_token(_same_origin(session, api_root), [&](const QByteArray& authorization) {
                    SessionLink::Headers headers { { "Content-Type", "application/octet-stream" },
                        { "Content-Range", range } };
                    if (!authorization.isEmpty())
                        headers.append(std::pair<QByteArray, QByteArray>("Authorization", authorization));
                    return link.put(method, session, headers, length > 0 ? buffer : QByteArray(), idle_ms,
                        last ? final_answer_ms : 0);
                });
            } catch (const NetworkError& error) {
                // The chunk may or may not have arrived: only the session knows.
                if (recoveries >= MAX_UPLOAD_RECOVERIES)
                    throw NetworkError(u"%1 Yuklash %2 marta to'xtagan joyidan davom ettirildi, lekin aloqa yana "
                                       u"uzildi — internet aloqasini tekshirib, qayta urinib ko'ring."_s
                                           .arg(QString::fromUtf8(error.what()))
                                           .arg(MAX_UPLOAD_RECOVERIES)
                                           .toStdString());
                ++recoveries;
                ask_after_last = last;
                ask = true;
                continue;
            }

            if (response.status == 200 || response.status == 201)
                return _json_body(method, response);
            if (response.status == 400 && !ask && recoveries < MAX_UPLOAD_RECOVERIES) {
                // Bytes sent again after their answer was lost (by a proxy, say) overlap what the
                // session holds and are refused; whether that was it, the session tells.
                ++recoveries;
                refused = response;
                refused_at = offset;
                ask_after_last = last;
                ask = true;
                continue;
            }
            ask = false;
            if (response.status != 308)
                throw_http(method, refused ? *refused : response);

            // 308: the server tells how much it holds; without Range it holds nothing yet.
            qint64 next = 0;
            if (!response.range.isEmpty()) {
                static const QRegularExpression range_re(u"^bytes=0-(\\d+)$"_s);
                const auto match = range_re.match(QString::fromLatin1(response.range.trimmed()));
                bool ok = false;
                const qint64 last_byte = match.hasMatch() ? match.captured(1).toLongLong(&ok) : 0;
                // Compared before the + 1, which would overflow at the top of the range.
                if (!ok || last_byte >= total)
                    throw std::runtime_error(
                        u"Play yuklash javobidagi Range noto'g'ri: %1"_s.arg(QString::fromLatin1(response.range))
                            .toStdString());
                next = last_byte + 1;
            }
            if (refused) {
                // The session is no further than before that chunk: the refusal was meant.
                if (next <= refused_at)
                    throw_http(method, *refused);
                refused.reset();
            }
            if (!response.location.isEmpty())
                session = session_url(session, response.location);
            stalled = next > offset ? 0 : stalled + 1;
            if (stalled >= MAX_STALLED_STEPS)
                throw std::runtime_error("Play yuklash sessiyasi oldinga siljimayapti — yuklash to'xtatildi");
            offset = next;
            if (on_progress)
                on_progress(total > 0 ? static_cast<double>(offset) / static_cast<double>(total) : 1.0);
        }
    }
};

PlayClient::PlayClient(std::unique_ptr<Impl> impl)
    : m(std::move(impl))
{ }
PlayClient::~PlayClient() = default;

void PlayClient::set_timeouts(int idle_ms, int final_answer_ms)
{
    m->idle_ms = idle_ms;
    m->final_answer_ms = final_answer_ms;
}

ordered_json PlayClient::edits_insert(const QString& package)
{
    return m->call(u"edits.insert"_s, "POST", m->edits_path(package), ordered_json::object());
}

ordered_json PlayClient::edits_tracks_list(const QString& package, const QString& edit_id)
{
    return m->call(u"edits.tracks.list"_s, "GET", m->edit_path(package, edit_id) + "/tracks", std::nullopt);
}

ordered_json PlayClient::edits_bundles_upload(const QString& package, const QString& edit_id, const QString& aab_path,
    const std::function<void(double)>& on_progress)
{
    return m->upload(package, edit_id, aab_path, on_progress);
}

ordered_json PlayClient::edits_tracks_update(
    const QString& package, const QString& edit_id, const QString& track, const ordered_json& body)
{
    return m->call(
        u"edits.tracks.update"_s, "PUT", m->edit_path(package, edit_id) + "/tracks/" + _segment(track), body);
}

ordered_json PlayClient::edits_commit(const QString& package, const QString& edit_id)
{
    return m->call(u"edits.commit"_s, "POST", m->edit_path(package, edit_id) + ":commit", std::nullopt);
}

ordered_json PlayClient::edits_validate(const QString& package, const QString& edit_id)
{
    return m->call(u"edits.validate"_s, "POST", m->edit_path(package, edit_id) + ":validate", std::nullopt);
}

void PlayClient::edits_delete(const QString& package, const QString& edit_id)
{
    m->call(u"edits.delete"_s, "DELETE", m->edit_path(package, edit_id), std::nullopt);
}

std::pair<std::unique_ptr<PlayClient>, QString> build_service(const QString& sa_json_text)
{
    if (sa_json_text.isEmpty())
        throw PublishError(
            u"Service account kaliti sozlanmagan. Sozlamalar > Google Play bo'limida SA JSON faylini tanlang."_s);

    QByteArray text = sa_json_text.toUtf8();
    ordered_json key;
    try {
        key = ordered_json::parse(text.constBegin(), text.constEnd());
    } catch (const nlohmann::json::exception& error) {
        // parse_error, or out_of_range for a number too large for the reader.
        wipe(text);
        throw PublishError(u"Service account JSON yaroqsiz: "_s + json_fault_text(error));
    }
    wipe(text);

    if (!QSslSocket::supportsSsl())
        throw PublishError(u"Google kutubxonalari yuklanmadi: Qt'da TLS qo'llab-quvvatlanmaydi (OpenSSL topilmadi)"_s);

    const auto rejected = [](const QString& detail) {
        return PublishError(
            u"Service account kaliti yaroqsiz yoki buzilgan. Google Cloud'dan yangi kalit yuklab oling. Tafsilot: "_s
            + detail);
    };
    if (!key.is_object())
        throw rejected(u"kalit JSON obyekt emas"_s);

    auto impl = std::make_unique<PlayClient::Impl>();
    {
        const auto it = key.find("private_key");
        if (it == key.end() || !it->is_string())
            throw rejected(u"private_key maydoni yo'q"_s);
        auto& pem = it->get_ref<std::string&>();
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(
            BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
        // No pass-phrase callback: OpenSSL's default one would ask on the terminal.
        const auto no_passphrase = [](char*, int, int, void*) -> int { return 0; };
        impl->key.reset(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, no_passphrase, nullptr) : nullptr);
        OPENSSL_cleanse(pem.data(), pem.size());
        ERR_clear_error();
        if (!impl->key)
            throw rejected(u"private_key PEM formatidagi shaxsiy kalit emas"_s);
        if (EVP_PKEY_get_base_id(impl->key.get()) != EVP_PKEY_RSA)
            throw rejected(u"private_key RSA kaliti emas"_s);
    }
    members::read(key, "client_email", impl->client_email);
    members::read(key, "private_key_id", impl->private_key_id);
    QString token_uri;
    members::read(key, "token_uri", token_uri);
    impl->audience = token_uri.isEmpty() ? QString::fromLatin1(DEFAULT_TOKEN_URI) : token_uri;
    impl->token_uri = QUrl(impl->audience, QUrl::StrictMode);
    if (!_is_allowed(impl->token_uri))
        throw rejected(u"token_uri https manzil emas: '%1'"_s.arg(token_uri));

    QString problem;
    const auto root = _api_root_from_env(problem);
    if (!root)
        throw PublishError(u"Play API klientini qurib bo'lmadi: "_s + problem);
    impl->api_root = *root;
    impl->idle_ms = _env_ms("FERROWICK_PLAY_IDLE_TIMEOUT_MS", DEFAULT_IDLE_MS);
    impl->final_answer_ms = _env_ms("FERROWICK_PLAY_FINAL_TIMEOUT_MS", DEFAULT_FINAL_ANSWER_MS);

    const QString email = impl->client_email.isEmpty() ? u"noma'lum"_s : impl->client_email;
    return { std::unique_ptr<PlayClient>(new PlayClient(std::move(impl))), email };
}

std::pair<std::optional<int>, QString> humanize_http_error(const HttpError& error)
{
    const QString own_text = QString::fromUtf8(error.what());
    const auto body = parse_json(error.body());
    if (body && body->is_object()) {
        const auto it = body->find("error");
        if (it != body->end() && it->is_object()) {
            const auto message = it->find("message");
            if (message != it->end() && message->is_string())
                return { error.status(), QString::fromStdString(message->get<std::string>()) };
        }
    }
    return { error.status(), own_text };
}

} // namespace ferrowick::core
