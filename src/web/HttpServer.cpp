// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/HttpServer.h"

#include "admin/LoginRoom.h"
#include "admin/Secret.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <cmath>

namespace {

// Tables of clients past this many addresses forget those back at full rate.
constexpr qsizetype MaxTrackedAddresses = 4096;
// How long a client has to finish the WebSocket handshake QWebSocketServer reads.
constexpr std::chrono::milliseconds HandshakeTime{5000};

// Maps a status to its reason phrase for serialize(). A status without a case goes out as
// "Status", which does no harm because clients act on the number.
QByteArray reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 303:
        return "See Other";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 413:
        return "Content Too Large";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// The token rule of HTTP, used for the method and for header names. Empty text is not a token, so
// a request line that starts with a space fails here.
bool isToken(const QByteArray &text)
{
    static const QByteArray extra = QByteArrayLiteral("!#$%&'*+-.^_`|~");
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || extra.contains(c);
    });
}

// Header values are visible ASCII, Latin-1 and blanks; anything else
// (a bare CR, NUL) is a smuggling attempt or a broken client.
bool isFieldValue(const QByteArray &text)
{
    // The cast matters where char is signed: a Latin-1 byte such as 0xE9 would be negative there
    // and fail the 0x20 test. An empty value passes.
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u == '\t' || (u >= 0x20 && u != 0x7F);
    });
}

// Turns an IPv4 address written in mapped IPv6 form into plain IPv4, so that a client looks the
// same whichever kind of socket it came in on. Other IPv6 addresses come back unchanged.
QHostAddress plainAddress(const QHostAddress &address)
{
    bool isIPv4 = false;
    const quint32 v4 = address.toIPv4Address(&isIPv4);
    return isIPv4 ? QHostAddress(v4) : address;
}

// Builds the whole answer in one buffer: status line, common headers, the response's own, then
// those derived here. Content-Type is left out when empty.
QByteArray serialize(const Web::HttpResponse &response, bool secure, bool keepAlive)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reason(response.status) + "\r\n";
    const auto add = [&out](const QByteArray &name, const QByteArray &value) { out += name + ": " + value + "\r\n"; };
    for (const auto &[name, value] : Web::HttpServer::commonHeaders(secure))
        add(name, value);
    // A Cache-Control set by the handler, in whatever letter case, replaces the no-store default;
    // without this check both would be sent.
    bool cacheSet = false;
    for (const auto &[name, value] : response.headers) {
        add(name, value);
        cacheSet = cacheSet || name.compare("Cache-Control", Qt::CaseInsensitive) == 0;
    }
    if (!cacheSet)
        add("Cache-Control", "no-store");
    if (!response.contentType.isEmpty())
        add("Content-Type", response.contentType);
    // Counted from the body here rather than taken from the handler: on a kept connection this
    // length is how the client finds where the next answer begins.
    add("Content-Length", QByteArray::number(response.body.size()));
    add("Connection", keepAlive ? "keep-alive" : "close");
    return out + "\r\n" + response.body;
}

}  // namespace

namespace Web {

// Compares names exactly. That works for any spelling the client used because parseRequestHead()
// lower-cases the names it stores; a caller passing "Host" would find nothing.
QByteArray HttpRequest::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key == name)
            return value;
    }
    return {};
}

// Relies on resolveClient() having set `secure`, so behind a trusted proxy that reports https the
// scheme is https although this server was reached in plain HTTP.
QByteArray HttpRequest::ownOrigin() const
{
    return (secure ? "https://" : "http://") + header("host");
}

HttpResponse HttpResponse::text(int status, const QByteArray &body)
{
    return {status, "text/plain; charset=utf-8", body, {}};
}

HttpResponse HttpResponse::json(int status, const QByteArray &body)
{
    return {status, "application/json", body, {}};
}

