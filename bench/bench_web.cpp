// SPDX-License-Identifier: GPL-3.0-or-later
// The relay's web console as a process, in front of a game server of the
// benchmark's own that says 200 lines a second:
// - 100 open pages (each logged in with POST /api/login, then a WebSocket
//   on /ws with the page's Origin and cookie and the hello with its csrf
//   token): when each line reaches each page's socket, p50 / p99 / longest,
//   against when the same line reaches a plain line-protocol admin of the
//   same relay in the same run; the relay's resident memory before the
//   pages open, with them open, and after a while of lines; the CPU the
//   relay and the pages' reader spend;
// - a new visitor's first load on loopback: every file the page loads, the
//   page's own requests (session, login), the WebSocket's upgrade, up to the
//   welcome and the first lines message, with what crosses the wire; with
//   the relay's ring of lines empty, and full after the server has talked.
//
// The clients speak HTTP/1.1 and WebSocket (RFC 6455) themselves on plain
// sockets in a thread of their own, so that a line's arrival is noted when
// epoll says the socket has it, not when an event loop gets round to that
// socket. Each page comes from a loopback address of its own (127.0.1.N):
// the relay caps the connections and requests from one address. The game
// server, the relay's log and the clock run on the main thread's event loop.

#include "Percentiles.h"
#include "demo-server/RefreshBlockEncoder.h"
#include "support/EventLoopWait.h"
#include "support/RelayProcess.h"
#include "web/LineRing.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <functional>
#include <limits>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

using TestSupport::RelayProcess;
using TestSupport::spinFor;
using TestSupport::spinUntil;

namespace {

using Bench::Percentiles;
using Bench::percentiles;

constexpr int Pages = 100;
constexpr int LinesPerSecond = 200;
constexpr int SendTickMs = 5;
constexpr int WarmUpMs = 2000;  // lines of the first seconds are not timed
constexpr int MeasureMs = 60000;
constexpr int DrainMs = 2000;
constexpr int NewcomerAtMs = 55000;  // the ring of lines is full by then
constexpr int SocketTimeoutMs = 20000;
constexpr int StartTimeoutMs = 30000;
constexpr int EpollWaitMs = 20;
constexpr int EpollEvents = 128;
constexpr int ReadChunk = 64 * 1024;
constexpr int Visits = 10;
constexpr int FillChunk = 500;
constexpr int FillTimeoutMs = 60000;
constexpr int StatusPollSeconds = 5;
const QByteArray ServerPassword = "bench-server";
const QString User = QStringLiteral("bench");
const QString UserPassword = QStringLiteral("bench-pass-1");
// A line about as long as a game's kill line; its number makes it unique.
const QByteArray LineText = ": Player 17 killed Player 4 with a rifle.";

qint64 nowNs()
{
    timespec at{};
    clock_gettime(CLOCK_MONOTONIC, &at);
    return qint64(at.tv_sec) * 1'000'000'000 + at.tv_nsec;
}

double msOf(qint64 ns)
{
    return double(ns) / 1e6;
}

// ---- the game server

// Lets its one admin (the relay) in on the password, answers REFRESH with
// a block of eight players, and while sending says "seq N: ..." at a steady
// pace, noting when each line was written to the socket.
class GameServer final : public QObject
{
public:
    GameServer()
    {
        Demo::BlockContent content;
        content.map = "Bench";
        for (int i = 0; i < 8; ++i) {
            content.players[size_t(i)] = {.name = "Bench Player " + QByteArray::number(i + 1),
                                          .team = quint8(1 + i % 2),
                                          .score = quint16(i),
                                          .ping = 40,
                                          .number = quint8(i + 1),
                                          .ip = {10, 0, 0, quint8(i + 1)}};
        }
        m_block = Demo::toBytes(Demo::encodeRefreshBlock(content));
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                if (m_client)
                    m_client->deleteLater();
                m_client = socket;
                m_loggedIn = false;
                m_buffer.clear();
                socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
            }
        });
        m_tick.setTimerType(Qt::PreciseTimer);
        m_tick.setInterval(SendTickMs);
        connect(&m_tick, &QTimer::timeout, this, &GameServer::tick);
    }

    quint16 port() const { return m_server.serverPort(); }
    bool loggedIn() const { return m_loggedIn; }

    void startSending()
    {
        m_startNs = nowNs();
        m_tick.start();
    }
    void stopSending() { m_tick.stop(); }
    const std::vector<qint64> &sentAt() const { return m_sentAt; }

    // Lines with another prefix, all at once, untimed.
    void sendUntimed(const QByteArray &prefix, int count)
    {
        QByteArray bytes;
        for (int i = 0; i < count; ++i) {
            bytes += prefix + QByteArray::number(i) + LineText + "\r\n";
            if ((i + 1) % FillChunk == 0 || i + 1 == count) {
                m_client->write(bytes);
                bytes.clear();
            }
        }
    }

