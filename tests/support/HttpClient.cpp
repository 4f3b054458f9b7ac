// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/HttpClient.h"

#include <QTest>

#include <optional>

namespace TestSupport {

namespace {

// The body of a chunked answer once its last chunk is there; nothing before.
std::optional<QByteArray> unchunked(const QByteArray &bytes)
{
    // Worked through "5 CR LF hello CR LF 0 CR LF CR LF": the first size line ends at 1, so the
    // chunk needs 1 + 2 + 5 + 2 = 10 bytes and the next size line starts at 10; there the 0 ends
    // the body.
    QByteArray body;
    qsizetype at = 0;
    for (;;) {
        const qsizetype end = bytes.indexOf("\r\n", at);
        if (end < 0)
            return std::nullopt;
        bool ok = false;
        // The size is hexadecimal and may carry an extension after a semicolon, which is dropped:
        // "1A;x" gives 26.
        const qsizetype size = bytes.mid(at, end - at).split(';').value(0).trimmed().toLongLong(&ok, 16);
        if (!ok)
            return std::nullopt;
        // The search starts at the size line's own CR LF, so an empty trailer, where that CR LF is
        // directly followed by another, is found too.
        if (size == 0)  // then the trailer, which ends with an empty line
            return bytes.indexOf("\r\n\r\n", end) >= 0 ? std::optional(body) : std::nullopt;
        if (bytes.size() < end + 2 + size + 2)
            return std::nullopt;
        body += bytes.mid(end + 2, size);
        at = end + 2 + size + 2;
    }
}

// One answer from the bytes received so far, or nothing while incomplete.
std::optional<HttpReply> parse(const QByteArray &bytes, bool ended)
{
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    if (end < 0)
        return std::nullopt;
    // Splitting at LF leaves a CR on each line; the trimming in the loop takes it off the header
    // lines.
    const QList<QByteArray> lines = bytes.left(end).split('\n');
    HttpReply reply;
    reply.status = lines.value(0).split(' ').value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        reply.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }
    const QByteArray rest = bytes.mid(end + 4);
    if (reply.header("Transfer-Encoding").toLower() == "chunked") {
        const std::optional<QByteArray> body = unchunked(rest);
        if (!body)
            return std::nullopt;
        reply.body = *body;
        return reply;
    }
    const QByteArray length = reply.header("Content-Length");
    if (length.isEmpty()) {
        // Until the end: only a 1xx, 204 or 304 has no body at all.
        if (!ended && reply.status != 204 && reply.status != 304)
            return std::nullopt;
        reply.body = rest;
        return reply;
    }
    // A body longer than the announced length is cut to it; a shorter one keeps exchange()
    // waiting.
    if (rest.size() < length.toLongLong())
        return std::nullopt;
    reply.body = rest.left(length.toLongLong());
    return reply;
}

}  // namespace

QByteArray HttpReply::header(const QByteArray &name) const
{
    // A missing header and one with an empty value both come back empty, so parse() treats them
    // alike.
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

HttpClient::HttpClient(const Options &options)
{
    // The source address has to be bound before connecting; port 0 leaves the port to the system.
    if (!options.from.isNull())
        m_socket.bind(options.from, 0);
    if (options.tls) {
        m_socket.setPeerVerifyMode(QSslSocket::VerifyNone);
        m_socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), options.port);
    } else
        m_socket.connectToHost(QHostAddress::LocalHost, options.port);
    (void)QTest::qWaitFor(
        [&] {
            // A refused connection or failed handshake also ends the wait, instead of using up
            // Patience. The result is dropped here; callers ask isConnected().
            return (options.tls ? m_socket.isEncrypted() : m_socket.state() == QAbstractSocket::ConnectedState)
                || m_socket.state() == QAbstractSocket::UnconnectedState;
        },
        Patience);
}

bool HttpClient::isConnected() const
{
    return m_socket.state() == QAbstractSocket::ConnectedState;
}

HttpReply HttpClient::exchange(const QByteArray &raw)
{
    m_socket.write(raw);
    QByteArray received;
    std::optional<HttpReply> reply;
    (void)QTest::qWaitFor(
        [&] {
            // Bytes pile up across passes and parse() starts over from the first one each time, so
            // it needs no state of its own.
            received += m_socket.readAll();
            // The end of the connection completes a body without a length, and stops the wait when
            // the answer can no longer become whole; the caller then gets status 0.
            const bool ended = m_socket.state() == QAbstractSocket::UnconnectedState;
            reply = parse(received, ended);
            return reply.has_value() || ended;
        },
        Patience);
    return reply.value_or(HttpReply{});
}

QByteArray httpRequest(const QByteArray &method, const QByteArray &path, const QByteArray &host,
                       const QList<std::pair<QByteArray, QByteArray>> &headers, const QByteArray &body)
{
    QByteArray raw = method + ' ' + path + " HTTP/1.1\r\nHost: " + host + "\r\n";
    for (const auto &[name, value] : headers)
        raw += name + ": " + value + "\r\n";
    // A POST without a body still announces "Content-Length: 0", so that the server does not have
    // to guess whether one follows.
    if (!body.isEmpty() || method == "POST")
        raw += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    return raw + "\r\n" + body;
}

}  // namespace TestSupport