std::optional<HttpRequest> parseRequestHead(const QByteArray &head)
{
    if (!head.endsWith("\r\n\r\n"))
        return std::nullopt;
    // Dropping the last four bytes removes the final line's own ending too. "GET /
    // HTTP/1.1\r\nHost: a\r\n\r\n" splits into "GET / HTTP/1.1\r" and "Host: a".
    const QList<QByteArray> lines = head.chopped(4).split('\n');
    HttpRequest request;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Only the last line may lack its CR, for the reason above; in any other line that means a
        // bare LF, which is refused.
        if (!lines[i].endsWith('\r') && i + 1 < lines.size())
            return std::nullopt;
        const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
        if (line.contains('\r'))
            return std::nullopt;
        if (i == 0) {
            const QList<QByteArray> parts = line.split(' ');
            // Exactly three parts, so a doubled space or a missing version fails. The target must
            // start with '/', which rules out the absolute form and "*".
            if (parts.size() != 3 || !isToken(parts[0]) || !parts[1].startsWith('/')
                || (parts[2] != "HTTP/1.1" && parts[2] != "HTTP/1.0") || !isFieldValue(parts[1]))
                return std::nullopt;
            request.method = parts[0];
            // "/log?after=5" gives path "/log" and query "after=5". "/log?" and "/log" both give
            // an empty query and can't be told apart afterwards.
            const qsizetype question = parts[1].indexOf('?');
            request.path = question < 0 ? parts[1] : parts[1].left(question);
            request.query = question < 0 ? QByteArray() : parts[1].mid(question + 1);
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        // No folded lines, no blank before the colon (RFC 9112 5.1, 5.2).
        if (colon <= 0 || !isToken(line.left(colon)))
            return std::nullopt;
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (!isFieldValue(value))
            return std::nullopt;
        request.headers.append({line.left(colon).toLower(), value});
    }
    return request;
}

// One client connection until it is answered for good or upgraded.
class Connection final : public QObject
{
    Q_DISABLE_COPY_MOVE(Connection)

public:
    // Being a child of the socket, the connection is deleted with it and must not be deleted on
    // its own. The idle timer starts at once, so a client that connects and sends nothing is
    // closed after keepAlive.
    Connection(HttpServer *server, QTcpSocket *socket, QByteArray group)
        : QObject(socket)
        , m_server(server)
        , m_socket(socket)
        , m_group(std::move(group))
    {
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, &Connection::onTimeout);
        connect(socket, &QTcpSocket::readyRead, this, &Connection::onReadyRead);
        connect(socket, &QTcpSocket::disconnected, this, &Connection::finish);
        connect(socket, &QTcpSocket::errorOccurred, this, &Connection::finish);
        startIdle();
    }

    // Covers a socket that is destroyed without finish() having run, for instance when the server
    // goes down with connections open.
    ~Connection() override { release(); }

    // Two separate tests, not an else: readHead() may move the state to Body, and a request whose
    // body is empty or already here is then handled in the same call. While Answering or Closing,
    // new bytes stay in the socket's buffer.
    void onReadyRead()
    {
        if (m_state == State::Head)
            readHead();
        if (m_state == State::Body)
            readBody();
    }

    void refuse(const HttpResponse &response) { send(response, false); }