private:
    void tick()
    {
        if (!m_loggedIn)
            return;
        const qint64 due = (nowNs() - m_startNs) * LinesPerSecond / 1'000'000'000;
        QByteArray bytes;
        for (qint64 seq = qint64(m_sentAt.size()); seq < due; ++seq)
            bytes += "seq " + QByteArray::number(seq) + LineText + "\r\n";
        if (bytes.isEmpty())
            return;
        // Stamped as the write goes to the kernel: flush() writes at once.
        m_sentAt.resize(size_t(due), nowNs());
        m_client->write(bytes);
        m_client->flush();
    }

    void read(QTcpSocket *socket)
    {
        m_buffer += socket->readAll();
        qsizetype lf;
        while ((lf = m_buffer.indexOf('\n')) >= 0) {
            const QByteArray line = m_buffer.left(lf).trimmed();
            m_buffer.remove(0, lf + 1);
            if (!m_loggedIn) {
                if (line != ServerPassword) {
                    socket->disconnectFromHost();
                    return;
                }
                m_loggedIn = true;
                socket->write("Welcome, admin.\r\n");
            } else if (line == "REFRESH") {
                socket->write("REFRESH\r\n" + m_block);
            }
        }
    }

    QTcpServer m_server;
    QTcpSocket *m_client = nullptr;
    QByteArray m_buffer;
    QByteArray m_block;
    bool m_loggedIn = false;
    QTimer m_tick;
    qint64 m_startNs = 0;
    std::vector<qint64> m_sentAt;
};

// ---- the relay

quint16 freePort()
{
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost, 0) ? server.serverPort() : 0;
}

struct RelayRun
{
    GameServer server;
    RelayProcess process{QStringLiteral(VANTOR_RELAY)};
    quint16 webPort = 0;

    bool start()
    {
        webPort = freePort();
        if (!process.unavailable().isEmpty()
            || !process.configure(server.port(), ServerPassword, StatusPollSeconds,
                                  QStringLiteral("[web]\nlisten = \"127.0.0.1:%1\"\n").arg(webPort))
            || !process.addUser(User, QStringLiteral("viewer"), UserPassword)) {
            std::fprintf(stderr, "the relay cannot be set up: %s\n", qPrintable(process.unavailable()));
            return false;
        }
        if (!process.start() || !process.waitForLog(QRegularExpression(QStringLiteral("^web console on ")))
            || !spinUntil([&] { return server.loggedIn(); }, StartTimeoutMs, 10)
            || !process.waitForLog(QRegularExpression(QStringLiteral("logged in to the game server")))) {
            std::fprintf(stderr, "%s\n", qPrintable(process.log().join(u'\n')));
            return false;
        }
        return true;
    }

    qint64 pid() { return process.process().processId(); }
};

double rssMiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

// The CPU time (ns, the scheduler's own accounting) of one thread, and of
// all threads of a process.
qint64 threadCpuNs(qint64 pid, qint64 tid)
{
    QFile stat(QStringLiteral("/proc/%1/task/%2/schedstat").arg(pid).arg(tid));
    return stat.open(QIODevice::ReadOnly) ? stat.readAll().split(' ').value(0).toLongLong() : 0;
}

// By thread: a thread that ends in between (the relay's login checks) takes
// its time with it, which a plain sum before and after would subtract.
QHash<qint64, qint64> processCpuNs(qint64 pid)
{
    QHash<qint64, qint64> threads;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        threads.insert(task.toLongLong(), threadCpuNs(pid, task.toLongLong()));
    return threads;
}

qint64 cpuNsSince(const QHash<qint64, qint64> &before, const QHash<qint64, qint64> &after)
{
    qint64 spent = 0;
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        spent += it.value() - before.value(it.key(), 0);
    return spent;
}

double loadAverage()
{
    QFile load(QStringLiteral("/proc/loadavg"));
    return load.open(QIODevice::ReadOnly) ? load.readAll().split(' ').value(0).toDouble() : -1;
}

// Runs work on a thread of its own while this thread's event loop (the game
// server, the relay's log) keeps going.
void offLoop(const std::function<void()> &work)
{
    std::atomic<bool> done{false};
    std::thread thread([&] {
        work();
        done = true;
    });
    spinUntil([&] { return done.load(); }, std::numeric_limits<int>::max(), 1);
    thread.join();
}

// ---- clients on plain sockets

// A TCP connection to 127.0.0.1 from a loopback address of its own;
// blocking (reads time out) until made non-blocking for epoll.
class Wire final
{
    Q_DISABLE_COPY_MOVE(Wire)

public:
    Wire() = default;
    ~Wire()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    bool open(const QByteArray &source, quint16 port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0)
            return false;
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const timeval timeout{SocketTimeoutMs / 1000, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, source.constData(), &from.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::bind(m_fd, reinterpret_cast<const sockaddr *>(&from), sizeof from) == 0
            && ::connect(m_fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) == 0;
    }

