// SPDX-License-Identifier: MIT
// The Play client's HTTP transport on libcurl. libcurl frames, decodes and checks TLS; what it
// lets through for compatibility with old servers (duplicate lengths, folded lines, odd codings)
// is refused here, since Google sends none of it and a forged answer must not be used.
#include "core/play/publisher_http_p.h"

#include "core/play/publisher.h"
#include "version.h"

#include <QHostAddress>
#include <QNetworkProxyFactory>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <curl/curl.h>

#ifndef _WIN32
#include <openssl/err.h>
#include <openssl/opensslv.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

using namespace Qt::StringLiterals;

namespace ferrowick::core::http {

namespace {

using Clock = std::chrono::steady_clock;

void _global_init()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool _is_loopback(const QString& host)
{
    if (host.compare(u"localhost"_s, Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

QString _seconds(qint64 ms)
{
    return QString::number(static_cast<double>(ms) / 1000.0);
}

const QString DROPPED = u"server ulanishni javob bermasdan uzdi (internet aloqasi yoki server tomonida uzilish)"_s;

NetworkError _no_answer(const QString& method, const QString& detail, bool unanswered = false)
{
    return NetworkError(u"Play serveriga so'rov bajarilmadi (%1): %2"_s.arg(method, detail).toStdString(), unanswered);
}

// RFC 9110 token characters, which a header name is made of.
bool _is_token(QByteArrayView name)
{
    static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
    for (const char c : name) {
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum && extra.find(c) == std::string_view::npos)
            return false;
    }
    return !name.isEmpty();
}

// A short piece of a header value for a text: printable ASCII only.
QString _printable(const QByteArray& value)
{
    QString out;
    for (const char c : value.left(40))
        out += c >= 0x20 && c < 0x7f ? QChar::fromLatin1(c) : u'?';
    return out;
}

bool _digits(QByteArrayView text)
{
    if (text.isEmpty() || text.size() > 18)
        return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A header value without the optional white space around it: spaces and tabs only (RFC 9110);
// a vertical tab or form feed stays and makes the value what it is, wrong.
QByteArray _ows_trimmed(const QByteArray& value)
{
    qsizetype begin = 0;
    qsizetype end = value.size();
    while (begin < end && (value[begin] == ' ' || value[begin] == '\t'))
        ++begin;
    while (end > begin && (value[end - 1] == ' ' || value[end - 1] == '\t'))
        --end;
    return value.mid(begin, end - begin);
}

bool _is_hex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The chunked body as RFC 9112 writes it, read strictly from the bytes as they came: libcurl
// takes a size line such as "5zz" as 5 with an extension. Gives the data to `out`; a fault is
// a text, and the rest is not read.
class ChunkReader {
public:
    // Empty when all is well so far.
    QString feed(const char* data, qsizetype size, QByteArray& out)
    {
        for (qsizetype i = 0; i < size;) {
            const char c = data[i];
            switch (m_state) {
            case State::Size:
            case State::Trailer:
                if (c == '\n') {
                    if (!m_line.endsWith('\r'))
                        return u"bo'lak qatori CRLF bilan tugamagan"_s;
                    m_line.chop(1);
                    if (const QString fault = line_done(); !fault.isEmpty())
                        return fault;
                } else {
                    if (m_line.size() >= 4096)
                        return u"bo'lak qatori juda uzun"_s;
                    m_line += c;
                }
                ++i;
                break;
            case State::Data: {
                const qsizetype take = static_cast<qsizetype>(std::min<qint64>(m_left, size - i));
                out.append(data + i, take);
                m_left -= take;
                i += take;
                if (m_left == 0)
                    m_state = State::DataEnd;
                break;
            }
            case State::DataEnd:
                m_line += c;
                ++i;
                if (m_line.size() == 2) {
                    if (m_line != "\r\n")
                        return u"bo'lak ma'lumotidan keyin CRLF yo'q"_s;
                    m_line.clear();
                    m_state = State::Size;
                }
                break;
            case State::Done:
                return u"javob oxiridan keyin ortiqcha baytlar"_s;
            }
        }
        return {};
    }

private:
    enum class State { Size, Data, DataEnd, Trailer, Done };

    QString line_done()
    {
        const QByteArray line = std::exchange(m_line, QByteArray());
        if (line.contains('\r'))
            return u"bo'lak qatorida yolg'iz CR"_s;
        if (m_state == State::Trailer) {
            if (line.isEmpty())
                m_state = State::Done;
            return {};
        }
        qsizetype digits = 0;
        while (digits < line.size() && _is_hex(line[digits]))
            ++digits;
        // After the size only an extension may follow, and it begins with ";".
        qsizetype rest = digits;
        while (rest < line.size() && (line[rest] == ' ' || line[rest] == '\t'))
            ++rest;
        bool fits = false;
        m_left = digits > 0 && digits <= 16 ? line.left(digits).toLongLong(&fits, 16) : 0;
        if (!fits || (rest < line.size() && line[rest] != ';'))
            return u"bo'lak o'lchami yaroqsiz: '%1'"_s.arg(_printable(line));
        m_state = m_left == 0 ? State::Trailer : State::Data;
        return {};
    }

    State m_state = State::Size;
    QByteArray m_line;
    qint64 m_left = 0;
};

// What one transfer has seen so far; the callbacks' shared state.
struct Transfer {
    const Request* request = nullptr;
    Answer answer;
    qsizetype header_bytes = 0;
    bool in_head = false; // between a status line and the empty line after it
    bool final_head = false; // the final answer's head is complete; later lines are trailers
    std::optional<QByteArray> content_length;
    bool chunked = false;
    bool seen_location = false;
    bool seen_range = false;
    bool seen_retry_after = false;
    bool http10 = false; // the answer's status line says HTTP/1.0
    ChunkReader chunks;
    QString refusal; // why the answer is not used
    Clock::time_point last_activity = Clock::now();
    curl_off_t sent = -1;
    curl_off_t received = -1;
    qint64 timed_out_ms = 0; // the idle limit that ended the transfer
    qint64 source_sent = 0;
    bool source_failed = false;
    int requests_sent = 0; // copies of the request that libcurl began to send

    size_t refuse(const QString& why)
    {
        if (refusal.isEmpty())
            refusal = why;
        return 0; // libcurl ends the transfer
    }

    size_t header(const char* data, size_t size)
    {
        last_activity = Clock::now();
        header_bytes += static_cast<qsizetype>(size);
        if (header_bytes > MAX_HEADER_BYTES)
            return refuse(u"javob sarlavhalari %1 KiB chegarasidan katta"_s.arg(MAX_HEADER_BYTES / 1024));
        QByteArray line = QByteArray::fromRawData(data, static_cast<qsizetype>(size));
        if (line.endsWith("\r\n"))
            line.chop(2);
        else if (line.endsWith('\n'))
            line.chop(1);
        else
            return refuse(u"sarlavha qatori tugallanmagan"_s);
        if (line.contains('\r'))
            return refuse(u"sarlavha qatorida yolg'iz CR"_s);

        if (!in_head && !final_head) {
            // A status line: "HTTP/1.x NNN reason".
            const bool shaped = line.size() >= 12 && (line.startsWith("HTTP/1.1 ") || line.startsWith("HTTP/1.0 "))
                && _digits(line.mid(9, 3)) && line[9] != '0' && (line.size() == 12 || line[12] == ' ');
            if (!shaped)
                return refuse(u"holat qatori yaroqsiz"_s);
            answer = Answer {};
            answer.status = line.mid(9, 3).toInt();
            http10 = line.startsWith("HTTP/1.0 ");
            content_length.reset();
            chunks = ChunkReader();
            chunked = seen_location = seen_range = seen_retry_after = false;
            in_head = true;
            return size;
        }
        if (line.isEmpty()) {
            if (final_head)
                return size; // the end of the trailers
            in_head = false;
            if (answer.status >= 200) {
                final_head = true;
                if (chunked && content_length)
                    return refuse(u"javobda Content-Length ham, Transfer-Encoding ham bor"_s);
            }
            return size;
        }
        if (line[0] == ' ' || line[0] == '\t')
            return refuse(u"sarlavha qatori bo'lingan (obs-fold)"_s);
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || !_is_token(line.left(colon)))
            return refuse(u"sarlavha qatori yaroqsiz"_s);
        if (final_head)
            return size; // a trailer: nothing of it is used
        const QByteArray name = line.left(colon).toLower();
        const QByteArray value = _ows_trimmed(line.mid(colon + 1));
        if (name == "content-length") {
            if (!_digits(value))
                return refuse(u"Content-Length yaroqsiz: '%1'"_s.arg(_printable(value)));
            if (content_length && *content_length != value)
                return refuse(u"javobda ikki xil Content-Length"_s);
            content_length = value;
        } else if (name == "transfer-encoding") {
            if (chunked || value.compare("chunked", Qt::CaseInsensitive) != 0)
                return refuse(u"Transfer-Encoding qo'llab-quvvatlanmaydi: '%1'"_s.arg(_printable(value)));
            // HTTP/1.0 has no chunked coding: such an answer is framed by its closing.
            if (http10)
                return refuse(u"HTTP/1.0 javobida Transfer-Encoding"_s);
            chunked = true;
        } else if (name == "location") {
            if (seen_location)
                return refuse(u"javobda ikkita Location"_s);
            seen_location = true;
            answer.location = value;
        } else if (name == "range") {
            if (seen_range)
                return refuse(u"javobda ikkita Range"_s);
            seen_range = true;
            answer.range = value;
        } else if (name == "retry-after") {
            if (seen_retry_after)
                return refuse(u"javobda ikkita Retry-After"_s);
            seen_retry_after = true;
            answer.retry_after = value;
        }
        return size;
    }

    // libcurl hands a chunked body over as it came (its decoding is off) and still finds its end.
    size_t body(const char* data, size_t size)
    {
        last_activity = Clock::now();
        const qsizetype length = static_cast<qsizetype>(size);
        if (chunked) {
            QByteArray decoded;
            if (const QString fault = chunks.feed(data, length, decoded); !fault.isEmpty())
                return refuse(fault);
            if (answer.body.size() + decoded.size() > MAX_BODY_BYTES)
                return refuse(u"javob hajmi %1 MiB chegarasidan katta"_s.arg(MAX_BODY_BYTES / (1024 * 1024)));
            answer.body += decoded;
            return size;
        }
        if (answer.body.size() + length > MAX_BODY_BYTES)
            return refuse(u"javob hajmi %1 MiB chegarasidan katta"_s.arg(MAX_BODY_BYTES / (1024 * 1024)));
        answer.body.append(data, length);
        return size;
    }

    // Called by libcurl many times a second while the transfer runs.
    int progress(curl_off_t down_now, curl_off_t up_now)
    {
        const auto now = Clock::now();
        if (up_now != sent || down_now != received) {
            sent = up_now;
            received = down_now;
            last_activity = now;
        }
        qint64 limit = request->idle_ms;
        const qint64 length = request->source ? request->source_length : request->body ? request->body->size() : 0;
        // Once the whole request is out, Play may think for minutes before it answers.
        if (request->final_ms > 0 && up_now >= length)
            limit = request->final_ms;
        if (std::chrono::duration_cast<std::chrono::milliseconds>(now - last_activity).count() > limit) {
            timed_out_ms = limit;
            return 1;
        }
        return 0;
    }

    // The body of a PUT from its file, where libcurl wants it.
    size_t read(char* data, size_t size)
    {
        const qint64 left = request->source_length - source_sent;
        const qint64 want = std::min<qint64>(left, static_cast<qint64>(size));
        if (want == 0)
            return 0;
        if (!request->source->seek(request->source_offset + source_sent) || request->source->read(data, want) != want) {
            source_failed = true;
            return CURL_READFUNC_ABORT;
        }
        source_sent += want;
        return static_cast<size_t>(want);
    }
};

size_t _on_read(char* data, size_t size, size_t count, void* user)
{
    return static_cast<Transfer*>(user)->read(data, size * count);
}

int _on_seek(void* user, curl_off_t offset, int origin)
{
    auto* transfer = static_cast<Transfer*>(user);
    if (origin != SEEK_SET || offset < 0 || offset > transfer->request->source_length)
        return CURL_SEEKFUNC_CANTSEEK;
    transfer->source_sent = offset;
    return CURL_SEEKFUNC_OK;
}

// Called right before the request goes out, on a new connection or a reused one. libcurl sends
// a request again by itself when a reused connection turns out dead; a second call is that
// resend, and it is stopped: whether the first copy arrived only the caller can find out.
int _on_prerequest(void* user, char*, char*, int, int)
{
    auto* transfer = static_cast<Transfer*>(user);
    return ++transfer->requests_sent > 1 ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
}

size_t _on_header(char* data, size_t size, size_t count, void* user)
{
    return static_cast<Transfer*>(user)->header(data, size * count);
}

size_t _on_body(char* data, size_t size, size_t count, void* user)
{
    return static_cast<Transfer*>(user)->body(data, size * count);
}

int _on_progress(void* user, curl_off_t, curl_off_t down_now, curl_off_t, curl_off_t up_now)
{
    return static_cast<Transfer*>(user)->progress(down_now, up_now);
}

struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

struct Proxy {
    enum class Use { Direct, Given, Environment } use = Use::Environment;
    QByteArray address;
    QByteArray user;
    QByteArray password;
    bool named = false; // a proxy stands between: given, or named by the environment for this host
};

// Whether libcurl takes a proxy from the environment for the address: the scheme's variable or
// all_proxy, unless no_proxy names the host (or a domain above it, or "*"). Only to name the
// proxy in an error.
bool _environment_names_proxy(const QUrl& url)
{
    const bool https = url.scheme() == u"https"_s;
    const QList<const char*> names = https
        ? QList<const char*> { "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY" }
        : QList<const char*> { "http_proxy", "all_proxy", "ALL_PROXY" };
    if (std::none_of(names.begin(), names.end(), [](const char* name) { return !qgetenv(name).isEmpty(); }))
        return false;
    QByteArray no_proxy = qgetenv("no_proxy");
    if (no_proxy.isEmpty())
        no_proxy = qgetenv("NO_PROXY");
    const QString host = url.host().toLower();
    for (const QByteArray& item : no_proxy.split(',')) {
        QString entry = QString::fromLatin1(item.trimmed()).toLower();
        if (entry == u"*"_s)
            return false;
        if (entry.startsWith(u'.'))
            entry.remove(0, 1);
        if (!entry.isEmpty() && (host == entry || host.endsWith(u'.' + entry)))
            return false;
    }
    return true;
}

// The proxy that Qt finds for the address (the desktop's or Windows' setting, or the
// application's own), else whatever libcurl reads from the environment; this machine is
// always reached directly.
Proxy _proxy_for(const QUrl& url)
{
    Proxy proxy;
    if (_is_loopback(url.host())) {
        proxy.use = Proxy::Use::Direct;
        return proxy;
    }
    proxy.named = _environment_names_proxy(url);
    const QList<QNetworkProxy> found = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url));
    if (found.isEmpty())
        return proxy;
    const QNetworkProxy& first = found.first();
    QByteArray scheme;
    if (first.type() == QNetworkProxy::HttpProxy)
        scheme = "http://";
    else if (first.type() == QNetworkProxy::Socks5Proxy)
        scheme = "socks5h://";
    if (scheme.isEmpty() || first.hostName().isEmpty())
        return proxy;
    QByteArray host = QUrl::toAce(first.hostName());
    if (host.isEmpty())
        host = first.hostName().toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    proxy.use = Proxy::Use::Given;
    proxy.named = true;
    proxy.address = scheme + host + ':' + QByteArray::number(first.port() > 0 ? first.port() : 8080);
    proxy.user = first.user().toUtf8();
    proxy.password = first.password().toUtf8();
    return proxy;
}

// A proxy that ended the request before its tunnel to Play stood is named as the proxy, not as
// Play: its refusal (407: its password), its refusal of the connection, its silence. Such a
// request never reached Play, and sending it again would meet the same proxy: the text is final.
// Returns when the proxy was not at fault.
void _refused_by_proxy(CURL* h, const Request& request, CURLcode code, qint64 timed_out_ms, const QString& detail)
{
    long answer = 0;
    curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &answer);
    curl_off_t tunnelled = 0;
    curl_easy_getinfo(h, CURLINFO_APPCONNECT_TIME_T, &tunnelled);
    const QString nothing_sent = u" Play'ga hech narsa yuborilmadi."_s;
    if (answer == 407)
        throw PublishError(u"Proksi server so'rovni o'tkazmadi (%1): HTTP 407 — proksi foydalanuvchi nomi yoki paroli "
                           u"yo'q yoki noto'g'ri.\nYechim: tarmoq sozlamalaridagi proksi hisobini (foydalanuvchi va "
                           u"parol) tekshiring."_s.arg(request.method)
            + nothing_sent);
    if (answer >= 300)
        throw PublishError(u"Proksi server Play'ga ulanishga ruxsat bermadi (%1): HTTP %2.\nYechim: tarmoq "
                           u"administratoridan Google Play manzillariga (androidpublisher.googleapis.com, "
                           u"oauth2.googleapis.com) ruxsat so'rang."_s.arg(request.method)
                               .arg(answer)
            + nothing_sent);
    if (answer != 0 || tunnelled != 0)
        return;
    if (timed_out_ms > 0 || code == CURLE_OPERATION_TIMEDOUT)
        throw PublishError(u"Proksi server %1 soniya davomida javob bermadi (%2) — so'rov to'xtatildi.\nYechim: "
                           u"proksi manzilini va tarmoq sozlamalarini tekshiring."_s.arg(
                               _seconds(timed_out_ms > 0 ? timed_out_ms : request.idle_ms), request.method)
            + nothing_sent);
    if (code == CURLE_COULDNT_CONNECT)
        throw PublishError(u"Proksi server ulanishni rad etdi (%1): %2\nYechim: proksi manzili va portini "
                           u"tekshiring."_s.arg(request.method, detail)
            + nothing_sent);
    if (code == CURLE_GOT_NOTHING || code == CURLE_RECV_ERROR || code == CURLE_SEND_ERROR)
        throw PublishError(
            u"Proksi server ulanishni javob bermasdan uzdi (%1): %2."_s.arg(request.method, detail) + nothing_sent);
}

#ifndef _WIN32
struct X509StoreFree {
    void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
using Store = std::unique_ptr<X509_STORE, X509StoreFree>;

// Whether libcurl does TLS with the OpenSSL this program links, so that an SSL_CTX of its own
// may be handed our trust store.
bool _curl_uses_our_openssl()
{
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (!info || !info->ssl_version)
        return false;
    const std::string_view version(info->ssl_version);
    const std::string ours = "OpenSSL/" + std::to_string(OPENSSL_VERSION_MAJOR) + '.';
    return version.substr(0, ours.size()) == ours;
}

// Whether the folder holds certificates under their subject hashes ("5ad8a5d6.0"), which OpenSSL
// reads one at a time as a chain asks for them.
bool _is_hashed_folder(const char* path)
{
    std::error_code error;
    for (std::filesystem::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.size() >= 10 && name[8] == '.' && std::all_of(name.begin(), name.begin() + 8, _is_hex)
            && std::all_of(name.begin() + 9, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return true;
    }
    return false;
}

// The trust set, built once for the process rather than on every connection: libcurl's own
// folder of the system's roots, read as the chains need them, or where there is no such folder
// its bundle of the same roots, which is parsed whole (some 12 ms for 140 roots); what OpenSSL's
// SSL_CERT_FILE and SSL_CERT_DIR name instead when they are set, as for the system's other
// programs; and the extra roots. A new set of extra roots (tests add their stand-in's
// certificate) builds a new store; the last one is kept.
X509_STORE* _trust_store(const QByteArray& extra_roots)
{
    static std::mutex mutex;
    static QByteArray built_for;
    static Store store;
    const std::lock_guard lock(mutex);
    if (store && built_for == extra_roots)
        return store.get();

    Store fresh(X509_STORE_new());
    if (!fresh)
        return nullptr;
    char* cainfo = nullptr;
    char* capath = nullptr;
    if (CURL* probe = curl_easy_init()) {
        curl_easy_getinfo(probe, CURLINFO_CAINFO, &cainfo);
        curl_easy_getinfo(probe, CURLINFO_CAPATH, &capath);
        // The strings are libcurl's built-in defaults, not the handle's.
        curl_easy_cleanup(probe);
    }
    bool loaded = false;
    if (qEnvironmentVariableIsEmpty("SSL_CERT_FILE") && qEnvironmentVariableIsEmpty("SSL_CERT_DIR")) {
        if (capath && *capath && _is_hashed_folder(capath))
            loaded = X509_STORE_load_path(fresh.get(), capath) == 1;
        else if (cainfo && *cainfo)
            loaded = X509_STORE_load_file(fresh.get(), cainfo) == 1;
    }
    if (!loaded)
        X509_STORE_set_default_paths(fresh.get());
    if (!extra_roots.isEmpty()) {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(
            BIO_new_mem_buf(extra_roots.constData(), static_cast<int>(extra_roots.size())), &BIO_free);
        while (bio) {
            std::unique_ptr<X509, decltype(&X509_free)> certificate(
                PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), &X509_free);
            if (!certificate)
                break;
            X509_STORE_add_cert(fresh.get(), certificate.get());
        }
    }
    ERR_clear_error();
    // As libcurl sets its own store.
    X509_STORE_set_flags(fresh.get(), X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_TRUSTED_FIRST);
    store = std::move(fresh);
    built_for = extra_roots;
    return store.get();
}

// Called for every new TLS connection: the process's trust store in place of the one libcurl
// would have read from disk.
CURLcode _on_ssl_ctx(CURL*, void* ssl_ctx, void* user)
{
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(user));
    return CURLE_OK;
}
#endif

} // namespace