private:
    // A request goes Head, Body, Answering, and back to Head when the connection is kept. Closing
    // is final: send() does nothing in it.
    enum class State { Head, Body, Answering, Closing };

    const HttpServer::Limits &limits() const { return m_server->m_options.limits; }

    // Waits for a first or next request. With m_inRequest false, running out of time closes the
    // connection without an answer.
    void startIdle()
    {
        m_inRequest = false;
        m_timer.start(limits().keepAlive);
    }

    void readHead()
    {
        // A call with nothing to read must not start the clock of a request.
        if (m_socket->bytesAvailable() == 0)
            return;
        // Started once per request, at its first byte, and not restarted as more arrives:
        // requestTime covers head and body together, so sending slowly gains no time.
        if (!m_inRequest) {
            m_inRequest = true;
            m_timer.start(limits().requestTime);
        }
        // Peeked, not read: an upgrade is read again by QWebSocketServer.
        const QByteArray peeked = m_socket->peek(limits().maxHeaderBytes + 1);
        const qsizetype end = peeked.indexOf("\r\n\r\n");
        if (end < 0 || end + 4 > limits().maxHeaderBytes) {
            if (end >= 0 || peeked.size() > limits().maxHeaderBytes)
                send(HttpResponse::text(431,
                                        "The request's head is longer than "
                                            + QByteArray::number(limits().maxHeaderBytes) + " bytes.\n"),
                     false);
            return;
        }
        std::optional<HttpRequest> request = parseRequestHead(peeked.left(end + 4));
        if (!request) {
            send(HttpResponse::text(400, "Not an HTTP/1.1 request.\n"), false);
            return;
        }
        // Must come before the rate check, which charges the client named by a trusted proxy and
        // not the proxy itself.
        m_server->resolveClient(&*request, m_socket->peerAddress(), m_server->isTls());
        // Charged before upgrades are told apart, so a WebSocket handshake costs a token like any
        // other request.
        if (const int wait = m_server->takeRequestToken(request->client); wait > 0) {
            HttpResponse tooMany = HttpResponse::text(429, "Too many requests; try again later.\n");
            tooMany.headers.append(HttpHeader{"Retry-After", QByteArray::number(wait)});
            send(tooMany, false);
            return;
        }
        if (request->header("upgrade").compare("websocket", Qt::CaseInsensitive) == 0 && request->method == "GET") {
            m_timer.stop();
            m_state = State::Closing;
            // From here the socket's bytes belong to whoever upgrade() gives them to; a readyRead
            // still arriving here would read them too, and a disconnect would run finish().
            m_socket->disconnect(this);
            QTcpSocket *socket = m_socket;
            // Set before upgrade(): it turns finish() and release() into no-ops, so the duty to
            // count this connection down passes to upgrade() and is done once.
            m_upgraded = true;
            m_server->upgrade(socket, *request);
            return;
        }
        // Only now is the head taken out of the buffer, leaving the body's first byte next for
        // readBody().
        m_socket->skip(end + 4);
        if (!request->header("transfer-encoding").isEmpty()) {
            send(HttpResponse::text(501, "Chunked request bodies are not taken; send Content-Length.\n"), false);
            return;
        }
        const QByteArray lengthText = request->header("content-length");
        // A missing length counts as 0 and is fine; otherwise toLongLong() decides, and text that
        // is no number or doesn't fit in 64 bits gives 400.
        bool ok = lengthText.isEmpty();
        const qint64 length = lengthText.isEmpty() ? 0 : lengthText.toLongLong(&ok);
        if (!ok || length < 0) {
            send(HttpResponse::text(400, "A bad Content-Length.\n"), false);
            return;
        }
        // Judged by the announced length, before waiting for any of the body.
        if (length > limits().maxBodyBytes) {
            send(HttpResponse::text(413,
                                    "The request's body is longer than " + QByteArray::number(limits().maxBodyBytes)
                                        + " bytes.\n"),
                 false);
            return;
        }
        // HTTP/1.0 connections are closed after each answer, whatever they ask for. The version is
        // read from the peeked request line because HttpRequest doesn't keep it.
        m_keepAlive = request->header("connection").toLower() != "close"
            && !peeked.left(peeked.indexOf("\r\n")).endsWith("HTTP/1.0");
        m_bodyLength = length;
        m_request = std::move(*request);
        m_state = State::Body;
    }

    void readBody()
    {
        // Waits for the whole body, with the request timer still running. A length of 0 passes at
        // once.
        if (m_socket->bytesAvailable() < m_bodyLength)
            return;
        m_request.body = m_socket->read(m_bodyLength);
        m_state = State::Answering;
        // The handler may answer as late as it likes; no timer of this connection runs until
        // send() starts the idle one.
        m_timer.stop();
        // Tells apart requests on a kept connection. If the handler answers request 1 again while
        // request 2 is open, serial 1 no longer equals 2 and the answer is dropped. QPointer
        // covers a connection that is gone by then.
        const quint64 serial = ++m_serial;
        QPointer<Connection> self(this);
        m_server->m_handler(m_request, [self, serial](const HttpResponse &response) {
            if (self && self->m_serial == serial && self->m_state == State::Answering)
                self->send(response, self->m_keepAlive);
        });
        // A body may carry a password (a login's): overwritten once the
        // handler has taken what it needs, however long the answer takes.
        if (self)
            Admin::wipe(m_request.body);
    }

    // Writes the answer, then closes or goes back to Head. Bytes already buffered may bring no
    // further readyRead, so reading on is arranged here; it is queued because send() can run
    // inside the handler, called from readBody(), which has to return first.
    void send(const HttpResponse &response, bool keepAlive)
    {
        if (m_state == State::Closing)
            return;
        m_socket->write(serialize(response, m_request.secure || m_server->isTls(), keepAlive));
        if (!keepAlive) {
            // Set before disconnectFromHost(), which may report the disconnect at once. That call
            // still lets the written answer go out before the socket closes.
            m_state = State::Closing;
            m_timer.stop();
            m_socket->disconnectFromHost();
            return;
        }
        m_state = State::Head;
        m_request = {};
        startIdle();
        // What the client sent behind this request waits in the buffer.
        if (m_socket->bytesAvailable() > 0)
            QMetaObject::invokeMethod(this, &Connection::onReadyRead, Qt::QueuedConnection);
    }

    // Mid-request the client is told with 408; between requests there is nothing to answer, so the
    // connection just closes.
    void onTimeout()
    {
        if (m_inRequest && m_state != State::Answering) {
            send(HttpResponse::text(408, "The request took too long.\n"), false);
            return;
        }
        if (m_state == State::Head) {
            m_state = State::Closing;
            m_socket->disconnectFromHost();
        }
    }

    // Can run twice, since an error and the disconnect both lead here; m_released keeps the count
    // right. Deleting the socket deletes this object too, and later, because the socket may still
    // be emitting the signal.
    void finish()
    {
        if (m_upgraded)
            return;
        m_state = State::Closing;
        m_timer.stop();
        release();
        m_socket->deleteLater();
    }

    // Gives back the place counted in onConnection(), at most once.
    void release()
    {
        if (m_released || m_upgraded)
            return;
        m_released = true;
        m_server->connectionGone(m_group);
    }

    HttpServer *m_server;
    QTcpSocket *m_socket;
    // The key counted under at accept, kept so that the same entry is counted down.
    QByteArray m_group;
    QTimer m_timer;
    State m_state = State::Head;
    bool m_inRequest = false;
    bool m_keepAlive = false;
    bool m_upgraded = false;
    bool m_released = false;
    qint64 m_bodyLength = 0;
    HttpRequest m_request;
    quint64 m_serial = 0;
};

