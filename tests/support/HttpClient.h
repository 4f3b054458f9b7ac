// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QSslCertificate>
#include <QSslSocket>
#include <QString>

#include <utility>

namespace TestSupport {

struct HttpReply
{
    int status = 0;  // 0: no complete answer
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;

    QByteArray header(const QByteArray &name) const;  // the first of that name, any case
};

// One connection to an HTTP server on loopback, as a browser's would be:
// plain or TLS (any certificate trusted, for the test to look at), from a
// loopback address of the test's choice, kept alive between requests.
class HttpClient final
{
    Q_DISABLE_COPY_MOVE(HttpClient)

public:
    static constexpr int Patience = 15000;  // ms

    struct Options
    {
        quint16 port = 0;
        bool tls = false;
        QHostAddress from;  // e.g. 127.0.0.2, so that a proxy sees another client; none: any
    };

    explicit HttpClient(const Options &options);  // connects, and waits for it

    bool isConnected() const;
    QSslCertificate peerCertificate() const { return m_socket.peerCertificate(); }

    // Sends the bytes as they are and waits for one whole answer (by
    // Content-Length, chunks, or the connection's end).
    HttpReply exchange(const QByteArray &raw);

private:
    QSslSocket m_socket;
};

// "METHOD path HTTP/1.1" with Host and the headers, and Content-Length when there is a body or it is a POST.
QByteArray httpRequest(const QByteArray &method, const QByteArray &path, const QByteArray &host,
                       const QList<std::pair<QByteArray, QByteArray>> &headers = {}, const QByteArray &body = {});

}  // namespace TestSupport
