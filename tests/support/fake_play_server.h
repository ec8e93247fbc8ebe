// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QThread>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

struct evp_pkey_st;

// A stand-in for Google's OAuth token endpoint and the Android Publisher edit methods, on
// 127.0.0.1 over HTTP/1.1 (plain, or TLS), served from a thread of its own. It checks what the client
// sends (JWT signature and claims, bearer token, upload headers, chunk sizes and ranges),
// records it, and can fail any step on request.
namespace ferrowick::test {

// An RSA key pair made at run time; never written to the tree.
class TestKey {
public:
    TestKey();
    ~TestKey();
    TestKey(const TestKey&) = delete;
    TestKey& operator=(const TestKey&) = delete;

    bool is_valid() const { return m_key != nullptr; }
    // PKCS#8 PEM of the private key.
    QByteArray private_pem() const;
    evp_pkey_st* pkey() const { return m_key; }

private:
    evp_pkey_st* m_key = nullptr;
};

class FakePlayEngine;

class FakePlayServer {
public:
    enum class Step {
        Token,
        Insert,
        TracksList,
        UploadStart,
        UploadChunk,
        TracksUpdate,
        Commit,
        Delete,
        Validate,
        ListingsList,
        ListingsUpdate,
        BundlesList,
        DeobfuscationUpload,
        ImagesList,
        ImagesDeleteAll,
        ImagesUpload,
    };
    // How the app's changes go to review, as the Console has it. Either: the commit takes the
    // flag or goes without it. Automatic: changesNotSentForReview must not be set. Manual: the
    // app has changes that wait to be sent from the Console, so the flag must be set.
    enum class ReviewMode { Either, Automatic, Manual };
    // One edits.deobfuscationfiles.upload that Play took.
    struct DeobfuscationUpload {
        QString edit;
        qint64 version_code = 0;
        QString type;
        QByteArray sha256;
        qint64 size = 0;
    };
    // How the upload session's answers are framed: with Content-Length; chunked; ended by closing
    // the connection; with Content-Length after a "100 Continue". Other answers have a length.
    enum class Framing { Length, Chunked, Close, Interim };

    struct Fault {
        enum class Kind {
            GoogleError, // a Google-shaped error body with `status` and `message`
            NonJson, // an HTML body with `status`
            Drop, // the connection is closed without an answer
            Silence, // no answer at all; the connection stays open
            Delay, // the normal answer, after delay_ms
            Range, // UploadChunk only: a 308 whose Range header is `message`
        };
        Kind kind = Kind::GoogleError;
        int status = 500;
        QString message;
        int delay_ms = 0;
        int index = -1; // the request of its step it applies to (0 = first), -1 every one
        int count = 1; // with an index: that many requests in a row from it
        bool took_effect = false; // the step takes effect and only its answer is replaced
        QByteArray retry_after {}; // a Retry-After header on the answer

        // The same fault for every request of its step from the index on: a failure that no
        // retry outlasts.
        Fault lasting_from(int from) const
        {
            Fault fault = *this;
            fault.index = from;
            fault.count = 1 << 20;
            return fault;
        }

        // The same fault after the step took effect: a lost, late or wrong answer to work done.
        Fault applied() const
        {
            Fault fault = *this;
            fault.took_effect = true;
            return fault;
        }
    };

    static Fault google_error(int status, const QString& message)
    {
        return { Fault::Kind::GoogleError, status, message };
    }
    static Fault non_json(int status) { return { Fault::Kind::NonJson, status, {} }; }
    static Fault drop() { return { Fault::Kind::Drop, 0, {} }; }
    static Fault silence() { return { Fault::Kind::Silence, 0, {} }; }
    static Fault delay(int ms) { return { Fault::Kind::Delay, 0, {}, ms }; }
    static Fault range(const QString& header) { return { Fault::Kind::Range, 308, header }; }
    // Play's bad minutes: `tries` requests of the step in a row (from the first) get `status`
    // (429, 503, …), with a Retry-After of `retry_after` seconds when given.
    static Fault busy(int status, int tries, const QByteArray& retry_after = {})
    {
        Fault fault { Fault::Kind::GoogleError, status, QStringLiteral("The service is currently unavailable.") };
        fault.index = 0;
        fault.count = tries;
        fault.retry_after = retry_after;
        return fault;
    }

    // Trusts tokens signed by `key`; the account's e-mail is CLIENT_EMAIL.
    explicit FakePlayServer(const TestKey& key);
    ~FakePlayServer();
    FakePlayServer(const FakePlayServer&) = delete;
    FakePlayServer& operator=(const FakePlayServer&) = delete;

    static constexpr const char* CLIENT_EMAIL = "uploader@ferrowick-test.iam.gserviceaccount.com";