struct Link::Impl {
    // DNS answers, TLS sessions and open connections outlive each request's own easy handle.
    // A handle is never used for two requests: libcurl 7.88 keeps a folded first header line of
    // an answer where a later transfer on the same handle reads it after it was freed.
    CURLSH* share = nullptr;
    char error[CURL_ERROR_SIZE] = {};
    QHash<QString, Proxy> proxies; // by origin
    std::optional<QByteArray> extra_roots; // PEM; empty when there are none
    std::optional<bool> own_store; // whether our trust store replaces libcurl's per-connection reading

    ~Impl()
    {
        if (share)
            curl_share_cleanup(share);
    }

    // Certificates the process was told to trust besides the system's (Qt's default TLS
    // configuration, where the tests put their stand-in's run-time certificate).
    const QByteArray& roots()
    {
        if (!extra_roots) {
            extra_roots.emplace();
            for (const QSslCertificate& certificate : QSslConfiguration::defaultConfiguration().caCertificates())
                *extra_roots += certificate.toPem();
        }
        return *extra_roots;
    }

    const Proxy& proxy(const QUrl& url)
    {
        const QString origin = url.scheme() + u"://"_s + url.host() + u':' + QString::number(url.port());
        auto it = proxies.find(origin);
        if (it == proxies.end())
            it = proxies.insert(origin, _proxy_for(url));
        return *it;
    }

