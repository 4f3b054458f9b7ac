// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QTcpServer>

namespace TestSupport {

// A web-hook on 127.0.0.1 for tests: takes HTTP/1.1 requests with a
// Content-Length body, records them and answers each with the status set,
// or never answers at all.
class LoopbackHttpServer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LoopbackHttpServer)

public:
    struct Request
    {
        QByteArray method;
        QByteArray path;
        QMap<QByteArray, QByteArray> headers;  // names in lower case
        QByteArray body;
    };

    explicit LoopbackHttpServer(QObject *parent = nullptr);

    quint16 port() const { return m_server.serverPort(); }
    QByteArray url(const QByteArray &path = "/hook") const;

    int status = 204;       // the answer's status
    bool answering = true;  // false: read the request, then say nothing
    QList<Request> requests;

signals:
    void requestReceived();

private:
    void onConnection();

    QTcpServer m_server;
};

}  // namespace TestSupport
