/*
 * Answers one request per connection from tables in memory, on the event loop of the thread that
 * owns it. A test must therefore keep processing events while its client waits. Each socket's
 * bytes go to OnData, which records the request, then answers and closes or leaves the client
 * waiting. Paths are looked up on arrival, so register them before the request.
 */
#pragma once
// A tiny HTTP server of the test's own on 127.0.0.1 with a port chosen by the system:
// fixed bodies per path, 404 otherwise; a path may be told to hang (never answer).

#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QStringList>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

class LoopbackHttpServer : public QObject
{
public:
    LoopbackHttpServer()
    {
        server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                sockets.append(s);
                connect(s, &QTcpSocket::readyRead, s, [this, s] { OnData(s); });
            }
        });
    }

    QString Base() const { return QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort()); }
    // Paths start with a slash: Base() + "a" is looked up as "/a".
    void Serve(const QString& path, const QByteArray& body) { bodies.insert(path, body); }
    void Hang(const QString& path) { hanging.insert(path); }
    // "path?query" of every request, in arrival order.
    QStringList requests;
    // Sockets already deleted or closing are not counted; a hung request counts until its client
    // disconnects.
    int OpenSockets() const
    {
        int n = 0;
        for (const QPointer<QTcpSocket>& s : sockets)
            if (s && s->state() == QAbstractSocket::ConnectedState)
                ++n;
        return n;
    }

private:
    void OnData(QTcpSocket* s)
    {
        // A request may arrive in pieces, so bytes are kept per socket until the blank line that
        // ends the headers.
        QByteArray& buf = pendingData[s];
        buf += s->readAll();
        const qsizetype end = buf.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        // "GET /a?x=1 HTTP/1.1" is recorded as "/a?x=1" and looked up as "/a".
        const QList<QByteArray> first = buf.left(buf.indexOf("\r\n")).split(' ');
        buf.clear();
        const QString target = first.size() > 1 ? QString::fromUtf8(first[1]) : QString();
        requests.append(target);
        const QString path = target.section(QLatin1Char('?'), 0, 0);
        // Checked before the bodies, so Hang wins over Serve for the same path.
        if (hanging.contains(path))
            return;
        QByteArray response;
        if (bodies.contains(path)) {
            const QByteArray body = bodies.value(path);
            response = "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                       QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        } else {
            response = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        }
        s->write(response);
        // Closes only after the pending bytes are written, so a long body is not cut.
        s->disconnectFromHost();
    }

    QTcpServer server;
    QList<QPointer<QTcpSocket>> sockets;
    QHash<QTcpSocket*, QByteArray> pendingData;
    QHash<QString, QByteArray> bodies;
    QSet<QString> hanging;
};
