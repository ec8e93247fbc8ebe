// SPDX-License-Identifier: MIT
#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>

// A small HTTP proxy on 127.0.0.1 that serves CONNECT only, as corporate proxies do for https:
// it opens a tunnel to the named port on this machine, whatever the host name (so that a
// client can be sent to a local stand-in by a name that is not loopback), and pipes the bytes.
// Served from a thread of its own.
namespace ferrowick::test {

class ConnectProxyEngine;

class ConnectProxy {
public:
    ConnectProxy();
    ~ConnectProxy();
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    bool start();
    quint16 port() const { return m_port; }
    // "http://127.0.0.1:{port}", the value for https_proxy.
    QString address() const;
    // The "host:port" of every CONNECT, in order.
    QStringList tunnels() const;
    // Every CONNECT from now on is answered with this status (407 asks for a password) and
    // opens no tunnel.
    void refuse_with(int status);
    // Every CONNECT from now on gets no answer at all; the connection stays open.
    void keep_silent();

private:
    friend class ConnectProxyEngine;
    mutable QMutex m_mutex;
    QStringList m_tunnels;
    int m_refusal = 0;
    bool m_silent = false;
    QThread m_thread;
    ConnectProxyEngine* m_engine = nullptr;
    quint16 m_port = 0;
};

} // namespace ferrowick::test