    bool write(const QByteArray &bytes)
    {
        qsizetype at = 0;
        while (at < bytes.size()) {
            const ssize_t n = ::send(m_fd, bytes.constData() + at, size_t(bytes.size() - at), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            at += n;
        }
        m_sent += bytes.size();
        return true;
    }

    // Blocking: at least one more byte into the buffer, or false. Without
    // wait: whatever is there now; false once the peer has closed.
    bool readMore(bool wait = true)
    {
        char chunk[ReadChunk];
        for (;;) {
            const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, wait ? 0 : MSG_DONTWAIT);
            if (n > 0) {
                m_buffer.append(chunk, n);
                m_received += n;
                if (wait)
                    return true;
                continue;
            }
            if (n < 0 && !wait && (errno == EAGAIN || errno == EWOULDBLOCK))
                return true;
            return false;
        }
    }

    int fd() const { return m_fd; }
    QByteArray &buffer() { return m_buffer; }
    qint64 received() const { return m_received; }
    qint64 sent() const { return m_sent; }

private:
    int m_fd = -1;
    QByteArray m_buffer;
    qint64 m_received = 0;
    qint64 m_sent = 0;
};

struct Reply
{
    int status = 0;
    QByteArray head;
    QByteArray body;

    QByteArray header(const QByteArray &name) const
    {
        for (const QByteArray &line : head.split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
                return line.mid(colon + 1).trimmed();
        }
        return {};
    }
};

// One request on a kept-alive connection, and its whole answer.
std::optional<Reply> exchange(Wire &wire, quint16 port, const QByteArray &method, const QByteArray &path,
                              const QByteArray &extraHeaders = {}, const QByteArray &body = {})
{
    QByteArray request = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n"
        + "User-Agent: bench_web\r\nAccept: */*\r\n" + extraHeaders;
    if (method == "POST")
        request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    request += "\r\n" + body;
    if (!wire.write(request))
        return std::nullopt;
    qsizetype end;
    while ((end = wire.buffer().indexOf("\r\n\r\n")) < 0) {
        if (!wire.readMore())
            return std::nullopt;
    }
    Reply reply;
    reply.head = wire.buffer().left(end + 2);
    reply.status = reply.head.mid(9, 3).toInt();
    const qsizetype length = reply.header("content-length").toLongLong();
    while (wire.buffer().size() < end + 4 + length) {
        if (!wire.readMore())
            return std::nullopt;
    }
    reply.body = wire.buffer().mid(end + 4, length);
    wire.buffer().remove(0, end + 4 + length);
    return reply;
}

QByteArray originHeader(quint16 port)
{
    return "Origin: http://127.0.0.1:" + QByteArray::number(port) + "\r\n";
}

struct Login
{
    QByteArray cookie;  // name=value
    QByteArray csrf;
};

std::optional<Login> logIn(Wire &wire, quint16 port)
{
    const QByteArray body =
        QJsonDocument(QJsonObject{{QStringLiteral("name"), User}, {QStringLiteral("password"), UserPassword}})
            .toJson(QJsonDocument::Compact);
    const auto reply =
        exchange(wire, port, "POST", "/api/login", originHeader(port) + "Content-Type: application/json\r\n", body);
    if (!reply || reply->status != 200) {
        std::fprintf(stderr, "login: %d %s\n", reply ? reply->status : 0, reply ? reply->body.constData() : "");
        return std::nullopt;
    }
    Login login;
    login.cookie = reply->header("set-cookie").split(';').first();
    login.csrf = QJsonDocument::fromJson(reply->body).object().value(QLatin1String("csrf")).toString().toLatin1();
    return login;
}

// A client's text frame: masked, as RFC 6455 wants from a client.
QByteArray clientFrame(const QByteArray &payload)
{
    QByteArray frame;
    frame.append(char(0x81));
    const qsizetype n = payload.size();
    if (n < 126) {
        frame.append(char(0x80 | n));
    } else {
        frame.append(char(0x80 | 126));
        frame.append(char(n >> 8));
        frame.append(char(n & 0xff));
    }
    const quint32 mask = QRandomGenerator::global()->generate();
    char key[4];
    for (int i = 0; i < 4; ++i)
        key[i] = char(mask >> (8 * i));
    frame.append(key, 4);
    for (qsizetype i = 0; i < n; ++i)
        frame.append(char(payload[i] ^ key[i % 4]));
    return frame;
}

