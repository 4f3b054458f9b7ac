#include "DemoServer.h"

#include "admin/ProtocolLines.h"
#include "text/Cp1252.h"

#include <QTcpSocket>

namespace {

const QByteArray BusyLine = "Another admin is connected. Try again later.";

QString endpointText(const QHostAddress &address, quint16 port)
{
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? '[' + address.toString() + ']'
                             : address.toString();
    return host + ':' + QString::number(port);
}

QString peerText(const QTcpSocket &socket)
{
    return endpointText(socket.peerAddress(), socket.peerPort());
}

// A line as the log shows it: quoted, Windows-1252 decoded, and control bytes
// written as \xHH so that one event stays on one log line.
QString quoted(const QByteArray &line)
{
    QString text = Cp1252::toText(line);
    QString shown;
    shown.reserve(text.size() + 2);
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else if (c == '\\' || c == '"')
            shown += QString('\\') + c;
        else
            shown += c;
    }
    return '"' + shown + '"';
}

void closeWhenWritten(QTcpSocket *socket, std::chrono::milliseconds grace)
{
    QTimer::singleShot(grace, socket, [socket] { socket->abort(); });
    socket->disconnectFromHost();
}

} // namespace

DemoServer::DemoServer(const Options &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_match(options.seed)
{
    connect(&m_server, &QTcpServer::newConnection, this, &DemoServer::onNewConnection);

    m_tick.setInterval(options.tick);
    connect(&m_tick, &QTimer::timeout, this, &DemoServer::onTick);

    m_loginTimer.setSingleShot(true);
    m_loginTimer.setInterval(LoginTimeout);
    connect(&m_loginTimer, &QTimer::timeout, this, [this] {
        log(QStringLiteral("no password from %1 within %2 s; closing").arg(m_peer).arg(LoginTimeout.count()));
        closeSession();
    });
}

bool DemoServer::listen()
{
    if (!m_server.listen(m_options.address, m_options.port))
        return false;
    log("listening on " + endpointText(m_server.serverAddress(), m_server.serverPort()));
    if (m_options.tick.count() > 0)
        m_tick.start();
    else
        log(QStringLiteral("the match stands still (tick 0)"));
    return true;
}

void DemoServer::onNewConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        if (m_session) {
            log("refused " + peerText(*socket) + ": another admin is connected");
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            socket->write(BusyLine + "\r\n");
            closeWhenWritten(socket, CloseGrace);
            continue;
        }

        m_session = socket;
        m_peer = peerText(*socket);
        m_input.clear();
        m_state = State::AwaitingPassword;
        connect(socket, &QTcpSocket::readyRead, this, &DemoServer::onReadyRead);
        connect(socket, &QTcpSocket::disconnected, this, &DemoServer::onSessionClosed);
        m_loginTimer.start();
        log("admin connected from " + m_peer);
    }
}

void DemoServer::onReadyRead()
{
    // Read in bounded pieces and frame as we go, so that a peer that never
    // sends an LF is caught at the line length limit rather than filling memory.
    while (m_session && m_session->bytesAvailable() > 0) {
        const QByteArray chunk = m_session->read(ReadChunk);
        if (m_state == State::Closing)
            continue;
        m_input.append(chunk);
        takeLines();
    }
}

// The same framing and length limit as the console's.
void DemoServer::takeLines()
{
    QByteArray line;
    while (m_state != State::Closing) {
        switch (m_input.takeLine(&line)) {
        case LineBuffer::Take::None:
            return;
        case LineBuffer::Take::TooLong:
            cutOff(QStringLiteral("a line longer than %1 bytes").arg(LineBuffer::MaxLineLength));
            return;
        case LineBuffer::Take::Line:
            handleLine(line);
            break;
        }
    }
}

void DemoServer::handleLine(const QByteArray &line)
{
    log("received: " + quoted(line));

    if (m_state == State::LoggedIn) {
        handleCommand(line);
        return;
    }

    m_loginTimer.stop();
    if (line == m_options.password) {
        m_state = State::LoggedIn;
        log(QStringLiteral("login accepted"));
        sendLine("Welcome, admin. Now playing " + m_match.mapName() + ", "
                 + QByteArray::number(m_match.players().size()) + " players on the server.");
    } else {
        log(QStringLiteral("login rejected: wrong password"));
        sendLine(ProtocolLines::Rejection);
        closeSession();
    }
}

void DemoServer::handleCommand(const QByteArray &line)
{
    if (line == ProtocolLines::Refresh)
        sendBlock();
    else if (line == ProtocolLines::Shutdown)
        shutDown();
    else if (line == ProtocolLines::Farewell)
        log(QStringLiteral("the admin is leaving"));
    else if (line.startsWith(ProtocolLines::KickPrefix))
        sendLine(m_match.kick(line.mid(ProtocolLines::KickPrefix.size())));
    else if (line.startsWith(ProtocolLines::BanPrefix))
        sendLine(m_match.ban(line.mid(ProtocolLines::BanPrefix.size())));
    else if (line.startsWith(ProtocolLines::AdminPrefix))
        sendLine(m_match.makeAdmin(line.mid(ProtocolLines::AdminPrefix.size())));
    else
        sendLine("Unknown command: " + line);
}

void DemoServer::sendLine(const QByteArray &line)
{
    if (!m_session)
        return;
    m_session->write(line + "\r\n");
    log("sent: " + quoted(line));
    if (m_session->bytesToWrite() > MaxPendingOutput)
        cutOff(QStringLiteral("the admin is not reading"));
}

void DemoServer::sendBlock()
{
    const TRefreshBlock block = encodeRefreshBlock(m_match.blockContent());
    // The line and its block go out in one write; the block has no terminator.
    m_session->write(ProtocolLines::Refresh + "\r\n" + toBytes(block));
    log(QStringLiteral("sent: \"REFRESH\" and a %1-byte status block (%2 players, map %3)")
            .arg(block.size())
            .arg(m_match.players().size())
            .arg(Cp1252::toText(m_match.mapName())));
    if (m_session->bytesToWrite() > MaxPendingOutput)
        cutOff(QStringLiteral("the admin is not reading"));
}

void DemoServer::shutDown()
{
    log(QStringLiteral("shutting down"));
    m_shuttingDown = true;
    m_tick.stop();
    m_server.close();
    sendLine("The server is shutting down. Goodbye.");
    closeSession();
}

void DemoServer::closeSession()
{
    if (!m_session)
        return;
    m_state = State::Closing;
    m_loginTimer.stop();
    closeWhenWritten(m_session, CloseGrace);
}

void DemoServer::cutOff(const QString &reason)
{
    log("cutting off " + m_peer + ": " + reason);
    m_input.clear();
    if (!m_session)
        return;
    m_state = State::Closing;
    m_loginTimer.stop();
    m_session->abort();
}

void DemoServer::onSessionClosed()
{
    log("admin connection from " + m_peer + " closed");
    m_loginTimer.stop();
    m_input.clear();
    if (m_session)
        m_session->deleteLater();
    m_session = nullptr;
    m_peer.clear();
    m_state = State::AwaitingPassword;
    if (m_shuttingDown)
        emit finished();
}

void DemoServer::onTick()
{
    const QList<QByteArray> lines = m_match.advance();
    if (m_state != State::LoggedIn)
        return;
    for (const QByteArray &line : lines)
        sendLine(line);
}

void DemoServer::log(const QString &line)
{
    emit logged(line);
}
