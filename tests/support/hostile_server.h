// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>

#include <utility>

// A raw HTTP stand-in on 127.0.0.1 that answers every request with bytes written as they
// stand, however malformed: to show what a client does with answers no sound server sends.
// Served from a thread of its own; every answer ends by closing the connection.
namespace ferrowick::test {

class HostileEngine;

class HostileServer {
public:
    struct Answer {
        Answer(QByteArray head_ = {}, QByteArray filler_ = {}, qint64 filler_bytes_ = 0, QByteArray tail_ = {},
            int drip_ms_ = 0)
            : head(std::move(head_))
            , filler(std::move(filler_))
            , filler_bytes(filler_bytes_)
            , tail(std::move(tail_))
            , drip_ms(drip_ms_)
        { }
        QByteArray head; // written first (with drip_ms, line by line)
        QByteArray filler; // then written again and again, filler_bytes in all
        qint64 filler_bytes = 0;
        QByteArray tail; // then this, and the connection is closed
        int drip_ms = 0; // > 0: one line of head every drip_ms
    };

    HostileServer();
    ~HostileServer();
    HostileServer(const HostileServer&) = delete;
    HostileServer& operator=(const HostileServer&) = delete;

    bool start();
    quint16 port() const { return m_port; }
    QString root() const;
    // The n-th request gets answers[n], the last one every request after.
    void set_answers(const QList<Answer>& answers);
    // "METHOD /path" of every request, in order.
    QStringList requests() const;
    // Bytes the client took before it closed the connection (or all that were written).
    qint64 bytes_taken() const;

private:
    friend class HostileEngine;
    mutable QMutex m_mutex;
    QList<Answer> m_answers;
    QStringList m_requests;
    qint64 m_taken = 0;
    QThread m_thread;
    HostileEngine* m_engine = nullptr;
    quint16 m_port = 0;
};

} // namespace ferrowick::test