// The relay's frames (never masked) as whole messages; false when the
// socket was closed or a frame is not one the relay sends.
class FrameReader final
{
public:
    bool take(QByteArray &buffer, const std::function<void(const QByteArray &)> &onMessage)
    {
        qsizetype at = 0;
        for (;;) {
            const qsizetype left = buffer.size() - at;
            if (left < 2)
                break;
            const auto *bytes = reinterpret_cast<const uchar *>(buffer.constData() + at);
            const bool fin = bytes[0] & 0x80;
            const int opcode = bytes[0] & 0x0f;
            if (bytes[1] & 0x80)
                return false;
            qint64 length = bytes[1] & 0x7f;
            qsizetype headBytes = 2;
            if (length == 126) {
                if (left < 4)
                    break;
                length = (qint64(bytes[2]) << 8) | bytes[3];
                headBytes = 4;
            } else if (length == 127) {
                if (left < 10)
                    break;
                length = 0;
                for (int i = 0; i < 8; ++i)
                    length = (length << 8) | bytes[2 + i];
                headBytes = 10;
            }
            if (left < headBytes + length)
                break;
            const QByteArrayView payload(buffer.constData() + at + headBytes, length);
            at += headBytes + length;
            if (opcode == 0x8)
                return false;
            if (opcode == 0x1 || opcode == 0x0) {
                m_message += payload;
                if (fin) {
                    ++m_messages;
                    onMessage(m_message);
                    m_message.clear();
                }
            }
        }
        buffer.remove(0, at);
        return true;
    }

    qint64 messages() const { return m_messages; }

private:
    QByteArray m_message;
    qint64 m_messages = 0;
};

// The page's WebSocket: upgraded with the page's Origin and the session's
// cookie, then the hello with the csrf token. Reads until the welcome and
// the first lines message have come: its size, and when its last byte was
// read (before this client parses it: the page's own parsing and drawing
// are the browser's), in *first.
struct FirstLines
{
    qint64 bytes = 0;
    qint64 at = 0;
};

bool openSocket(Wire &wire, FrameReader &frames, quint16 port, const Login &login, FirstLines *first = nullptr)
{
    QByteArray key(16, Qt::Uninitialized);
    for (char &byte : key)
        byte = char(QRandomGenerator::global()->bounded(256));
    const QByteArray upgrade = "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
        + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: "
        + key.toBase64() + "\r\n" + originHeader(port) + "Cookie: " + login.cookie + "\r\n\r\n";
    if (!wire.write(upgrade))
        return false;
    qsizetype end;
    while ((end = wire.buffer().indexOf("\r\n\r\n")) < 0) {
        if (!wire.readMore())
            return false;
    }
    if (!wire.buffer().startsWith("HTTP/1.1 101")) {
        std::fprintf(stderr, "upgrade: %s\n", wire.buffer().left(end).constData());
        return false;
    }
    wire.buffer().remove(0, end + 4);
    const QJsonObject hello{{QStringLiteral("type"), QStringLiteral("hello")},
                            {QStringLiteral("after"), 0},
                            {QStringLiteral("epoch"), QString()},
                            {QStringLiteral("csrf"), QString::fromLatin1(login.csrf)}};
    if (!wire.write(clientFrame(QJsonDocument(hello).toJson(QJsonDocument::Compact))))
        return false;
    bool welcome = false;
    bool lines = false;
    while (!lines) {
        if (!wire.readMore())
            return false;
        const bool open = frames.take(wire.buffer(), [&](const QByteArray &message) {
            const qint64 at = nowNs();
            const QString type = QJsonDocument::fromJson(message).object().value(QLatin1String("type")).toString();
            welcome = welcome || type == QLatin1String("welcome");
            if (welcome && type == QLatin1String("lines") && !lines) {
                lines = true;
                if (first)
                    *first = {message.size(), at};
            }
        });
        if (!open)
            return false;
    }
    return true;
}

// Each "seq N" in bytes, handed to the note with N.
void eachSeq(QByteArrayView bytes, QByteArrayView marker, const std::function<void(qint64)> &note)
{
    qsizetype at = 0;
    while ((at = bytes.indexOf(marker, at)) >= 0) {
        at += marker.size();
        qint64 seq = 0;
        qsizetype digits = 0;
        while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9') {
            seq = seq * 10 + (bytes[at] - '0');
            ++at;
            ++digits;
        }
        if (digits > 0)
            note(seq);
    }
}

QByteArray pageSource(int index)
{
    return "127.0.1." + QByteArray::number(index + 1);
}

// A line-protocol admin: logs in with "name:password" and reads lines.
bool lineAdminIn(Wire &wire, quint16 port)
{
    if (!wire.open("127.0.0.1", port) || !wire.write((User + u':' + UserPassword).toUtf8() + "\r\n"))
        return false;
    while (!wire.buffer().contains('\n')) {
        if (!wire.readMore())
            return false;
    }
    if (wire.buffer().startsWith("Invalid")) {
        std::fprintf(stderr, "line admin: %s\n", wire.buffer().constData());
        return false;
    }
    return true;
}