    // Listens on 127.0.0.1 on a free port; with tls, over TLS with a certificate for 127.0.0.1
    // made at run time, which a client trusts only when told to (certificate()). A host name
    // given is the one its addresses use (and the certificate names), for a client that reaches
    // it through a proxy. On Windows a TLS stand-in without a host name goes by "localhost".
    bool start(bool tls = false, const QString& host = {});
    quint16 port() const { return m_port; }
    // "http://127.0.0.1:{port}" (https with TLS), the value for FERROWICK_PLAY_API_ROOT.
    QString root() const;
    const QSslCertificate& certificate() const { return m_certificate; }
    // A service-account key text whose token_uri is this server, signed by `key`.
    QString key_json(const TestKey& key, bool with_email = true) const;

    // Codes of bundles uploaded before that no track lists (bundles.list gives them with the rest).
    void set_uploaded_codes(const QList<qint64>& codes);
    // What tracks.list answers (the whole response object). Its version codes count as uploaded.
    void set_tracks(const nlohmann::ordered_json& response);
    // The live tracks now (what tracks.list answers), after the commits so far.
    nlohmann::ordered_json tracks() const;
    // An app whose first release was never published: only draft releases are taken.
    void set_draft_app(bool draft);
    void set_review_mode(ReviewMode mode);
    // The versionCode that the finished upload reports.
    void set_version_code(qint64 code);
    // The same for the uploads of one package, over the one above.
    void set_version_code(const QString& package, qint64 code);
    // The expires_in member of the token answers (default 3599).
    void set_token_lifetime(const nlohmann::ordered_json& expires_in);
    // Adds a fault; several for one step each take the requests of their index.
    void set_fault(Step step, const Fault& fault);
    // On the given PUT (0 = first), keep only the first `bytes` of its chunk.
    void set_partial_chunk(int chunk, qint64 bytes);
    // On the given PUT, forget everything received and answer 308 without a Range.
    void set_forget_on_chunk(int chunk);
    void set_framing(Framing framing);
    // Scheme, host and port of the upload session address handed out (default: root()).
    void set_session_origin(const QByteArray& origin);
    // Once the given request of the step (0 = first) is answered, every access token issued so
    // far is refused with 401, as after rotated credentials; the token endpoint still issues new ones.
    void revoke_tokens_after(Step step, int index);
    // Opens an upload session as the start request does, for a client that only sends the
    // chunks (and no token); returns the session address.
    QByteArray begin_upload(qint64 total);

    // The store listings (listings.list's "listings" array) before any edit; the live ones now,
    // after the commits so far; the body of every listings.update taken, in order.
    void set_listings(const nlohmann::ordered_json& listings);
    nlohmann::ordered_json listings() const;
    QList<QByteArray> listing_updates() const;

    // The live images of a language's type ("icon", "featureGraphic", "phoneScreenshots") as
    // their SHA-256 in lowercase hex, in order: set before any edit, and as the commits left them.
    // Every edits.images.upload taken, in order, as "edit language type sha256".
    void set_images(const QString& language, const QString& type, const QStringList& sha256);
    QStringList images(const QString& language, const QString& type) const;
    QStringList image_uploads() const;
    // "METHOD /path?query" for every request, in order.
    QStringList requests() const;
    // Content-Range of every upload PUT, in order.
    QStringList content_ranges() const;
    // Sizes of the upload PUT bodies, in order.
    QList<qint64> chunk_sizes() const;
    QByteArray tracks_update_body() const;
    QStringList committed() const;
    // The query of every commit that Play took, in order ("" or "changesNotSentForReview=true").
    QStringList commit_queries() const;
    QList<DeobfuscationUpload> deobfuscation_uploads() const;
    QStringList validated() const;
    QStringList deleted() const;
    // Edits inserted and neither committed nor deleted.
    QStringList open_edits() const;
    // The reassembled bundle: its size and SHA-256, once complete.
    qint64 received_size() const;
    QByteArray received_sha256() const;
    // Everything the server found wrong with the client's requests; empty when all was well.
    QStringList problems() const;
    // The access tokens handed out (to check that none leaks into a text).
    QList<QByteArray> issued_tokens() const;
    // Upload PUTs that carried an Authorization header.
    int authorised_puts() const;

private:
    friend class FakePlayEngine;
    struct State;
    std::unique_ptr<State> m_state;
    mutable QMutex m_mutex;
    QThread m_thread;
    FakePlayEngine* m_engine = nullptr;
    evp_pkey_st* m_key = nullptr;
    QSslCertificate m_certificate;
    QString m_host = QStringLiteral("127.0.0.1");
    quint16 m_port = 0;
};

} // namespace ferrowick::test
