// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

/*
 * The web console's HTTP/1.1 and WebSocket end, and the only place that
 * reads either from the network. Requests are read by our own bounded reader
 * on QTcpServer (QSslServer under HTTPS); an upgrade to a WebSocket is
 * judged by its owner from the request head, before a byte is written, and
 * only then handed to QWebSocketServer, which reads the head again from the
 * socket (the reader only peeks at it).
 *
 * Every limit is a field of Limits, and every answer to a limit a status:
 *
 *   head (request line and headers) over maxHeaderBytes    431, closed
 *   body over maxBodyBytes (by Content-Length)              413, closed
 *   Transfer-Encoding (chunked bodies are not taken)        501, closed
 *   a request not complete within requestTime               408, closed
 *   requests from one address beyond the rate              429 + Retry-After, closed
 *   connections from one address beyond the cap            429 + Retry-After, closed
 *     (not from a trusted proxy, whose pages all share its address; the
 *     cap on all connections still holds)
 *   a WebSocket message or frame over maxMessageBytes       closed (1009) by QWebSocket
 *   a malformed head                                        400, closed
 *
 * One request at a time per connection (no pipelining); keep-alive is
 * kept for keepAlive between requests.
 */

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QTcpServer>
#include <QWebSocketServer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QTcpSocket;
class QWebSocket;

namespace Web {

using HttpHeader = std::pair<QByteArray, QByteArray>;

struct HttpRequest
{
    QByteArray method;
    QByteArray path;            // the target without the query, as sent (percent-encoded)
    QByteArray query;           // after '?', without it
    QList<HttpHeader> headers;  // names lower-cased, values trimmed
    QByteArray body;
    QHostAddress client;  // the peer, or the address a trusted proxy names
    bool secure = false;  // TLS here, or at a trusted proxy

    // The first header of that (lower-case) name; empty when absent.
    QByteArray header(const QByteArray &name) const;
    // "http://host:port" or "https://...", from Host: what the page's own Origin is.
    QByteArray ownOrigin() const;
};

struct HttpResponse
{
    int status = 200;
    QByteArray contentType;
    QByteArray body;
    QList<HttpHeader> headers;  // besides those every answer carries

    static HttpResponse text(int status, const QByteArray &body);
    static HttpResponse json(int status, const QByteArray &body);
};

// The request head: request line and headers up to the empty line, which
// `head` ends with. Nothing when it is not HTTP/1.x as RFC 9112 writes it.
std::optional<HttpRequest> parseRequestHead(const QByteArray &head);

class HttpServer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HttpServer)

public:
    static constexpr qsizetype MaxHeaderBytes = 8 * 1024;
    static constexpr qsizetype MaxBodyBytes = 16 * 1024;
    static constexpr std::chrono::milliseconds RequestTime{10000};
    static constexpr std::chrono::milliseconds KeepAlive{30000};
    static constexpr double RequestBurst = 120;
    static constexpr double RequestsPerSecond = 10;
    static constexpr int MaxConnectionsPerAddress = 32;
    static constexpr int MaxConnections = 512;
    static constexpr qint64 MaxMessageBytes = 16 * 1024;

    struct Limits
    {
        qsizetype maxHeaderBytes = MaxHeaderBytes;
        qsizetype maxBodyBytes = MaxBodyBytes;
        std::chrono::milliseconds requestTime = RequestTime;
        std::chrono::milliseconds keepAlive = KeepAlive;
        double requestBurst = RequestBurst;
        double requestsPerSecond = RequestsPerSecond;
        int maxConnectionsPerAddress = MaxConnectionsPerAddress;
        int maxConnections = MaxConnections;
        qint64 maxMessageBytes = MaxMessageBytes;
    };

    struct Options
    {
        QHostAddress address = QHostAddress(QHostAddress::LocalHost);
        quint16 port = 0;
        std::optional<QSslConfiguration> tls;
        QList<QHostAddress> trustedProxies;
        Limits limits;
    };

    // Answers a request, now or later; answering twice or after the
    // connection has gone does nothing.
    using Respond = std::function<void(const HttpResponse &)>;
    // The request's body is wiped (Admin::wipe) when the handler returns:
    // what it needs later it must take, and wipe, itself.
    using Handler = std::function<void(const HttpRequest &, const Respond &)>;
    // Judges an upgrade before anything is written: nothing to take it,
    // else the refusal sent instead.
    using UpgradeCheck = std::function<std::optional<HttpResponse>(const HttpRequest &)>;

    HttpServer(Options options, Handler handler, UpgradeCheck upgradeCheck, QObject *parent = nullptr);
    ~HttpServer() override;

    // False with *error when the address cannot be had.
    bool listen(QString *error);
    quint16 port() const;
    bool isTls() const { return m_options.tls.has_value(); }
    // For the connections accepted from now on; those open keep their own.
    void setTls(const QSslConfiguration &tls);
    const Limits &limits() const { return m_options.limits; }

    // Headers every answer carries (the policy, no sniffing, no framing).
    static QList<HttpHeader> commonHeaders(bool secure);

signals:
    // A WebSocket accepted by the UpgradeCheck, with the request that asked
    // for it. The socket is deleted once disconnected.
    void webSocketOpened(QWebSocket *socket, const Web::HttpRequest &request);

private:
    friend class Connection;
    struct Bucket
    {
        double tokens = 0;
        qint64 at = 0;
    };

    void onConnection();
    // Seconds to wait when the client may not make another request now; 0 when it may.
    int takeRequestToken(const QHostAddress &client);
    void resolveClient(HttpRequest *request, const QHostAddress &peer, bool tls) const;
    bool isTrustedProxy(const QHostAddress &address) const;
    void upgrade(QTcpSocket *socket, const HttpRequest &request);
    void onWebSocket();
    void connectionGone(const QByteArray &group);

    Options m_options;
    Handler m_handler;
    UpgradeCheck m_upgradeCheck;
    std::unique_ptr<QTcpServer> m_server;
    QWebSocketServer m_webSockets;
    QHash<QByteArray, int> m_open;  // connections per address group, upgraded ones included
    int m_openAll = 0;
    QHash<QByteArray, Bucket> m_buckets;
    QHash<QString, HttpRequest> m_upgrading;  // by the peer's address:port
};

}  // namespace Web