// ---- a new visitor's first load

struct Visit
{
    double pageMs = 0;    // the login form shown: the page's files and its session request
    double loginMs = 0;   // POST /api/login (Argon2id on the relay's side)
    double socketMs = 0;  // upgrade, hello, welcome and the first lines
    double totalMs = 0;
    qint64 received = 0;
    qint64 sent = 0;
    qint64 linesBytes = 0;
    int files = 0;
};

// What a browser asks for, in its order: the page, the files it names,
// then what its script asks (the session: none yet), and the site's icon.
std::optional<Visit> visit(quint16 port, const QByteArray &source)
{
    Visit visit;
    const qint64 started = nowNs();
    Wire http;
    if (!http.open(source, port))
        return std::nullopt;
    const auto page = exchange(http, port, "GET", "/");
    if (!page || page->status != 200)
        return std::nullopt;
    static const QRegularExpression named(QStringLiteral("(?:href|src)=\"([^\"#:]+)\""));
    QList<QByteArray> files;
    for (auto it = named.globalMatch(QString::fromUtf8(page->body)); it.hasNext();)
        files.append('/' + it.next().captured(1).toUtf8());
    for (const QByteArray &file : std::as_const(files)) {
        const auto reply = exchange(http, port, "GET", file);
        if (!reply || reply->status != 200) {
            std::fprintf(stderr, "GET %s: %d\n", file.constData(), reply ? reply->status : 0);
            return std::nullopt;
        }
    }
    visit.files = int(files.size()) + 1;
    const auto session = exchange(http, port, "GET", "/api/session");
    const auto icon = exchange(http, port, "GET", "/favicon.ico");
    if (!session || session->status != 401 || !icon)
        return std::nullopt;
    const qint64 formShown = nowNs();
    const std::optional<Login> login = logIn(http, port);
    if (!login)
        return std::nullopt;
    const qint64 loggedIn = nowNs();
    Wire socket;
    FrameReader frames;
    FirstLines lines;
    if (!socket.open(source, port) || !openSocket(socket, frames, port, *login, &lines))
        return std::nullopt;
    const qint64 usable = lines.at;
    visit.linesBytes = lines.bytes;
    visit.pageMs = msOf(formShown - started);
    visit.loginMs = msOf(loggedIn - formShown);
    visit.socketMs = msOf(usable - loggedIn);
    visit.totalMs = msOf(usable - started);
    visit.received = http.received() + socket.received();
    visit.sent = http.sent() + socket.sent();
    return visit;
}

// ---- 100 pages and a line-protocol admin, live

struct Client
{
    Wire wire;
    FrameReader frames;  // pages only
    std::vector<qint64> arrivedAt;
};

// The clients' thread: the admin in, then (when told) the pages, then
// epoll over them all until told to stop.
class Clients final
{
    Q_DISABLE_COPY_MOVE(Clients)

public:
    Clients(quint16 linePort, quint16 webPort, int pages, qsizetype lines)
        : m_linePort(linePort)
        , m_webPort(webPort)
        , m_pageCount(pages)
        , m_lines(lines)
    {
    }

