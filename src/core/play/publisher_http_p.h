// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QHash>
#include <QIODevice>
#include <QList>
#include <QString>
#include <QUrl>

#include <memory>
#include <utility>

// The HTTP/1.1 transport of the Play client, on libcurl's easy interface, run on the calling
// thread. Nothing is sent twice by libcurl itself: a request goes out once or fails, and a
// resend is always the caller's decision.
namespace ferrowick::core::http {

// Limits on what an answer may make the client hold.
inline constexpr qsizetype MAX_HEADER_BYTES = 64 * 1024;
inline constexpr qsizetype MAX_BODY_BYTES = 16 * 1024 * 1024;

struct Request {
    using Headers = QList<std::pair<QByteArray, QByteArray>>;
    QString method; // the name in texts ("edits.insert")
    QByteArray verb; // GET, POST, PUT, DELETE
    QUrl url;
    Headers headers;
    // Sent as it stands, not copied; absent for GET and DELETE.
    const QByteArray* body = nullptr;
    // Or a PUT whose body is read from the file as it goes out, in libcurl's own buffer.
    QIODevice* source = nullptr;
    qint64 source_offset = 0;
    qint64 source_length = 0;
    // A connection left open by an earlier request may carry this one: a request that may be
    // sent again when such a connection turns out closed (reads, the token, the chunks of an
    // upload). The others always open their own.
    bool may_reuse = false;
    int idle_ms = 60 * 1000; // nothing sent or received for that long ends the request
    // > 0: once the whole request is out, the answer may take that long.
    int final_ms = 0;
    qint64 deadline_ms = 5 * 60 * 1000; // the whole request, whatever trickles in
};

struct Answer {
    int status = 0;
    QByteArray body;
    QByteArray location;
    QByteArray range;
    QByteArray retry_after;
};

// A fresh easy handle for every request over one share handle kept for the client's life: the
// DNS and TLS session caches, and the connection of the upload's chunks, survive from one
// request to the next; the trust store is built once for the process. Throws NetworkError
// when no sound answer came, std::runtime_error when the source could not be read.
class Link {
public:
    Link();
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    Answer send(const Request& request);

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

// Whether libcurl was built with TLS.
bool has_tls();

} // namespace ferrowick::core::http
