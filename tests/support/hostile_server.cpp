// SPDX-License-Identifier: MIT
#include "support/hostile_server.h"

#include <QHostAddress>
#include <QMutexLocker>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>
#include <unordered_map>

using namespace Qt::StringLiterals;

namespace ferrowick::test {

class HostileEngine : public QObject {
public:
    explicit HostileEngine(HostileServer& owner)
        : m_owner(owner)
    { }

    quint16 listen()
    {
        m_server = new QTcpServer(this);
        if (!m_server->listen(QHostAddress::LocalHost, 0))
            return 0;
        connect(m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server->nextPendingConnection()) {
                auto* state = m_connections.emplace(socket, std::make_unique<Connection>()).first->second.get();
                state->socket = socket;
                connect(socket, &QTcpSocket::readyRead, this, [this, state] { read(*state); });
                connect(socket, &QTcpSocket::bytesWritten, this, [this, state](qint64 bytes) {
                    add_taken(bytes);
                    feed(*state);
                });
                connect(socket, &QTcpSocket::disconnected, this, [state] {
                    state->socket->deleteLater();
                    state->done = true;
                });
                connect(socket, &QObject::destroyed, this, [this, socket] { m_connections.erase(socket); });
            }
        });
        return m_server->serverPort();
    }

    void shutdown()
    {
        for (QTcpSocket* socket : m_server->findChildren<QTcpSocket*>()) {
            socket->disconnect(this);
            socket->abort();
        }
        delete m_server;
        m_server = nullptr;
        m_connections.clear();
    }

private:
    struct Connection {
        QTcpSocket* socket = nullptr;
        QByteArray received;
        bool answering = false;
        bool done = false;
        HostileServer::Answer answer;
        qint64 filled = 0;
        bool tail_sent = false;
    };

    HostileServer& m_owner;
    QTcpServer* m_server = nullptr;
    std::unordered_map<QTcpSocket*, std::unique_ptr<Connection>> m_connections;

    void add_taken(qint64 bytes)
    {
        QMutexLocker lock(&m_owner.m_mutex);
        m_owner.m_taken += bytes;
    }

    void read(Connection& c)
    {
        c.received += c.socket->readAll();
        if (c.answering)
            return;
        const qsizetype end = c.received.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        qint64 length = 0;
        for (const QByteArray& line : c.received.left(end).split('\n'))
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        if (c.received.size() < end + 4 + length)
            return;
        c.answering = true;
        {
            QMutexLocker lock(&m_owner.m_mutex);
            const QList<QByteArray> start = c.received.left(c.received.indexOf("\r\n")).split(' ');
            const QByteArray target = start.value(1);
            m_owner.m_requests.append(QString::fromLatin1(
                start.value(0) + ' ' + target.first(target.contains('?') ? target.indexOf('?') : target.size())));
            const qsizetype index = std::min<qsizetype>(m_owner.m_requests.size(), m_owner.m_answers.size()) - 1;
            if (index >= 0)
                c.answer = m_owner.m_answers[index];
        }
        if (c.answer.drip_ms <= 0) {
            c.socket->write(c.answer.head);
            feed(c);
            return;
        }
        drip(c.socket, c.answer.head.split('\n'), 0, c.answer.drip_ms);
    }

    void drip(QTcpSocket* socket, const QList<QByteArray>& lines, qsizetype at, int ms)
    {
        if (at >= lines.size()) {
            socket->disconnectFromHost();
            return;
        }
        socket->write(lines[at] + (at + 1 < lines.size() ? "\n" : ""));
        const QPointer<QTcpSocket> alive(socket);
        QTimer::singleShot(ms, this, [this, alive, lines, at, ms] {
            if (alive)
                drip(alive, lines, at + 1, ms);
        });
    }

    // Keeps about a mebibyte queued until the filler is out, then the tail and the close.
    void feed(Connection& c)
    {
        if (!c.answering || c.done || c.answer.drip_ms > 0)
            return;
        while (
            c.filled < c.answer.filler_bytes && c.socket->bytesToWrite() < 1024 * 1024 && !c.answer.filler.isEmpty()) {
            c.socket->write(c.answer.filler);
            c.filled += c.answer.filler.size();
        }
        if (c.filled >= c.answer.filler_bytes && !c.tail_sent) {
            c.tail_sent = true;
            c.socket->write(c.answer.tail);
            c.socket->disconnectFromHost();
        }
    }
};

HostileServer::HostileServer() = default;

HostileServer::~HostileServer()
{
    if (m_engine) {
        QMetaObject::invokeMethod(
            m_engine, [this] { m_engine->shutdown(); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
        delete m_engine;
    }
}

bool HostileServer::start()
{
    m_engine = new HostileEngine(*this);
    m_engine->moveToThread(&m_thread);
    m_thread.start();
    QMetaObject::invokeMethod(
        m_engine, [&] { m_port = m_engine->listen(); }, Qt::BlockingQueuedConnection);
    return m_port != 0;
}

QString HostileServer::root() const
{
    return u"http://127.0.0.1:%1"_s.arg(m_port);
}

void HostileServer::set_answers(const QList<Answer>& answers)
{
    QMutexLocker lock(&m_mutex);
    m_answers = answers;
}

QStringList HostileServer::requests() const
{
    QMutexLocker lock(&m_mutex);
    return m_requests;
}

qint64 HostileServer::bytes_taken() const
{
    QMutexLocker lock(&m_mutex);
    return m_taken;
}

} // namespace ferrowick::test
