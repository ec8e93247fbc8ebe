// SPDX-License-Identifier: MIT
#include "support/connect_proxy.h"

#include <QHostAddress>
#include <QMutexLocker>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

using namespace Qt::StringLiterals;

namespace ferrowick::test {

class ConnectProxyEngine : public QObject {
public:
    explicit ConnectProxyEngine(ConnectProxy& owner)
        : m_owner(owner)
    { }

    quint16 listen()
    {
        m_server = new QTcpServer(this);
        if (!m_server->listen(QHostAddress::LocalHost, 0))
            return 0;
        connect(m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* client = m_server->nextPendingConnection())
                accept(client);
        });
        return m_server->serverPort();
    }

    void shutdown()
    {
        for (QTcpSocket* socket : findChildren<QTcpSocket*>()) {
            socket->disconnect(this);
            socket->abort();
        }
        for (QTcpSocket* socket : m_server->findChildren<QTcpSocket*>()) {
            socket->disconnect(this);
            socket->abort();
        }
        delete m_server;
        m_server = nullptr;
    }

private:
    ConnectProxy& m_owner;
    QTcpServer* m_server = nullptr;

    void accept(QTcpSocket* client)
    {
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        connect(client, &QTcpSocket::readyRead, this, [this, client] {
            if (client->property("tunnel").toBool())
                return;
            // The request's head so far lives on the socket itself.
            const QByteArray head = client->property("head").toByteArray() + client->readAll();
            client->setProperty("head", head);
            const qsizetype end = head.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QList<QByteArray> start = head.left(head.indexOf("\r\n")).split(' ');
            const QByteArray target = start.value(1);
            const qsizetype colon = target.lastIndexOf(':');
            bool ok = false;
            const quint16 port = target.mid(colon + 1).toUShort(&ok);
            if (start.value(0) != "CONNECT" || colon <= 0 || !ok) {
                client->write("HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                client->disconnectFromHost();
                return;
            }
            int refusal = 0;
            bool silent = false;
            {
                QMutexLocker lock(&m_owner.m_mutex);
                m_owner.m_tunnels.append(QString::fromLatin1(target));
                refusal = m_owner.m_refusal;
                silent = m_owner.m_silent;
            }
            client->setProperty("tunnel", true);
            if (silent)
                return;
            if (refusal) {
                QByteArray answer = "HTTP/1.1 " + QByteArray::number(refusal) + " Refused\r\n";
                if (refusal == 407)
                    answer += "Proxy-Authenticate: Basic realm=\"office\"\r\n";
                client->write(answer + "Content-Length: 0\r\nConnection: close\r\n\r\n");
                client->disconnectFromHost();
                return;
            }
            const QByteArray early = head.mid(end + 4);
            tunnel(client, port, early);
        });
    }

    void tunnel(QTcpSocket* client, quint16 port, const QByteArray& early)
    {
        auto* upstream = new QTcpSocket(this);
        const QPointer<QTcpSocket> peer(client);
        connect(upstream, &QTcpSocket::connected, this, [peer, upstream, early] {
            if (!peer)
                return;
            peer->write("HTTP/1.1 200 Connection established\r\n\r\n");
            if (!early.isEmpty())
                upstream->write(early);
            upstream->write(peer->readAll());
        });
        connect(upstream, &QTcpSocket::readyRead, this, [peer, upstream] {
            if (peer)
                peer->write(upstream->readAll());
        });
        connect(client, &QTcpSocket::readyRead, upstream, [client, upstream] {
            if (upstream->state() == QAbstractSocket::ConnectedState)
                upstream->write(client->readAll());
        });
        connect(upstream, &QTcpSocket::disconnected, this, [peer, upstream] {
            if (peer)
                peer->disconnectFromHost();
            upstream->deleteLater();
        });
        connect(upstream, &QTcpSocket::errorOccurred, this, [peer, upstream] {
            if (peer && upstream->state() != QAbstractSocket::ConnectedState)
                peer->disconnectFromHost();
        });
        connect(client, &QTcpSocket::disconnected, upstream, [upstream] { upstream->disconnectFromHost(); });
        upstream->connectToHost(QHostAddress::LocalHost, port);
    }
};

ConnectProxy::ConnectProxy() = default;

ConnectProxy::~ConnectProxy()
{
    if (m_engine) {
        QMetaObject::invokeMethod(
            m_engine, [this] { m_engine->shutdown(); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
        delete m_engine;
    }
}

bool ConnectProxy::start()
{
    m_engine = new ConnectProxyEngine(*this);
    m_engine->moveToThread(&m_thread);
    m_thread.start();
    QMetaObject::invokeMethod(
        m_engine, [&] { m_port = m_engine->listen(); }, Qt::BlockingQueuedConnection);
    return m_port != 0;
}

QString ConnectProxy::address() const
{
    return u"http://127.0.0.1:%1"_s.arg(m_port);
}

void ConnectProxy::refuse_with(int status)
{
    QMutexLocker lock(&m_mutex);
    m_refusal = status;
}

void ConnectProxy::keep_silent()
{
    QMutexLocker lock(&m_mutex);
    m_silent = true;
}

QStringList ConnectProxy::tunnels() const
{
    QMutexLocker lock(&m_mutex);
    return m_tunnels;
}

} // namespace ferrowick::test