    // The trust settings of one request.
    void trust(CURL* h)
    {
#ifdef _WIN32
        // Windows keeps its trusted roots in its own store, not in a file; Schannel takes the
        // extra roots as a blob on each connection.
        curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#else
        if (!own_store)
            own_store = _curl_uses_our_openssl();
        if (*own_store) {
            if (X509_STORE* store = _trust_store(roots());
                store && curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &_on_ssl_ctx) == CURLE_OK) {
                curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, store);
                curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
                curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
                return;
            }
            own_store = false;
        }
#endif
        if (!roots().isEmpty()) {
            curl_blob blob { const_cast<char*>(roots().constData()), static_cast<size_t>(roots().size()),
                CURL_BLOB_NOCOPY };
            curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
        }
    }
};

Link::Link()
    : m(std::make_unique<Impl>())
{ }

Link::~Link() = default;

Answer Link::send(const Request& request)
{
    _global_init();
    if (!m->share) {
        m->share = curl_share_init();
        if (!m->share)
            throw _no_answer(request.method, u"libcurl ishga tushmadi"_s);
        // Used from one thread only: no lock functions.
        curl_share_setopt(m->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(m->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        curl_share_setopt(m->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    }
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
    if (!easy)
        throw _no_answer(request.method, u"libcurl ishga tushmadi"_s);
    CURL* h = easy.get();
    m->error[0] = '\0';
    curl_easy_setopt(h, CURLOPT_SHARE, m->share);

    Transfer transfer;
    transfer.request = &request;
    const QByteArray url = request.url.toEncoded();
    const QByteArray agent = QByteArrayLiteral("Ferrowick/") + APP_VERSION;
    curl_easy_setopt(h, CURLOPT_URL, url.constData());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_USERAGENT, agent.constData());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, m->error);
    // A request that must not reach Play twice (edits.insert opens an edit each time) never
    // meets a dead kept-alive connection: it opens its own, which later requests may take.
    if (!request.may_reuse)
        curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &_on_prerequest);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.idle_ms));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.deadline_ms));
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &_on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &_on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &_on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(MAX_BODY_BYTES));
    curl_easy_setopt(h, CURLOPT_HTTP_TRANSFER_DECODING, 0L);
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (request.url.scheme() == u"https"_s)
        m->trust(h);

    const Proxy& proxy = m->proxy(request.url);
    if (proxy.use == Proxy::Use::Direct) {
        curl_easy_setopt(h, CURLOPT_PROXY, "");
    } else if (proxy.use == Proxy::Use::Given) {
        curl_easy_setopt(h, CURLOPT_PROXY, proxy.address.constData());
        if (!proxy.user.isEmpty()) {
            curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, proxy.user.constData());
            curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, proxy.password.constData());
        }
    }

    bool typed = false;
    curl_slist* list = nullptr;
    for (const auto& [name, value] : request.headers) {
        typed = typed || name.compare("Content-Type", Qt::CaseInsensitive) == 0;
        list = curl_slist_append(list, QByteArray(name + ": " + value).constData());
    }
    // No "Expect: 100-continue" round trip before a chunk, no form type that was not asked for.
    list = curl_slist_append(list, "Expect:");
    if (!typed)
        list = curl_slist_append(list, "Content-Type:");
    const Slist headers(list);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

    if (request.source) {
        curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.source_length));
        curl_easy_setopt(h, CURLOPT_READFUNCTION, &_on_read);
        curl_easy_setopt(h, CURLOPT_READDATA, &transfer);
        curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, &_on_seek);
        curl_easy_setopt(h, CURLOPT_SEEKDATA, &transfer);
        if (request.verb != "PUT")
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.verb.constData());
    } else if (request.body) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->constData());
        if (request.verb != "POST")
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.verb.constData());
    } else if (request.verb == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.verb.constData());
    }

    const CURLcode code = curl_easy_perform(h);

    QString detail = QString::fromUtf8(m->error).trimmed();
    if (detail.isEmpty())
        detail = QString::fromUtf8(curl_easy_strerror(code));
    // Upload session addresses carry their id in the query: keep it out of every text.
    if (const QString query = request.url.query(QUrl::FullyEncoded); !query.isEmpty())
        detail.replace(query, u"…"_s);

    if (transfer.source_failed)
        throw std::runtime_error(u"AAB faylini o'qib bo'lmadi (%1)"_s.arg(request.source->errorString()).toStdString());
    if (code != CURLE_OK && proxy.named && request.url.scheme() == u"https"_s)
        _refused_by_proxy(h, request, code, transfer.timed_out_ms, detail);
    if (transfer.requests_sent > 1)
        throw _no_answer(request.method, DROPPED, true);
    if (!transfer.refusal.isEmpty())
        throw _no_answer(request.method, u"server yaroqsiz HTTP javob qaytardi — "_s + transfer.refusal);
    if (transfer.timed_out_ms > 0)
        throw NetworkError(u"Play serveridan %1 soniya davomida javob kelmadi (%2) — so'rov to'xtatildi."_s
                               .arg(_seconds(transfer.timed_out_ms), request.method)
                               .toStdString());
    if (code == CURLE_OK) {
        if (!transfer.final_head)
            throw _no_answer(request.method, u"server HTTP javobini oxirigacha yubormadi"_s);
        return std::move(transfer.answer);
    }
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT: {
        curl_off_t connected = 0;
        curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connected);
        if (connected == 0)
            throw NetworkError(u"Play serveridan %1 soniya davomida javob kelmadi (%2) — so'rov to'xtatildi."_s
                                   .arg(_seconds(request.idle_ms), request.method)
                                   .toStdString());
        throw NetworkError(u"Play serveri so'rovni %1 soniyada tugatmadi (%2) — so'rov to'xtatildi."_s
                               .arg(_seconds(request.deadline_ms), request.method)
                               .toStdString());
    }
    case CURLE_COULDNT_RESOLVE_HOST:
        throw _no_answer(request.method, u"server topilmadi — internet aloqasini tekshiring (%1)"_s.arg(detail));
    case CURLE_COULDNT_RESOLVE_PROXY:
        throw _no_answer(
            request.method, u"proksi server topilmadi — tarmoq sozlamalarini tekshiring (%1)"_s.arg(detail));
    case CURLE_COULDNT_CONNECT:
        throw _no_answer(request.method, u"server ulanishni rad etdi (%1)"_s.arg(detail));
    case CURLE_PROXY:
        throw _no_answer(request.method, u"proksi server ulanishni o'rnatmadi (%1)"_s.arg(detail));
    case CURLE_SSL_CONNECT_ERROR:
        throw _no_answer(request.method, u"xavfsiz (TLS) ulanish o'rnatilmadi: "_s + detail);
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        // The server's certificate or the trust in it: the same answer every time.
        throw NetworkError(
            u"Play serveriga so'rov bajarilmadi (%1): xavfsiz (TLS) ulanish o'rnatilmadi: %2"_s.arg(request.method, detail)
                .toStdString(),
            false, true);
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
        if (transfer.header_bytes == 0)
            throw _no_answer(request.method, DROPPED, true);
        throw _no_answer(request.method, u"server javobni oxirigacha yoki to'g'ri yubormadi (%1)"_s.arg(detail));
    case CURLE_FILESIZE_EXCEEDED:
        throw _no_answer(request.method,
            u"server yaroqsiz HTTP javob qaytardi — javob hajmi %1 MiB chegarasidan katta"_s.arg(
                MAX_BODY_BYTES / (1024 * 1024)));
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_BAD_CONTENT_ENCODING:
        throw _no_answer(request.method, u"server yaroqsiz HTTP javob qaytardi (%1)"_s.arg(detail));
    default:
        if (transfer.final_head)
            throw _no_answer(request.method, u"server javobni oxirigacha yoki to'g'ri yubormadi (%1)"_s.arg(detail));
        if (transfer.header_bytes > 0)
            throw _no_answer(request.method, u"server yaroqsiz HTTP javob qaytardi (%1)"_s.arg(detail));
        throw _no_answer(request.method, u"so'rov yuborilmadi (%1)"_s.arg(detail));
    }
}

bool has_tls()
{
    _global_init();
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    return info && (info->features & CURL_VERSION_SSL) != 0;
}

} // namespace ferrowick::core::http
