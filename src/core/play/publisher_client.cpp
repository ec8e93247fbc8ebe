// SPDX-License-Identifier: MIT
// The Play REST client: service-account OAuth (a JWT signed with the key's RSA key), the edit
// methods and Google's resumable upload protocol, over the libcurl transport of
// publisher_http.cpp on the calling thread.
#include "core/play/publisher.h"

#include "core/base/json_members_p.h"
#include "core/base/wipe.h"
#include "core/play/publisher_http_p.h"

#include <QDateTime>
#include <QFile>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

using namespace Qt::StringLiterals;

namespace ferrowick::core {

PublishError::PublishError(const QString& message, PlayRefusal refusal)
    : std::runtime_error(message.toStdString())
    , m_refusal(refusal)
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
// 308 answers to chunks in a row that move the upload no further before it is given up.
constexpr int MAX_STALLED_STEPS = 3;
// Times an upload asks its session where it stands after a chunk's answer was lost.
constexpr int MAX_UPLOAD_RECOVERIES = 3;
// A request may take this many idle limits as a whole, plus the time its body needs at the
// slowest rate still worth waiting for, plus the wait for the last chunk's answer.
constexpr qint64 DEADLINE_IDLE_FACTOR = 5;
constexpr qint64 MIN_BYTES_PER_S = 16 * 1024;
const QString RETRY_LABEL = u"Qayta urinish   : "_s;
// Waiting out Play's bad minutes: one request waits at most this long in all before it gives up.
constexpr int DEFAULT_RETRY_SECONDS = 180;
// The first wait, and the longest one, in "seconds" of the retry clock (see RetryPolicy).
constexpr double FIRST_WAIT = 1.0;
constexpr double LONGEST_WAIT = 32.0;

// Answers that say "not now" rather than "no": the request did nothing and may go again.
bool _busy(int status)
{
    return status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

// Retry-After in seconds: a number of seconds, or an HTTP date. Absent when there is none or it
// cannot be read.
std::optional<double> _retry_after(const QByteArray& value)
{
    const QByteArray text = value.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    bool ok = false;
    const qint64 seconds = text.toLongLong(&ok);
    if (ok)
        return seconds >= 0 ? std::optional<double>(static_cast<double>(seconds)) : std::nullopt;
    const QDateTime when = QDateTime::fromString(QString::fromLatin1(text), Qt::RFC2822Date);
    if (!when.isValid())
        return std::nullopt;
    return std::max<double>(0.0, static_cast<double>(QDateTime::currentDateTimeUtc().secsTo(when)));
}

QString _megabytes(qint64 bytes)
{
    return QString::number(static_cast<double>(bytes) / 1048576.0, 'f', 1);
}

// What an answer says of itself for a "Qayta urinish" line: "HTTP 503: Backend unavailable".
QString _busy_reason(const http::Answer& answer)
{
    QString reason = u"HTTP %1"_s.arg(answer.status);
    if (const auto body = parse_json(answer.body); body && body->is_object()) {
        const auto error = body->find("error");
        if (error != body->end() && error->is_object()) {
            const auto message = error->find("message");
            if (message != error->end() && message->is_string())
                reason += u": "_s + QString::fromStdString(message->get<std::string>()).left(200);
        }
    }
    return reason;
}

// The token endpoint's refusals that a user can act on; absent for the rest.
std::optional<QString> _token_refusal(const QString& error)
{
    if (error == u"invalid_grant"_s)
        return u"Google service account kalitini rad etdi (invalid_grant): bu kalit Google Cloud'da o'chirilgan "
               u"yoki o'chirib qo'yilgan, yoki shu kompyuterning soati noto'g'ri.\n"
               u"Yechim: kompyuter soati va vaqt mintaqasini tekshiring; soat to'g'ri bo'lsa, Google Cloud Console > "
               u"IAM > Service accounts > Keys bo'limida yangi JSON kalit yarating va uni Sozlamalar > Google Play "
               u"bo'limida tanlang."_s;
    if (error == u"invalid_client"_s)
        return u"Google bu service account'ni tanimadi (invalid_client): hisob yoki uning kaliti Google Cloud'da "
               u"o'chirilgan, yoki JSON fayldagi client_email va kalit bir-biriga mos emas.\n"
               u"Yechim: Google Cloud Console > IAM > Service accounts bo'limida hisob borligini tekshiring, yangi "
               u"JSON "
               u"kalit yarating va uni Sozlamalar > Google Play bo'limida tanlang."_s;
    if (error == u"unauthorized_client"_s)
        return u"Google bu service account'ga token bermadi (unauthorized_client): hisob o'chirib qo'yilgan "
               u"(disabled) yoki unga bu usulda token olish ruxsat etilmagan.\n"
               u"Yechim: Google Cloud Console > IAM > Service accounts bo'limida hisob yoqilganini tekshiring; kerak "
               u"bo'lsa yangi kalit yarating va uni Sozlamalar > Google Play bo'limida tanlang."_s;
    return std::nullopt;
}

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

using Response = http::Answer;

// How long requests wait out Play's transient errors. unit_ms is the length of a "second" of
// the retry clock (1000; the tests make it a millisecond so that a wait of minutes takes a
// moment), bound the seconds one request may wait in all.
struct RetryPolicy {
    qint64 unit_ms = 1000;
    double bound = DEFAULT_RETRY_SECONDS;
};

// The waits of one request: exponential from FIRST_WAIT with jitter (half of each wait is
// random), at most LONGEST_WAIT, or what Retry-After asks when that is longer; none once the
// bound would be passed.
class Backoff {
public:
    explicit Backoff(const RetryPolicy& policy)
        : m_policy(policy)
    { }

    // The next wait in milliseconds, or absent when the request should give up.
    std::optional<qint64> next(std::optional<double> retry_after)
    {
        const double ceiling = std::min(LONGEST_WAIT, FIRST_WAIT * std::pow(2.0, m_tries));
        double wait = ceiling / 2.0 + QRandomGenerator::global()->generateDouble() * ceiling / 2.0;
        if (retry_after)
            wait = std::max(wait, *retry_after);
        if (m_waited + wait > m_policy.bound)
            return std::nullopt;
        ++m_tries;
        m_waited += wait;
        return std::max<qint64>(1, std::llround(wait * static_cast<double>(m_policy.unit_ms)));
    }

private:
    RetryPolicy m_policy;
    int m_tries = 0;
    double m_waited = 0;
};

// Which failures a request is sent again after.
enum class Resend {
    Never, // the commit: whether it was applied only the live track tells
    WhenBusy, // an answer that says "not now" (insert, the upload's start: a copy would open another)
    Always, // also a request that got no answer (reads, the track update, delete, validate, the token)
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
    RetryPolicy retry;
    bool retry_from_env = false;
    std::function<void(const QString&)> on_log;

    http::Link link;
    QByteArray token;
    qint64 token_renew_at = 0;

    ~Impl() { wipe(token); }

    void log(const QString& line) const
    {
        if (on_log)
            on_log(line);
    }

    void wait_before_retry(const QString& method, const QString& reason, qint64 wait_ms) const
    {
        log(RETRY_LABEL + method + u" — "_s + reason
            + u" — %1 soniya kutib, qayta yuboriladi."_s.arg(
                QString::number(static_cast<double>(wait_ms) / 1000.0, 'g', 3)));
        std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
    }

    // The request again after Play's transient errors, while the retry bound allows; the last
    // answer (or error) when it is spent.
    template <typename Send> Response retrying(const QString& method, Resend resend, Send&& send)
    {
        Backoff backoff(retry);
        for (;;) {
            std::optional<qint64> wait;
            QString reason;
            try {
                Response response = send();
                if (resend == Resend::Never || !_busy(response.status))
                    return response;
                wait = backoff.next(_retry_after(response.retry_after));
                if (!wait)
                    return response;
                reason = _busy_reason(response);
            } catch (const NetworkError& error) {
                if (resend != Resend::Always || error.lasting())
                    throw;
                wait = backoff.next(std::nullopt);
                if (!wait)
                    throw;
                reason = QString::fromUtf8(error.what());
            }
            wait_before_retry(method, reason, *wait);
        }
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

    // The request with the client's time limits: the idle limit, and a deadline for the whole
    // request that leaves a slow line time to carry the body. Throws NetworkError when no sound
    // answer arrived. Only a request that is sent again after no answer may go out on a
    // connection an earlier one left open.
    Response send(const QString& method, const QByteArray& verb, const QUrl& url, http::Request::Headers headers,
        const QByteArray* body, Resend resend)
    {
        http::Request request;
        request.method = method;
        request.verb = verb;
        request.url = url;
        request.headers = std::move(headers);
        request.body = body;
        request.may_reuse = resend == Resend::Always;
        return send(request);
    }

    Response send(http::Request& request)
    {
        request.idle_ms = idle_ms;
        const qint64 length = request.source ? request.source_length : request.body ? request.body->size() : 0;
        request.deadline_ms
            = qint64(idle_ms) * DEADLINE_IDLE_FACTOR + length * 1000 / MIN_BYTES_PER_S + request.final_ms;
        return link.send(request);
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
        Response response;
        try {
            response = retrying(u"OAuth token"_s, Resend::Always, [&] {
                return send(u"OAuth token"_s, "POST", token_uri,
                    { { "Content-Type", "application/x-www-form-urlencoded" } }, &body, Resend::Always);
            });
        } catch (...) {
            wipe(body);
            throw;
        }
        wipe(body);

        const auto value = parse_json(response.body);
        wipe(response.body);
        if (response.status != 200) {
            QString error;
            QString detail;
            if (value && value->is_object()) {
                const auto code = value->value("error", ordered_json());
                const auto description = value->value("error_description", ordered_json());
                if (code.is_string())
                    error = QString::fromStdString(code.get<std::string>()).left(100);
                detail = error;
                if (description.is_string())
                    detail += u": "_s + QString::fromStdString(description.get<std::string>()).left(300);
            }
            const QString raw = u"Google OAuth tokeni olinmadi (HTTP %1)%2"_s.arg(response.status)
                                    .arg(detail.isEmpty() ? QString() : u": "_s + detail);
            if (const auto explained = _token_refusal(error))
                throw PublishError(*explained + u"\n\nGoogle javobi: "_s + raw);
            throw std::runtime_error(raw.toStdString());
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
    template <typename Send> Response with_token(const QString& method, bool authorised, Send&& send)
    {
        if (!authorised)
            return send(QByteArray());
        Response response = send("Bearer " + access_token());
        if (response.status != 401)
            return response;
        wipe(token);
        log(RETRY_LABEL + method + u" — Play tokenni rad etdi (HTTP 401), yangi token bilan qayta yuborildi."_s);
        return send("Bearer " + access_token());
    }

    // One API method: the generic request that every method of the client is made of.
    ordered_json call(const QString& method, const QByteArray& verb, const QByteArray& path,
        const std::optional<ordered_json>& body, Resend resend)
    {
        const QByteArray data = body ? dump_json(*body) : QByteArray();
        const QUrl url = api_url(path);
        const Response response = retrying(method, resend, [&] {
            return with_token(method, true, [&](const QByteArray& authorization) {
                http::Request::Headers headers { { "Authorization", authorization } };
                if (body)
                    headers.append(
                        std::pair<QByteArray, QByteArray>("Content-Type", "application/json; charset=UTF-8"));
                // A POST always carries its length, even when it has no body.
                return send(
                    method, verb, url, headers, body || verb == "POST" || verb == "PUT" ? &data : nullptr, resend);
            });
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

    // A simple media upload of a whole file, read as it goes out. A deobfuscation file sent
    // again only replaces what an earlier copy left, so a lost answer is sent again too; an
    // upload that adds (a screenshot) is sent again only after an answer that says "not now".
    ordered_json media_upload(const QString& method, const QByteArray& path, const QString& file_path,
        Resend resend = Resend::Always, const QByteArray& content_type = "application/octet-stream")
    {
        QFile file(file_path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            throw std::runtime_error(
                u"Faylni o'qib bo'lmadi: %1 (%2)"_s.arg(file_path, file.errorString()).toStdString());
        const qint64 total = file.size();
        const QUrl url = api_url("/upload" + path + "?uploadType=media");
        const QByteArray nothing;
        const Response response = retrying(method, resend, [&] {
            return with_token(method, true, [&](const QByteArray& authorization) {
                http::Request post;
                post.method = method;
                post.verb = "POST";
                post.url = url;
                post.headers = { { "Authorization", authorization }, { "Content-Type", content_type } };
                post.body = &nothing;
                post.source = &file;
                post.source_offset = 0;
                post.source_length = total;
                post.final_ms = final_answer_ms;
                return send(post);
            });
        });
        if (response.status >= 300)
            throw_http(method, response);
        return _json_body(method, response);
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
        if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            throw std::runtime_error(
                u"AAB faylini o'qib bo'lmadi: %1 (%2)"_s.arg(path, file.errorString()).toStdString());
        const qint64 total = file.size();

        const QUrl start_url = api_url("/upload" + edit_path(package, edit_id) + "/bundles?uploadType=resumable");
        const QByteArray nothing;
        const Response started = retrying(method, Resend::WhenBusy, [&] {
            return with_token(method, true, [&](const QByteArray& authorization) {
                return send(method, "POST", start_url,
                    { { "Authorization", authorization }, { "X-Upload-Content-Type", "application/octet-stream" },
                        { "X-Upload-Content-Length", QByteArray::number(total) } },
                    &nothing, Resend::WhenBusy);
            });
        });
        if (started.status >= 300)
            throw_http(method, started);
        if (started.location.isEmpty())
            throw std::runtime_error("Play yuklash sessiyasini bermadi (Location sarlavhasi yo'q)");
        QUrl session = session_url(start_url, started.location);

        // A session that makes the client go round (its Range back and forth) is given up once
        // the bytes sent come to the bundle once, and once more for each resume: a 308 without
        // Range (the session holds nothing) rightly sends it all again from byte 0.
        const qint64 chunks = (total + UPLOAD_CHUNK_SIZE - 1) / UPLOAD_CHUNK_SIZE;
        const qint64 max_bytes = (MAX_UPLOAD_RECOVERIES + 1) * std::max<qint64>(total, 1);
        qint64 bytes_sent = 0;
        qint64 offset = 0;
        int stalled = 0;
        int recoveries = 0;
        // The waits after Play's "not now" answers to chunks and status queries.
        Backoff busy(retry);
        // The next PUT asks the session where it stands instead of sending bytes.
        bool ask = false;
        // It asks after losing the answer to the bundle's last chunk.
        bool ask_after_last = false;
        // A chunk refused (HTTP 400) that may have been a copy of bytes the session holds.
        std::optional<Response> refused;
        qint64 refused_at = 0;
        for (;;) {
            const qint64 length = ask ? 0 : std::min(UPLOAD_CHUNK_SIZE, total - offset);
            QByteArray range;
            if (length > 0) {
                if (bytes_sent + length > max_bytes)
                    throw std::runtime_error(u"Play yuklash sessiyasi aylanib qoldi: %1 bo'lakli AAB (%2 MB) uchun "
                                             u"%3 MB yuborildi, Play esa yana oldingi joyni so'radi — yuklash "
                                             u"to'xtatildi"_s.arg(chunks)
                                                 .arg(_megabytes(total), _megabytes(bytes_sent))
                                                 .toStdString());
                bytes_sent += length;
                range = "bytes " + QByteArray::number(offset) + '-' + QByteArray::number(offset + length - 1) + '/'
                    + QByteArray::number(total);
            } else {
                // Nothing left to send (or an empty file), or lost track: ask for the session's state.
                range = "bytes */" + QByteArray::number(total);
            }
            const bool asked = ask;
            const bool last = ask ? ask_after_last : offset + length == total;
            Response response;
            try {
                // The session address is itself the credential; the token goes only to the API's own host.
                response = with_token(method, _same_origin(session, api_root), [&](const QByteArray& authorization) {
                    http::Request::Headers headers { { "Content-Type", "application/octet-stream" },
                        { "Content-Range", range } };
                    if (!authorization.isEmpty())
                        headers.append(std::pair<QByteArray, QByteArray>("Authorization", authorization));
                    // Each chunk is read from the file as libcurl sends it: no copy of it is held.
                    http::Request put;
                    put.method = method;
                    put.verb = "PUT";
                    put.url = session;
                    put.headers = headers;
                    put.body = &nothing;
                    if (length > 0) {
                        put.source = &file;
                        put.source_offset = offset;
                        put.source_length = length;
                    }
                    put.final_ms = last ? final_answer_ms : 0;
                    put.may_reuse = true;
                    return send(put);
                });
            } catch (const NetworkError& error) {
                if (error.lasting())
                    throw;
                // The chunk may or may not have arrived: only the session knows.
                if (recoveries >= MAX_UPLOAD_RECOVERIES)
                    throw NetworkError(u"%1 Yuklash %2 marta to'xtagan joyidan davom ettirildi, lekin aloqa yana "
                                       u"uzildi — internet aloqasini tekshirib, qayta urinib ko'ring."_s
                                           .arg(QString::fromUtf8(error.what()))
                                           .arg(MAX_UPLOAD_RECOVERIES)
                                           .toStdString());
                ++recoveries;
                log(RETRY_LABEL + QString::fromUtf8(error.what())
                    + u" Yuklash to'xtagan joyidan davom ettiriladi (%1/%2)."_s.arg(recoveries)
                          .arg(MAX_UPLOAD_RECOVERIES));
                ask_after_last = last;
                ask = true;
                continue;
            }

            if (response.status == 200 || response.status == 201)
                return _json_body(method, response);
            if (_busy(response.status)) {
                // Whether the chunk was kept before the server failed, the session tells.
                const auto wait = busy.next(_retry_after(response.retry_after));
                if (!wait)
                    throw_http(method, response);
                wait_before_retry(method, _busy_reason(response) + u", yuklash sessiyasidan holat so'raladi"_s, *wait);
                ask_after_last = last;
                ask = true;
                continue;
            }
            if (response.status == 400 && !ask && recoveries < MAX_UPLOAD_RECOVERIES) {
                // Bytes sent again after their answer was lost (by a proxy, say) overlap what the
                // session holds and are refused; whether that was it, the session tells.
                ++recoveries;
                log(RETRY_LABEL
                    + u"%1 — Play bo'lakni rad etdi (HTTP 400), yuklash sessiyasidan holat so'raladi (%2/%3)."_s
                          .arg(method)
                          .arg(recoveries)
                          .arg(MAX_UPLOAD_RECOVERIES));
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
            // Only the answer to bytes sent can show a session that does not move: a status query
            // after a lost chunk rightly finds it where it was. A stall is an answer that took
            // none of the bytes; one that goes back to 0 after taking them is a restart.
            if (!asked) {
                stalled = next > offset ? 0 : stalled + 1;
                if (stalled >= MAX_STALLED_STEPS)
                    throw std::runtime_error("Play yuklash sessiyasi oldinga siljimayapti — yuklash to'xtatildi");
            }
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

void PlayClient::set_retry_seconds(int seconds)
{
    if (seconds > 0 && !m->retry_from_env)
        m->retry.bound = seconds;
}

void PlayClient::set_log(std::function<void(const QString&)> on_log)
{
    m->on_log = std::move(on_log);
}

ordered_json PlayClient::edits_insert(const QString& package)
{
    return m->call(u"edits.insert"_s, "POST", m->edits_path(package), ordered_json::object(), Resend::WhenBusy);
}

ordered_json PlayClient::edits_tracks_list(const QString& package, const QString& edit_id)
{
    return m->call(
        u"edits.tracks.list"_s, "GET", m->edit_path(package, edit_id) + "/tracks", std::nullopt, Resend::Always);
}

ordered_json PlayClient::edits_bundles_list(const QString& package, const QString& edit_id)
{
    return m->call(
        u"edits.bundles.list"_s, "GET", m->edit_path(package, edit_id) + "/bundles", std::nullopt, Resend::Always);
}

ordered_json PlayClient::edits_bundles_upload(const QString& package, const QString& edit_id, const QString& aab_path,
    const std::function<void(double)>& on_progress)
{
    return m->upload(package, edit_id, aab_path, on_progress);
}

ordered_json PlayClient::edits_tracks_update(
    const QString& package, const QString& edit_id, const QString& track, const ordered_json& body)
{
    return m->call(u"edits.tracks.update"_s, "PUT", m->edit_path(package, edit_id) + "/tracks/" + _segment(track), body,
        Resend::Always);
}

ordered_json PlayClient::edits_commit(const QString& package, const QString& edit_id, bool changes_not_sent_for_review)
{
    return m->call(u"edits.commit"_s, "POST",
        m->edit_path(package, edit_id) + ":commit"
            + (changes_not_sent_for_review ? QByteArray("?changesNotSentForReview=true") : QByteArray()),
        std::nullopt, Resend::Never);
}

ordered_json PlayClient::edits_deobfuscationfiles_upload(
    const QString& package, const QString& edit_id, qint64 version_code, const QString& type, const QString& path)
{
    return m->media_upload(u"edits.deobfuscationfiles.upload"_s,
        m->edit_path(package, edit_id) + "/apks/" + QByteArray::number(version_code) + "/deobfuscationFiles/"
            + _segment(type),
        path);
}

ordered_json PlayClient::edits_validate(const QString& package, const QString& edit_id)
{
    return m->call(
        u"edits.validate"_s, "POST", m->edit_path(package, edit_id) + ":validate", std::nullopt, Resend::Always);
}

void PlayClient::edits_delete(const QString& package, const QString& edit_id)
{
    m->call(u"edits.delete"_s, "DELETE", m->edit_path(package, edit_id), std::nullopt, Resend::Always);
}

ordered_json PlayClient::edits_listings_list(const QString& package, const QString& edit_id)
{
    return m->call(
        u"edits.listings.list"_s, "GET", m->edit_path(package, edit_id) + "/listings", std::nullopt, Resend::Always);
}

ordered_json PlayClient::edits_listings_update(
    const QString& package, const QString& edit_id, const QString& language, const ordered_json& body)
{
    return m->call(u"edits.listings.update"_s, "PUT",
        m->edit_path(package, edit_id) + "/listings/" + _segment(language), body, Resend::Always);
}

ordered_json PlayClient::edits_images_list(
    const QString& package, const QString& edit_id, const QString& language, const QString& image_type)
{
    return m->call(u"edits.images.list"_s, "GET",
        m->edit_path(package, edit_id) + "/listings/" + _segment(language) + '/' + _segment(image_type), std::nullopt,
        Resend::Always);
}

void PlayClient::edits_images_deleteall(
    const QString& package, const QString& edit_id, const QString& language, const QString& image_type)
{
    m->call(u"edits.images.deleteall"_s, "DELETE",
        m->edit_path(package, edit_id) + "/listings/" + _segment(language) + '/' + _segment(image_type), std::nullopt,
        Resend::Always);
}

ordered_json PlayClient::edits_images_upload(const QString& package, const QString& edit_id, const QString& language,
    const QString& image_type, const QString& path, const QByteArray& content_type)
{
    return m->media_upload(u"edits.images.upload"_s,
        m->edit_path(package, edit_id) + "/listings/" + _segment(language) + '/' + _segment(image_type), path,
        Resend::WhenBusy, content_type);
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

    if (!http::has_tls())
        throw PublishError(u"Google kutubxonalari yuklanmadi: libcurl TLS'siz qurilgan (OpenSSL topilmadi)"_s);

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
    impl->retry.unit_ms = _env_ms("FERROWICK_PLAY_RETRY_UNIT_MS", 1000);
    if (const int seconds = _env_ms("FERROWICK_PLAY_RETRY_SECONDS", -1); seconds > 0) {
        impl->retry.bound = seconds;
        impl->retry_from_env = true;
    }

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
