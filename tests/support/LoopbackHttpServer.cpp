// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/LoopbackHttpServer.h"

#include <QTcpSocket>

#include <memory>

namespace TestSupport {

namespace {

// Collects each connection's bytes in a buffer of its own until a request's head and body are
// complete, then records the request, announces it and, if told to, answers and closes.
constexpr qsizetype MaxRequestBytes = 1024 * 1024;

}  // namespace

LoopbackHttpServer::LoopbackHttpServer(QObject *parent)
    : QObject(parent)
{
    // With no port given the system picks a free one, which url() then reports.
    m_server.listen(QHostAddress::LocalHost);
    connect(&m_server, &QTcpServer::newConnection, this, &LoopbackHttpServer::onConnection);
}

QByteArray LoopbackHttpServer::url(const QByteArray &path) const
{
    return "http://127.0.0.1:" + QByteArray::number(port()) + path;
}

void LoopbackHttpServer::onConnection()
{
    // One signal may stand for several waiting connections, so the queue is emptied.
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        // Shared with the handler below, so it lives as long as that connection does.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0) {
                if (buffer->size() > MaxRequestBytes)
                    socket->abort();
                return;
            }
            Request request;
            // Splitting at LF leaves a CR on each line, which trimmed() removes.
            const QList<QByteArray> lines = buffer->left(end).split('\n');
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            request.method = first.value(0);
            request.path = first.value(1);
            for (const QByteArray &line : lines.mid(1)) {
                const qsizetype colon = line.indexOf(':');
                if (colon > 0)
                    request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
            }
            // A missing header gives 0, so such a request is complete at its blank line.
            const qsizetype length = request.headers.value("content-length").toLongLong();
            // The 4 is the blank line's own bytes: with end at 100 and a length of 20, 124 bytes
            // are needed.
            if (buffer->size() < end + 4 + length)
                return;
            request.body = buffer->mid(end + 4, length);
            buffer->remove(0, end + 4 + length);
            // Stored before the signal, so a slot finds it last in requests; answering and status
            // are read afterwards.
            requests.append(request);
            emit requestReceived();
            if (answering) {
                socket->write("HTTP/1.1 " + QByteArray::number(status)
                              + " Answer\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
                socket->disconnectFromHost();
            }
        });
    }
}

}  // namespace TestSupport