    void run()
    {
        m_tid = gettid();
        m_admin.arrivedAt.assign(size_t(m_lines), -1);
        if (!lineAdminIn(m_admin.wire, m_linePort)) {
            m_failed = true;
            return;
        }
        m_admin.wire.buffer().clear();
        m_adminIn = true;
        while (!m_openPages && !m_stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        for (int i = 0; i < m_pageCount && !m_stop; ++i) {
            auto page = std::make_unique<Client>();
            page->arrivedAt.assign(size_t(m_lines), -1);
            Wire http;
            const qint64 started = nowNs();
            const std::optional<Login> login =
                http.open(pageSource(i), m_webPort) ? logIn(http, m_webPort) : std::nullopt;
            m_loginMs.push_back(msOf(nowNs() - started));
            if (!login || !page->wire.open(pageSource(i), m_webPort)
                || !openSocket(page->wire, page->frames, m_webPort, *login)) {
                std::fprintf(stderr, "page %d did not open\n", i);
                m_failed = true;
                return;
            }
            m_pages.push_back(std::move(page));
            // What the open pages were sent meanwhile (who is on) is taken now.
            for (auto &open : m_pages)
                take(*open, true, 0);
        }
        m_pagesOpen = true;
        poll();
    }

    bool adminIn() const { return m_adminIn; }
    bool pagesOpen() const { return m_pagesOpen; }
    bool failed() const { return m_failed; }
    void openPages() { m_openPages = true; }
    void stop() { m_stop = true; }
    qint64 tid() const { return m_tid; }
    // Messages counted from here on are the lines'.
    void markMessages() { m_countFrom = true; }

    // After the thread has ended:
    const Client &admin() const { return m_admin; }
    const std::vector<std::unique_ptr<Client>> &pages() const { return m_pages; }
    const std::vector<double> &loginMs() const { return m_loginMs; }
    qint64 lineMessages() const { return m_lineMessages; }
    qint64 lineBytes() const { return m_lineBytes; }

private:
    void poll()
    {
        const int epoll = epoll_create1(EPOLL_CLOEXEC);
        const auto watch = [&](Client &client, quint32 index) {
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.u32 = index;
            epoll_ctl(epoll, EPOLL_CTL_ADD, client.wire.fd(), &event);
        };
        for (size_t i = 0; i < m_pages.size(); ++i)
            watch(*m_pages[i], quint32(i));
        watch(m_admin, quint32(m_pages.size()));
        epoll_event events[EpollEvents];
        while (!m_stop) {
            const int ready = epoll_wait(epoll, events, EpollEvents, EpollWaitMs);
            // Every socket in this wake-up had its bytes by now: noted at
            // once, not after the ones before it were read.
            const qint64 at = nowNs();
            for (int i = 0; i < ready; ++i) {
                const quint32 index = events[i].data.u32;
                if (index == m_pages.size())
                    takeAdmin(at);
                else
                    take(*m_pages[index], false, at);
            }
        }
        ::close(epoll);
    }

    void take(Client &page, bool setup, qint64 at)
    {
        const qint64 before = page.wire.received();
        const qint64 messagesBefore = page.frames.messages();
        if (!page.wire.readMore(false) || !page.frames.take(page.wire.buffer(), [&](const QByteArray &message) {
                if (!setup)
                    eachSeq(message, "\"seq ", [&](qint64 seq) { note(page, seq, at); });
            })) {
            if (!m_stop)
                std::fprintf(stderr, "a page was closed\n");
            m_failed = true;
            m_stop = true;
        }
        if (m_countFrom && !setup) {
            m_lineMessages += page.frames.messages() - messagesBefore;
            m_lineBytes += page.wire.received() - before;
        }
    }

    void takeAdmin(qint64 at)
    {
        if (!m_admin.wire.readMore(false)) {
            m_failed = true;
            m_stop = true;
            return;
        }
        QByteArray &buffer = m_admin.wire.buffer();
        const qsizetype end = buffer.lastIndexOf('\n') + 1;
        eachSeq(QByteArrayView(buffer.constData(), end), "seq ", [&](qint64 seq) { note(m_admin, seq, at); });
        buffer.remove(0, end);
    }

    void note(Client &client, qint64 seq, qint64 at)
    {
        if (seq >= 0 && seq < qint64(client.arrivedAt.size()) && client.arrivedAt[size_t(seq)] < 0)
            client.arrivedAt[size_t(seq)] = at;
    }

    quint16 m_linePort;
    quint16 m_webPort;
    int m_pageCount;
    qsizetype m_lines;
    Client m_admin;
    std::vector<std::unique_ptr<Client>> m_pages;
    std::vector<double> m_loginMs;
    std::atomic<qint64> m_tid{0};
    std::atomic<bool> m_adminIn{false};
    std::atomic<bool> m_openPages{false};
    std::atomic<bool> m_pagesOpen{false};
    std::atomic<bool> m_failed{false};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_countFrom{false};
    qint64 m_lineMessages = 0;
    qint64 m_lineBytes = 0;
};

void livePages(benchmark::State &state)
{
    const int pages = int(state.range(0));
    const bool withNewcomer = state.range(1) != 0;
    RelayRun relay;
    if (!relay.start()) {
        state.SkipWithError("the relay did not start");
        return;
    }
    const qint64 pid = relay.pid();
    std::fprintf(stderr, "the relay runs as process %lld\n", pid);
    const qsizetype lines = qsizetype(LinesPerSecond) * (MeasureMs + DrainMs) / 1000 + LinesPerSecond;
    Clients clients(relay.process.port(), relay.webPort, pages, lines);
    std::thread thread([&] { clients.run(); });
    const auto finish = [&] {
        clients.stop();
        thread.join();
    };
    if (!spinUntil([&] { return clients.adminIn() || clients.failed(); }, StartTimeoutMs, 10) || clients.failed()) {
        finish();
        state.SkipWithError("the line-protocol admin did not get in");
        return;
    }
    spinFor(1000);
    const double rssBefore = rssMiB(pid);
    const qint64 opening = nowNs();
    clients.openPages();
    if (!spinUntil([&] { return clients.pagesOpen() || clients.failed(); }, (pages + 1) * SocketTimeoutMs, 10)
        || clients.failed()) {
        finish();
        state.SkipWithError("the pages did not open");
        return;
    }
    const double openSeconds = double(nowNs() - opening) / 1e9;
    spinFor(1000);
    const double rssOpen = rssMiB(pid);

    for (auto _ : state) {
        clients.markMessages();
        const qint64 relayMain = threadCpuNs(pid, pid);
        const QHash<qint64, qint64> relayAll = processCpuNs(pid);
        const double loadBefore = loadAverage();
        const qint64 reader = threadCpuNs(QCoreApplication::applicationPid(), clients.tid());
        const qint64 started = nowNs();
        relay.server.startSending();
        // A new visitor once the ring is full: its first lines message is
        // made and sent on the relay's one thread, while the lines wait.
        std::atomic<qint64> newcomerFrom{0};
        std::atomic<qint64> newcomerTo{0};
        std::thread newcomer;
        if (withNewcomer) {
            spinFor(NewcomerAtMs);
            newcomer = std::thread([&] {
                newcomerFrom = nowNs();
                if (visit(relay.webPort, "127.0.3.1"))
                    newcomerTo = nowNs();
            });
            spinFor(MeasureMs - NewcomerAtMs);
            newcomer.join();
        } else {
            spinFor(MeasureMs);
        }
        relay.server.stopSending();
        const double seconds = double(nowNs() - started) / 1e9;
        const double relayMainShare = double(threadCpuNs(pid, pid) - relayMain) / 1e9 / seconds;
        const double relayAllShare = double(cpuNsSince(relayAll, processCpuNs(pid))) / 1e9 / seconds;
        const double loadAfter = loadAverage();
        const double readerShare =
            double(threadCpuNs(QCoreApplication::applicationPid(), clients.tid()) - reader) / 1e9 / seconds;
        spinFor(DrainMs);
        const double rssAfter = rssMiB(pid);
        finish();
        if (clients.failed()) {
            state.SkipWithError("a client failed");
            return;
        }

        const std::vector<qint64> &sentAt = relay.server.sentAt();
        const size_t first = size_t(WarmUpMs) * LinesPerSecond / 1000;
        std::vector<double> adminMs;
        std::vector<double> pageMs;
        std::vector<double> addedMs;
        std::vector<double> newcomerMs;  // lines written while the newcomer came in
        qint64 missing = 0;
        for (size_t seq = first; seq < sentAt.size() && seq < size_t(lines); ++seq) {
            const bool duringNewcomer = sentAt[seq] >= newcomerFrom && sentAt[seq] <= newcomerTo;
            const qint64 admin = clients.admin().arrivedAt[seq];
            if (admin < 0) {
                ++missing;
                continue;
            }
            adminMs.push_back(msOf(admin - sentAt[seq]));
            for (const auto &page : clients.pages()) {
                const qint64 arrived = page->arrivedAt[seq];
                if (arrived < 0) {
                    ++missing;
                    continue;
                }
                pageMs.push_back(msOf(arrived - sentAt[seq]));
                if (duringNewcomer)
                    newcomerMs.push_back(pageMs.back());
                addedMs.push_back(msOf(arrived - admin));
            }
        }
        const Percentiles page = percentiles(pageMs);
        const Percentiles admin = percentiles(adminMs);
        const Percentiles added = percentiles(addedMs);
        const double timedLines = double(adminMs.size());
        state.counters["lines_timed"] = timedLines;
        state.counters["arrivals_missing"] = double(missing);
        state.counters["page_p50_ms"] = page.p50;
        state.counters["page_p99_ms"] = page.p99;
        state.counters["page_max_ms"] = page.max;
        state.counters["line_admin_p50_ms"] = admin.p50;
        state.counters["line_admin_p99_ms"] = admin.p99;
        state.counters["line_admin_max_ms"] = admin.max;
        state.counters["added_p50_ms"] = added.p50;
        state.counters["added_p99_ms"] = added.p99;
        state.counters["added_max_ms"] = added.max;
        if (withNewcomer) {
            if (newcomerTo == 0) {
                state.SkipWithError("the new visitor did not get in");
                return;
            }
            const Percentiles during = percentiles(newcomerMs);
            state.counters["newcomer_visit_ms"] = msOf(newcomerTo - newcomerFrom);
            state.counters["newcomer_lines_timed"] = double(newcomerMs.size()) / std::max(1, pages);
            state.counters["newcomer_lines_p50_ms"] = during.p50;
            state.counters["newcomer_lines_max_ms"] = during.max;
        }
        state.counters["load_before"] = loadBefore;
        state.counters["load_after"] = loadAfter;
        state.counters["rss_before_pages_MiB"] = rssBefore;
        state.counters["rss_pages_open_MiB"] = rssOpen;
        state.counters["rss_after_lines_MiB"] = rssAfter;
        state.counters["rss_growth_MiB"] = rssAfter - rssBefore;
        state.counters["pages_open_s"] = openSeconds;
        state.counters["page_login_p50_ms"] = percentiles(clients.loginMs()).p50;
        state.counters["relay_main_cpu_pct"] = 100 * relayMainShare;
        state.counters["relay_all_cpu_pct"] = 100 * relayAllShare;
        state.counters["relay_main_us_per_line"] = relayMainShare * 1e6 / LinesPerSecond;
        state.counters["reader_cpu_pct"] = 100 * readerShare;
        const double pageLines = double(sentAt.size()) * pages;
        state.counters["messages_per_page_line"] = pageLines > 0 ? double(clients.lineMessages()) / pageLines : 0;
        state.counters["bytes_per_page_line"] = pageLines > 0 ? double(clients.lineBytes()) / pageLines : 0;
    }
    if (thread.joinable())
        finish();
}

// state.range(0): lines the server has said before the visits (the relay
// keeps the newest LineRing::DefaultCapacity of them for pages that come
// back, and sends a new page the newest Console::NewPageLines).
void firstLoad(benchmark::State &state)
{
    RelayRun relay;
    if (!relay.start()) {
        state.SkipWithError("the relay did not start");
        return;
    }
    const int said = int(state.range(0));
    if (said > 0) {
        bool filled = false;
        offLoop([&] {
            Wire admin;
            if (!lineAdminIn(admin, relay.process.port()))
                return;
            const QByteArray last = "fill " + QByteArray::number(said - 1) + ':';
            QMetaObject::invokeMethod(&relay.server, [&] { relay.server.sendUntimed("fill ", said); });
            const qint64 deadline = nowNs() + qint64(FillTimeoutMs) * 1'000'000;
            while (!admin.buffer().contains(last) && nowNs() < deadline) {
                if (!admin.readMore())
                    return;
                admin.buffer().remove(0, std::max<qsizetype>(0, admin.buffer().size() - last.size() - 64));
            }
            filled = admin.buffer().contains(last);
        });
        if (!filled) {
            state.SkipWithError("the server's lines did not come through");
            return;
        }
    }
    for (auto _ : state) {
        std::vector<Visit> visits;
        offLoop([&] {
            for (int i = 0; i < Visits; ++i) {
                const std::optional<Visit> one = visit(relay.webPort, "127.0.2." + QByteArray::number(i + 1));
                if (!one)
                    return;
                visits.push_back(*one);
            }
        });
        if (visits.size() != size_t(Visits)) {
            state.SkipWithError("a visit failed");
            return;
        }
        const auto p50 = [&](double Visit::*field) {
            std::vector<double> values;
            for (const Visit &one : visits)
                values.push_back(one.*field);
            return percentiles(values);
        };
        const Percentiles total = p50(&Visit::totalMs);
        state.counters["load"] = loadAverage();
        state.counters["first_load_p50_ms"] = total.p50;
        state.counters["first_load_max_ms"] = total.max;
        state.counters["page_p50_ms"] = p50(&Visit::pageMs).p50;
        state.counters["login_p50_ms"] = p50(&Visit::loginMs).p50;
        state.counters["socket_p50_ms"] = p50(&Visit::socketMs).p50;
        state.counters["first_load_less_login_p50_ms"] = total.p50 - p50(&Visit::loginMs).p50;
        state.counters["requests"] = double(visits.front().files + 4);
        state.counters["received_kB"] = double(visits.front().received) / 1000.0;
        state.counters["sent_kB"] = double(visits.front().sent) / 1000.0;
        state.counters["lines_message_kB"] = double(visits.front().linesBytes) / 1000.0;
    }
}

// The relay's per-page share of a line's JSON today: the lines message is
// serialised once for each page it goes to (Console::send). Set beside the
// relay's CPU per page and line in livePages, it tells how much of that a
// message made once for every page would save.
void lineMessageJson(benchmark::State &state)
{
    const QJsonObject line{{QStringLiteral("id"), 123456},
                           {QStringLiteral("kind"), QStringLiteral("server")},
                           {QStringLiteral("text"), QString::fromLatin1("seq 123456" + LineText)},
                           {QStringLiteral("at"), 1767225600000.0}};
    const QJsonObject message{{QStringLiteral("type"), QStringLiteral("lines")},
                              {QStringLiteral("lines"), QJsonArray{line}},
                              {QStringLiteral("gap"), false}};
    for (auto _ : state) {
        const QString text = QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
        benchmark::DoNotOptimize(text.constData());
    }
}

}  // namespace

BENCHMARK(lineMessageJson)->Unit(benchmark::kMicrosecond);
BENCHMARK(firstLoad)->Arg(0)->Arg(Web::LineRing::DefaultCapacity)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(livePages)->Args({0, 0})->Args({Pages, 0})->Args({Pages, 1})->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