// The WebSocket server never listens itself: upgrade() feeds it sockets accepted by m_server,
// which have TLS handled already, hence NonSecureMode.
HttpServer::HttpServer(Options options, Handler handler, UpgradeCheck upgradeCheck, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_handler(std::move(handler))
    , m_upgradeCheck(std::move(upgradeCheck))
    , m_webSockets(QStringLiteral("vantor-admin-relay"), QWebSocketServer::NonSecureMode)
{
    m_webSockets.setHandshakeTimeout(HandshakeTime);
    m_webSockets.setMaxPendingConnections(m_options.limits.maxConnections);
    connect(&m_webSockets, &QWebSocketServer::newConnection, this, &HttpServer::onWebSocket);
}

// The open sockets are children of m_server, and their connections call connectionGone() as they
// die. Members are destroyed in reverse order, so without the reset m_open would be gone before
// them.
HttpServer::~HttpServer()
{
    // Its sockets report their end to the counts, which must still be there.
    m_server.reset();
}

QList<HttpHeader> HttpServer::commonHeaders(bool secure)
{
    QList<HttpHeader> headers = {
        {"Content-Security-Policy", "default-src 'self'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'"},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
        {"X-Frame-Options", "DENY"},
    };
    // Browsers heed this header only over HTTPS. The age is in seconds: 365 days of 86400.
    if (secure)
        headers.append(HttpHeader{"Strict-Transport-Security", "max-age=31536000"});
    return headers;
}

bool HttpServer::listen(QString *error)
{
    if (m_options.tls) {
        auto server = std::make_unique<QSslServer>();
        server->setSslConfiguration(*m_options.tls);
        // The TLS handshake runs before a Connection exists, so that class's timer can't limit it.
        server->setHandshakeTimeout(int(m_options.limits.requestTime.count()));
        m_server = std::move(server);
        connect(static_cast<QSslServer *>(m_server.get()), &QSslServer::pendingConnectionAvailable, this,
                &HttpServer::onConnection);
    } else {
        m_server = std::make_unique<QTcpServer>();
        connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, this, &HttpServer::onConnection);
    }
    m_server->setMaxPendingConnections(m_options.limits.maxConnections);
    // On failure `error` is written without a test and must not be null.
    if (!m_server->listen(m_options.address, m_options.port)) {
        *error = m_server->errorString();
        return false;
    }
    return true;
}

void HttpServer::setTls(const QSslConfiguration &tls)
{
    // Kept in the options as well, so a call before listen() takes effect there; until then there
    // is no server to update.
    m_options.tls = tls;
    if (auto *server = qobject_cast<QSslServer *>(m_server.get()))
        server->setSslConfiguration(tls);
}

quint16 HttpServer::port() const
{
    // Asks the socket, not the options: with port 0 the system picks one, and this tells which.
    return m_server ? m_server->serverPort() : 0;
}

void HttpServer::onConnection()
{
    // Takes all that are waiting, as several may be queued by the time the slot runs.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        const QByteArray group = Admin::addressGroup(socket->peerAddress());
        // Counted before the caps are tested, hence the '>': with a cap of 32, the 33rd is
        // refused. A refused connection counts too until its socket closes.
        ++m_openAll;
        ++m_open[group];
        auto *connection = new Connection(this, socket, group);
        // Behind a trusted proxy every page comes from the proxy's address:
        // there only the cap in all holds, and the rate goes by the client it names.
        const bool perAddressCapped = !isTrustedProxy(plainAddress(socket->peerAddress()));
        if ((perAddressCapped && m_open.value(group) > m_options.limits.maxConnectionsPerAddress)
            || m_openAll > m_options.limits.maxConnections) {
            HttpResponse tooMany = HttpResponse::text(429, "Too many connections; try again later.\n");
            tooMany.headers.append(HttpHeader{"Retry-After", "1"});
            connection->refuse(tooMany);
        }
    }
}

void HttpServer::connectionGone(const QByteArray &group)
{
    --m_openAll;
    // Groups without connections are removed, so m_open holds only those with some open.
    if (--m_open[group] <= 0)
        m_open.remove(group);
}

// A token bucket per address group. With a burst of 120 and 10 a second, 120 requests pass at
// once, then one for each tenth of a second waited.
int HttpServer::takeRequestToken(const QHostAddress &client)
{
    const Limits &limits = m_options.limits;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Tokens are worked out from the time passed when a bucket is looked at, so no timer is
    // needed; the burst caps what a long pause can gather.
    const auto refill = [&](Bucket &bucket) {
        bucket.tokens =
            std::min(limits.requestBurst, bucket.tokens + double(now - bucket.at) / 1000.0 * limits.requestsPerSecond);
        bucket.at = now;
    };
    // A full bucket equals the one a new client gets, so forgetting it changes nothing. Those
    // still below the burst stay, even if the table remains over the mark.
    if (m_buckets.size() > MaxTrackedAddresses) {
        for (auto it = m_buckets.begin(); it != m_buckets.end();) {
            refill(*it);
            it = it->tokens >= limits.requestBurst ? m_buckets.erase(it) : std::next(it);
        }
    }
    const QByteArray group = Admin::addressGroup(client);
    auto found = m_buckets.find(group);
    if (found == m_buckets.end())
        found = m_buckets.insert(group, {limits.requestBurst, now});
    refill(*found);
    if (found->tokens >= 1.0) {
        found->tokens -= 1.0;
        return 0;
    }
    // Whole seconds, rounded up and at least 1, as 0 means allowed. With 0.4 tokens left and 0.1 a
    // second, (1 - 0.4) / 0.1 gives 6.
    return std::max(1, int(std::ceil((1.0 - found->tokens) / limits.requestsPerSecond)));
}

// X-Forwarded-For and -Proto count only when a trusted proxy sends them:
// the client is the nearest address in the list that is not one of those.
void HttpServer::resolveClient(HttpRequest *request, const QHostAddress &peer, bool tls) const
{
    request->client = plainAddress(peer);
    request->secure = tls;
    const auto trusted = [this](const QHostAddress &address) { return isTrustedProxy(address); };
    if (!trusted(request->client))
        return;
    if (request->header("x-forwarded-proto").trimmed().toLower() == "https")
        request->secure = true;
    // Proxies append to the list, so it is read from the right. For "a, b" from a trusted peer
    // with b trusted as well, the client becomes b, then a. An entry that doesn't parse ends the
    // walk and keeps the last address reached.
    const QList<QByteArray> hops = request->header("x-forwarded-for").split(',');
    for (auto hop = hops.crbegin(); hop != hops.crend(); ++hop) {
        const QHostAddress address(QString::fromLatin1(hop->trimmed()));
        if (address.isNull())
            return;
        request->client = plainAddress(address);
        if (!trusted(request->client))
            return;
    }
}

bool HttpServer::isTrustedProxy(const QHostAddress &address) const
{
    // The tolerant comparison lets a proxy configured in IPv4 match its mapped IPv6 form.
    return std::any_of(
        m_options.trustedProxies.cbegin(), m_options.trustedProxies.cend(),
        [&](const QHostAddress &proxy) { return proxy.isEqual(address, QHostAddress::TolerantConversion); });
}

void HttpServer::upgrade(QTcpSocket *socket, const HttpRequest &request)
{
    // Refused: the socket never reaches QWebSocketServer, so this branch itself counts it down and
    // deletes it.
    if (std::optional<HttpResponse> refusal = m_upgradeCheck(request)) {
        socket->write(serialize(*refusal, request.secure, false));
        socket->disconnectFromHost();
        const QByteArray group = Admin::addressGroup(socket->peerAddress());
        connect(socket, &QTcpSocket::disconnected, this, [this, socket, group] {
            connectionGone(group);
            socket->deleteLater();
        });
        return;
    }
    // QWebSocketServer returns a QWebSocket without our parsed request, so onWebSocket() finds it
    // again by peer address and port. It must be stored before handleConnection().
    m_upgrading.insert(Admin::endpointText(socket->peerAddress(), socket->peerPort()), request);
    // Taken now, because by the time destroyed() is emitted the socket can no longer be asked for
    // its address.
    const QByteArray group = Admin::addressGroup(socket->peerAddress());
    // The count of open connections keeps the socket until it closes, upgraded or not.
    connect(socket, &QObject::destroyed, this, [this, group] { connectionGone(group); });
    // A handshake that never completes leaves the socket with us.
    const QString peer = Admin::endpointText(socket->peerAddress(), socket->peerPort());
    // An entry still present means onWebSocket() has not taken it. Once it has, remove() returns 0
    // and the socket is left alone.
    connect(socket, &QTcpSocket::disconnected, this, [this, socket, peer] {
        if (m_upgrading.remove(peer) > 0)
            socket->deleteLater();
    });
    m_webSockets.handleConnection(socket);
}

void HttpServer::onWebSocket()
{
    while (QWebSocket *socket = m_webSockets.nextPendingConnection()) {
        const QString peer = Admin::endpointText(socket->peerAddress(), socket->peerPort());
        const std::optional<HttpRequest> request =
            m_upgrading.contains(peer) ? std::optional<HttpRequest>(m_upgrading.take(peer)) : std::nullopt;
        // Moves the socket from the WebSocket server to this object; the next line deletes it when
        // it disconnects.
        socket->setParent(this);
        connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        if (!request) {
            socket->abort();
            continue;
        }
        // Both limits are set before the signal, so no receiver gets a socket without them.
        socket->setMaxAllowedIncomingMessageSize(quint64(m_options.limits.maxMessageBytes));
        socket->setMaxAllowedIncomingFrameSize(quint64(m_options.limits.maxMessageBytes));
        emit webSocketOpened(socket, *request);
    }
}

}  // namespace Web
