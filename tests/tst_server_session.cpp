// SPDX-License-Identifier: GPL-3.0-or-later
// The server side of the admin protocol: one client's session, and the login
// room where new connections wait, over real loopback sockets.

#include "admin/LoginRoom.h"
#include "admin/ServerSession.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <array>
#include <memory>
#include <vector>

using Admin::LineBuffer;

using Admin::LoginRoom;
using Admin::ServerSession;

namespace {

// Upper bound for the waits below, which return as soon as their condition holds. Tests that move
// megabytes or wait for a stall pass a longer limit of their own.
constexpr int Timeout = 5000;  // ms
// Once this many bytes lie unread in the socket, Qt stops taking more from the system. The receive
// window then fills and the server's output starts to pile up on its side.
constexpr qint64 NotReadingBuffer = 4096;

// A client connection, reading whatever arrives into a buffer.
class Client final
{
    Q_DISABLE_COPY_MOVE(Client)

public:
    Client() = default;

    // From another loopback address (all of 127/8 is this host), a server
    // sees another client.
    bool connectTo(quint16 port, const QString &from = QStringLiteral("127.0.0.1"), bool reading = true)
    {
        // The handler is connected before the connection is made, so the first bytes cannot be
        // missed. It captures this, which is one reason a Client must stay where it was built.
        if (reading)
            QObject::connect(&socket, &QTcpSocket::readyRead, [this] { input += socket.readAll(); });
        else
            socket.setReadBufferSize(NotReadingBuffer);  // Qt would read into memory without end
        // Binding before connecting fixes the source address the server will see, while the system
        // still picks the port.
        if (!socket.bind(QHostAddress(from)))
            return false;
        socket.connectToHost(QHostAddress::LocalHost, port);
        return QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }, Timeout);
    }

    void send(const QByteArray &bytes)
    {
        socket.write(bytes);
        // write() only queues the bytes; flush() hands the system what it will take now. Whatever
        // is left goes out once the event loop runs, as it does in the waits that follow.
        socket.flush();
    }

    QByteArrayList lines() const
    {
        // split() returns at least one element even for empty input, so removeLast() is always
        // valid. For example "a\r\nb" splits into "a\r" and "b", the unfinished "b" is dropped,
        // and the result is "a".
        QByteArrayList whole = input.split('\n');
        whole.removeLast();  // what follows the last LF
        for (QByteArray &line : whole)
            line.chop(line.endsWith('\r') ? 1 : 0);
        return whole;
    }

    // The wait runs the event loop, so a reading client keeps collecting input until the close.
    // Tests can therefore look at lines() straight after this returns true.
    bool closedByServer()
    {
        return QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, Timeout);
    }

    QTcpSocket socket;
    QByteArray input;
};

// A listener that hands each connection to a ServerSession.
class SessionServer final
{
    Q_DISABLE_COPY_MOVE(SessionServer)

public:
    // No port is given, so the system picks a free one and tests cannot collide. A test names only
    // the limits it cares about and the rest keep their defaults.
    explicit SessionServer(const ServerSession::Limits &limits = {})
        : m_limits(limits)
    {
        m_server.listen(QHostAddress::LocalHost);
    }

    quint16 port() const { return m_server.serverPort(); }

    // The session of the next connection, once the client has connected.
    std::unique_ptr<ServerSession> accept()
    {
        // Returns null when nobody connects in time, so each caller checks the pointer before
        // using it. The wait is needed because the client can be connected before the server's
        // event loop has noticed it.
        if (!QTest::qWaitFor([&] { return m_server.hasPendingConnections(); }, Timeout))
            return nullptr;
        return std::make_unique<ServerSession>(m_server.nextPendingConnection(), m_limits);
    }

private:
    QTcpServer m_server;
    ServerSession::Limits m_limits;
};

}  // namespace

// Each test builds its own server or room on a free port, so no state passes from one to the next.
// The first group drives a ServerSession directly, the second reaches sessions through a
// LoginRoom.
class TestServerSession : public QObject
{
    Q_OBJECT

private slots:
    void framing_data();
    void framing();
    void pausedLinesWaitAndComeInOrder();
    void linesBeforeThePeersCloseAreKept_data();
    void linesBeforeThePeersCloseAreKept();
    void peerThatStopsReadingIsCutOff();
    void burstLargerThanAnyBufferReachesAReadingPeer();
    void peerThatTakesNothingIsCutOffAfterTheStallTimeout();
    void peerBehindIsToldWhenItHasCaughtUp();
    void closeLetsTheLastLineOut();
    void linesLeaveWithoutNaglesWait();
    void closeAbortsAPeerThatNeverTakesTheLastBytes();

    void addressGroup_data();
    void addressGroup();
    void loginWaitsForTheOwnersAnswer();
    void turnedAwayHearsWhyAndIsClosed();
    void silentConnectionTimesOut();
    void fullRoomClosesTheLongestSilent();
    void oneAddressCannotFillTheRoom();
    void newcomerIsRefusedWhenEveryPlaceIsBeingJudged_data();
    void newcomerIsRefusedWhenEveryPlaceIsBeingJudged();
    void overLongLoginLineIsDropped();
};

void TestServerSession::framing_data()
{
    QTest::addColumn<QByteArrayList>("pieces");  // each sent on its own
    QTest::addColumn<QByteArrayList>("lines");
    QTest::addColumn<bool>("cutOff");

    const QByteArray longest(LineBuffer::MaxLineLength, 'x');
    QTest::newRow("CR LF and LF") << QByteArrayList{"one\r\ntwo\nthree\r\n"} << QByteArrayList{"one", "two", "three"}
                                  << false;
    // Joined, the pieces read "one\r\n\ntwo\n". The CR and its LF arrive apart and must still
    // count as one line end, and the lone LF after them makes an empty line that is reported too.
    QTest::newRow("split anywhere") << QByteArrayList{"on", "e\r", "\n", "\ntw", "o\n"}
                                    << QByteArrayList{"one", "", "two"} << false;
    // Only the one CR directly before the LF belongs to the line end: "a\rb\r\r\n" loses its last
    // two bytes and keeps the other CRs.
    QTest::newRow("a CR inside stays") << QByteArrayList{"a\rb\r\r\n"} << QByteArrayList{"a\rb\r"} << false;
    // The limit is inclusive: a line of exactly MaxLineLength bytes passes, and the next row shows
    // that one more does not.
    QTest::newRow("the longest line") << QByteArrayList{longest + "\n"} << QByteArrayList{longest} << false;
    QTest::newRow("one byte over") << QByteArrayList{"before\n", longest + "x\nafter\n"} << QByteArrayList{"before"}
                                   << true;
    // The session has to give up on length alone, since no LF ever arrives to end the line.
    // Waiting for one would let a peer grow the buffer without end.
    QTest::newRow("no LF ever") << QByteArrayList{QByteArray(40000, 'x')} << QByteArrayList{} << true;
}

void TestServerSession::framing()
{
    QFETCH(QByteArrayList, pieces);
    QFETCH(QByteArrayList, lines);
    QFETCH(bool, cutOff);

    SessionServer server;
    Client client;
    QVERIFY(client.connectTo(server.port()));
    const auto session = server.accept();
    QVERIFY(session);
    // Spies and handler are attached before the first byte is sent, so nothing the session reports
    // can slip by.
    QSignalSpy cut(session.get(), &ServerSession::cutOff);
    QSignalSpy closed(session.get(), &ServerSession::closed);
    QByteArrayList received;
    connect(session.get(), &ServerSession::lineReceived, this,
            [&received](const QByteArray &line) { received.append(line); });

    for (const QByteArray &piece : std::as_const(pieces)) {
        client.send(piece);
        // Running the event loop between pieces lets the session read each one on its own. Sent
        // back to back, they could arrive as a single read and the split would not be tested.
        QTest::qWait(20);
    }

    if (cutOff) {
        QTRY_COMPARE_WITH_TIMEOUT(cut.size(), 1, Timeout);
        // A spy keeps one argument list per emission, so first().first() is the fault given with
        // the first cutOff.
        QCOMPARE(cut.first().first().value<ServerSession::Fault>(), ServerSession::Fault::LineTooLong);
        // Checked without waiting: by the time the cut is seen, closed() must have been emitted as
        // well, and once only.
        QCOMPARE(closed.size(), 1);
        QVERIFY(client.closedByServer());
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), lines.size(), Timeout);
        QCOMPARE(closed.size(), 0);
    }
    // This holds for both outcomes. In the "one byte over" row, "before" has been handed on, while
    // "after" must not appear although it arrived in the same piece as the line that broke the
    // limit.
    QCOMPARE(received, lines);
}

void TestServerSession::pausedLinesWaitAndComeInOrder()
{
    SessionServer server;
    Client client;
    QVERIFY(client.connectTo(server.port()));
    const auto session = server.accept();
    QVERIFY(session);
    QByteArrayList received;
    // pause() is called from inside the handler, while more lines may already be buffered behind
    // "login". It has to take effect before the next line is handed on, not at the next read.
    connect(session.get(), &ServerSession::lineReceived, this, [&](const QByteArray &line) {
        received.append(line);
        if (line == "login")
            session->pause();
    });

    // Far more than the socket holds for us: the rest waits in TCP.
    constexpr int Count = 20000;
    // The whole text is 228897 bytes: 7 for the login, 7 for the fixed part of each of the 20000
    // lines, and 88890 digits.
    QByteArray bytes = "login\r\n";
    for (int i = 0; i < Count; ++i)
        bytes += "line " + QByteArray::number(i) + "\r\n";
    client.send(bytes);
    // A fixed wait, because the test is that nothing more happens: there is no event to wait for.
    QTest::qWait(300);
    QCOMPARE(received, QByteArrayList{"login"});

    session->resume();
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), Count + 1, Timeout);
    for (int i = 0; i < Count; ++i)
        QCOMPARE(received[i + 1], "line " + QByteArray::number(i));
}

void TestServerSession::linesBeforeThePeersCloseAreKept_data()
{
    QTest::addColumn<bool>("paused");
    QTest::newRow("paused: kept for the owner") << true;
    QTest::newRow("reading: handed on before closed()") << false;
}

// A one-shot client writes its lines and closes at once: they are still its
// to say, whether the session was reading or waiting.
void TestServerSession::linesBeforeThePeersCloseAreKept()
{
    QFETCH(bool, paused);
    SessionServer server;
    Client client;
    QVERIFY(client.connectTo(server.port()));
    const auto session = server.accept();
    QVERIFY(session);
    QByteArrayList received;
    bool closed = false;
    connect(session.get(), &ServerSession::lineReceived, this, [&](const QByteArray &line) {
        // Inside a lambda QVERIFY returns from the lambda only, but the failure is still recorded.
        // It pins the order: no line may be handed on after closed().
        QVERIFY(!closed);
        received.append(line);
    });
    connect(session.get(), &ServerSession::closed, this, [&] { closed = true; });
    if (paused)
        session->pause();

    // "no end" has no LF, so it is not a line and must turn up neither among the received nor
    // among the waiting ones.
    client.send("one\r\ntwo\r\nthree\r\nno end");
    client.socket.disconnectFromHost();
    // A paused session must notice the peer's close as well, although it hands nothing on.
    QTRY_VERIFY_WITH_TIMEOUT(closed, Timeout);
    const QByteArrayList sent{"one", "two", "three"};
    // The three lines must be in exactly one place: with the session if it was paused, with the
    // receiver if not. The next check makes sure the other place is empty, so that no line is
    // given twice.
    QCOMPARE(paused ? session->waitingLines() : received, sent);
    QCOMPARE(paused ? received : session->waitingLines(), QByteArrayList{});
}

void TestServerSession::peerThatStopsReadingIsCutOff()
{
    SessionServer server({.maxPendingOutput = 256 * 1024, .closeGrace = ServerSession::DefaultCloseGrace});
    Client client;
    QVERIFY(client.connectTo(server.port(), QStringLiteral("127.0.0.1"), false));
    const auto session = server.accept();
    QVERIFY(session);
    QSignalSpy cut(session.get(), &ServerSession::cutOff);
    QSignalSpy closed(session.get(), &ServerSession::closed);

    // Once the system's buffers are full, what we write piles up with us.
    const QByteArray chunk(64 * 1024, 'x');
    QTimer writer;
    // A timer is used instead of a loop so that the event loop runs between writes and the sockets
    // get their turn. After the system stops taking bytes, four chunks of 64 KiB add up to the 256
    // KiB limit.
    connect(&writer, &QTimer::timeout, this, [&] { session->write(chunk); });
    writer.start(1);
    QTRY_COMPARE_WITH_TIMEOUT(cut.size(), 1, 20000);
    writer.stop();
    QCOMPARE(cut.first().first().value<ServerSession::Fault>(), ServerSession::Fault::NotReading);
    QCOMPARE(closed.size(), 1);
    // After the cut, write() must refuse and say so by its result.
    QVERIFY(!session->write("more\r\n"));
}

// One write far larger than the system's buffers: a peer that reads as fast
// as it can is not judged by how much waits for it.
void TestServerSession::burstLargerThanAnyBufferReachesAReadingPeer()
{
    SessionServer server;
    Client client;
    QVERIFY(client.connectTo(server.port()));
    const auto session = server.accept();
    QVERIFY(session);
    QSignalSpy cut(session.get(), &ServerSession::cutOff);

    QByteArray burst;
    for (int i = 0; burst.size() < 4 * 1024 * 1024; ++i)
        burst += "burst line " + QByteArray::number(i) + ' ' + QByteArray(100, 'x') + "\r\n";
    QVERIFY(session->write(burst));
    // Checked before the event loop runs again, while the burst still waits in the session.
    // Without this the test could pass without ever having gone over HighWater.
    QVERIFY(session->bytesToWrite() > ServerSession::HighWater);
    QTRY_COMPARE_WITH_TIMEOUT(client.input.size(), burst.size(), 20000);
    QCOMPARE(client.input, burst);
    QCOMPARE(cut.size(), 0);
}

void TestServerSession::peerThatTakesNothingIsCutOffAfterTheStallTimeout()
{
    // The output limit of 1 GiB is far above the 16 MiB written, so size cannot be the cause of
    // the cut. Only the stall time-out of one second is left.
    SessionServer server({.maxPendingOutput = 1024 * 1024 * 1024, .stallTimeout = std::chrono::milliseconds(1000)});
    Client client;
    QVERIFY(client.connectTo(server.port(), QStringLiteral("127.0.0.1"), false));
    const auto session = server.accept();
    QVERIFY(session);
    QSignalSpy cut(session.get(), &ServerSession::cutOff);

    // More than the system holds for a peer that does not read: some stays with us.
    QVERIFY(session->write(QByteArray(16 * 1024 * 1024, 'x')));
    QVERIFY(session->isBehind());
    QTRY_COMPARE_WITH_TIMEOUT(cut.size(), 1, 10000);
    QCOMPARE(cut.first().first().value<ServerSession::Fault>(), ServerSession::Fault::NotReading);
}

void TestServerSession::peerBehindIsToldWhenItHasCaughtUp()
{
    SessionServer server;
    Client client;
    QVERIFY(client.connectTo(server.port(), QStringLiteral("127.0.0.1"), false));
    const auto session = server.accept();
    QVERIFY(session);
    QSignalSpy drained(session.get(), &ServerSession::outputDrained);

    const QByteArray burst(8 * 1024 * 1024, 'y');
    QVERIFY(session->write(burst));
    QVERIFY(session->isBehind());
    // The argument replaces the default threshold. No more than the burst itself can be waiting,
    // so measured against its full size the session is not behind.
    QVERIFY(!session->isBehind(burst.size()));
    QTest::qWait(200);
    QCOMPARE(drained.size(), 0);

    // The peer starts reading: it catches up, and says so.
    client.socket.setReadBufferSize(0);
    connect(&client.socket, &QTcpSocket::readyRead, this, [&] { client.input += client.socket.readAll(); });
    // Bytes already held in the client's socket have had their readyRead, and with the buffer full
    // no other would follow. Reading them by hand gets the flow going again.
    client.input += client.socket.readAll();
    QTRY_VERIFY_WITH_TIMEOUT(drained.size() > 0, 20000);
    QVERIFY(!session->isBehind());
    // outputDrained concerns the server's queue only. Bytes may still be on their way through the
    // system, so the client's total is waited for separately.
    QTRY_COMPARE_WITH_TIMEOUT(client.input.size(), burst.size(), 20000);
}

void TestServerSession::closeLetsTheLastLineOut()
{
    SessionServer server;
    Client client;
    QVERIFY(client.connectTo(server.port()));
    const auto session = server.accept();
    QVERIFY(session);
    QSignalSpy closed(session.get(), &ServerSession::closed);
    QSignalSpy received(session.get(), &ServerSession::lineReceived);

    QVERIFY(session->write("goodbye\r\n"));
    session->close();
    client.send("too late\r\n");  // read and dropped, so the close stays orderly
    QVERIFY(client.closedByServer());
    QCOMPARE(client.lines(), QByteArrayList{"goodbye"});
    QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, Timeout);
    // A line that arrives after close() must not reach the owner, even though the session still
    // reads it.
    QVERIFY(received.isEmpty());
}

// Each line is wanted at once: TCP_NODELAY, as the system reports it.
void TestServerSession::linesLeaveWithoutNaglesWait()
{
    SessionServer server;
    Client client;
    QVERIFY(client.connectTo(server.port()));
    const auto session = server.accept();
    QVERIFY(session);
    // The session offers no access to its socket, so the test finds it as a child in the object
    // tree. This relies on the session being the socket's parent.
    auto *socket = session->findChild<QTcpSocket *>();
    QVERIFY(socket);
    QCOMPARE(socket->socketOption(QAbstractSocket::LowDelayOption).toInt(), 1);
}

void TestServerSession::closeAbortsAPeerThatNeverTakesTheLastBytes()
{
    constexpr std::chrono::milliseconds Grace{300};
    // The output limit is well above the 32 MiB written, so the write is accepted and the
    // connection can end only by way of close() and its grace period.
    SessionServer server({.maxPendingOutput = 256 * 1024 * 1024, .closeGrace = Grace});
    Client client;
    client.socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
    QVERIFY(client.connectTo(server.port(), QStringLiteral("127.0.0.1"), false));
    const auto session = server.accept();
    QVERIFY(session);
    QSignalSpy closed(session.get(), &ServerSession::closed);

    // More than the system takes off our hands while the client reads nothing.
    QVERIFY(session->write(QByteArray(32 * 1024 * 1024, 'x')));
    QTest::qWait(100);
    QVERIFY(session->bytesToWrite() > 0);
    QElapsedTimer clock;
    clock.start();
    session->close();
    // wait() counts only emissions made after it is called, so closed() must not be emitted from
    // within close() while bytes are still waiting.
    QVERIFY(closed.wait(Timeout));
    // The 50 ms allow for a timer that fires a little early; a close after less than 250 ms would
    // mean the peer was not given its grace.
    QVERIFY2(clock.elapsed() >= Grace.count() - 50, qPrintable(QString::number(clock.elapsed())));
}

void TestServerSession::addressGroup_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("same");

    QTest::newRow("one IPv4 address") << "192.0.2.7"
                                      << "192.0.2.7" << true;
    QTest::newRow("IPv4 neighbours") << "192.0.2.7"
                                     << "192.0.2.8" << false;
    QTest::newRow("IPv4 and IPv4-mapped IPv6") << "127.0.0.1"
                                               << "::ffff:127.0.0.1" << true;
    // The first four groups, 2001:db8:1:2, are the 64 bits that count here; the rest may differ.
    // In the next row the fourth group is 3 instead of 2, which makes it another group.
    QTest::newRow("one IPv6 /64") << "2001:db8:1:2::1"
                                  << "2001:db8:1:2:ffff:ffff:ffff:ffff" << true;
    QTest::newRow("neighbouring IPv6 /64s") << "2001:db8:1:2::1"
                                            << "2001:db8:1:3::1" << false;
    QTest::newRow("IPv6 loopback and IPv4 loopback") << "::1"
                                                     << "127.0.0.1" << false;
}

void TestServerSession::addressGroup()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, same);

    QCOMPARE(Admin::addressGroup(QHostAddress(first)) == Admin::addressGroup(QHostAddress(second)), same);
}

namespace {

// A room on a free port of 127.0.0.1, and what it reported.
struct Room
{
    explicit Room(const LoginRoom::Options &options)
        : room(options)
        , arrived(&room, &LoginRoom::arrived)
        , logins(&room, &LoginRoom::loginReceived)
        , dropped(&room, &LoginRoom::dropped)
        , left(&room, &LoginRoom::left)
    {
        // The spies are connected by now, so even the first connection is recorded. Port 0 lets
        // the system choose, and enter() asks the room for the result.
        room.listen(QHostAddress::LocalHost, 0);
    }

    // Connects a client and waits until the room has taken it in.
    bool enter(Client &client, const QString &from = QStringLiteral("127.0.0.1"))
    {
        // Both counts matter, because a refused newcomer is reported as dropped and not as
        // arrived. They are taken before connecting, since the room may report while connectTo()
        // is still waiting.
        const qsizetype before = arrived.size() + dropped.size();
        return client.connectTo(room.serverPort(), from)
            && QTest::qWaitFor([&] { return arrived.size() + dropped.size() > before; }, Timeout);
    }

    QList<LoginRoom::Drop> drops() const
    {
        QList<LoginRoom::Drop> reasons;
        // The drop reason is the second argument of the signal, hence index 1.
        for (const QVariantList &signal : dropped)
            reasons.append(signal.at(1).value<LoginRoom::Drop>());
        return reasons;
    }

    // Must stay ahead of the spies: members are built in the order of declaration, and each spy
    // connects to the room as it is built.
    LoginRoom room;
    QSignalSpy arrived;
    QSignalSpy logins;
    QSignalSpy dropped;
    QSignalSpy left;
};

LoginRoom::Options patient(qsizetype capacity = LoginRoom::DefaultCapacity)
{
    LoginRoom::Options options;
    options.capacity = capacity;
    // Long enough that no login times out during a test about something else. The test of the
    // time-out itself sets a shorter one.
    options.loginTimeout = std::chrono::minutes(1);
    options.crowdedLine = "Too many pending logins.";
    return options;
}

}  // namespace

// The owner takes its time (a slow password check); lines sent behind the
// login, more than the socket holds for us, come after the answer, in order.
void TestServerSession::loginWaitsForTheOwnersAnswer()
{
    Room room(patient());
    QObject owner;
    QByteArrayList received;
    connect(&room.room, &LoginRoom::loginReceived, &owner, [&](ServerSession *session, const QByteArray &line) {
        QCOMPARE(line, QByteArray("secret"));
        // The session may go away during these 300 ms, so a QPointer is captured, which turns null
        // in that case. With owner as context, the timer dies with it.
        QTimer::singleShot(300, &owner, [&, session = QPointer<ServerSession>(session)] {
            QVERIFY(session);
            // The handler for lines is connected only after admit() returns. The lines held back
            // must therefore not be handed on from within admit(), or the first commands would be
            // lost.
            QVERIFY(room.room.admit(session, &owner));
            connect(session, &ServerSession::lineReceived, &owner,
                    [&received](const QByteArray &l) { received.append(l); });
        });
    });

    Client client;
    QVERIFY(room.enter(client));
    constexpr int Count = 20000;
    QByteArray bytes = "secret\r\n";
    for (int i = 0; i < Count; ++i)
        bytes += "command " + QByteArray::number(i) + "\r\n";
    client.send(bytes);

    QTRY_COMPARE_WITH_TIMEOUT(room.logins.size(), 1, Timeout);
    // A login being judged still takes up a place in the room. The place is free again only once
    // the owner has answered, as the last checks show.
    QCOMPARE(room.room.waiting(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), Count, Timeout);
    for (int i = 0; i < Count; ++i)
        QCOMPARE(received[i], "command " + QByteArray::number(i));
    QCOMPARE(room.room.waiting(), 0);
    QVERIFY(room.dropped.isEmpty());
}

void TestServerSession::turnedAwayHearsWhyAndIsClosed()
{
    Room room(patient());
    connect(&room.room, &LoginRoom::loginReceived, this,
            [&](ServerSession *session) { room.room.turnAway(session, "Invalid server password. Cannot login."); });

    Client client;
    QVERIFY(room.enter(client));
    client.send("wrong\r\nREFRESH\r\n");
    QVERIFY(client.closedByServer());
    // The text given to turnAway() has no line end, yet the client sees a whole line, so the room
    // must add one.
    QCOMPARE(client.lines(), QByteArrayList{"Invalid server password. Cannot login."});
    QTRY_COMPARE_WITH_TIMEOUT(room.left.size(), 1, Timeout);
    QCOMPARE(room.logins.size(), 1);  // what followed the login was never handed on
    QCOMPARE(room.room.waiting(), 0);
}

// The time-out is for sending the login line; a login being judged waits
// for its answer however long that takes.
void TestServerSession::silentConnectionTimesOut()
{
    LoginRoom::Options options = patient();
    options.loginTimeout = std::chrono::milliseconds(300);
    Room room(options);

    Client silent;
    Client halfLine;
    Client judged;
    QVERIFY(room.enter(silent));
    QVERIFY(room.enter(halfLine));
    QVERIFY(room.enter(judged));
    // Without an LF this is not a login line, so having sent something does not save the client
    // from the time-out.
    halfLine.send("secr");
    judged.send("secret\r\n");

    QVERIFY(silent.closedByServer());
    QVERIFY(halfLine.closedByServer());
    QCOMPARE(silent.input, QByteArray());  // closed without a word
    QCOMPARE(room.drops(), (QList<LoginRoom::Drop>{LoginRoom::Drop::TimedOut, LoginRoom::Drop::TimedOut}));
    // The judged client came in last. Waiting one more full time-out puts it well past its own
    // limit, so still being connected is no accident of timing.
    QTest::qWait(300);
    QCOMPARE(judged.socket.state(), QAbstractSocket::ConnectedState);
    QCOMPARE(room.room.waiting(), 1);
}

void TestServerSession::fullRoomClosesTheLongestSilent()
{
    // Nine clients enter a room for six. Clients 0 to 5 fill it, 6 pushes out 0, 7 pushes out 2
    // because 1 is being judged, and 8 pushes out 3.
    constexpr qsizetype Capacity = 6;
    Room room(patient(Capacity));
    std::vector<std::unique_ptr<Client>> clients;
    for (qsizetype i = 0; i < Capacity + 3; ++i) {
        clients.push_back(std::make_unique<Client>());
        // Each from its own address, so only the room's own cap counts.
        QVERIFY(room.enter(*clients.back(), QStringLiteral("127.0.0.%1").arg(10 + i)));
        // One of the early ones has sent its login: it is not silent.
        if (i == 1)
            clients.back()->send("being judged\r\n");
    }

    // The three newest came in; those silent longest (0, 2, 3) made way.
    QTRY_COMPARE_WITH_TIMEOUT(room.left.size(), 3, Timeout);
    QCOMPARE(room.drops(), QList<LoginRoom::Drop>(3, LoginRoom::Drop::MadeRoom));
    for (const qsizetype gone : {0, 2, 3}) {
        QVERIFY(clients[gone]->closedByServer());
        QCOMPARE(clients[gone]->lines(), QByteArrayList{"Too many pending logins."});
    }
    for (qsizetype i = 4; i < Capacity + 3; ++i)
        QCOMPARE(clients[i]->socket.state(), QAbstractSocket::ConnectedState);
    QCOMPARE(clients[1]->socket.state(), QAbstractSocket::ConnectedState);
    QCOMPARE(room.room.waiting(), Capacity);
}

// A fifth from one address pushes out that address's own oldest, never
// another's.
void TestServerSession::oneAddressCannotFillTheRoom()
{
    Room room(patient());
    Client other;
    // This client enters first and so is the longest silent in the whole room. It would be the
    // first to go if the crowd's entries were counted against everyone.
    QVERIFY(room.enter(other, QStringLiteral("127.0.0.3")));
    std::vector<std::unique_ptr<Client>> crowd;
    for (int i = 0; i < 12; ++i) {
        crowd.push_back(std::make_unique<Client>());
        QVERIFY(room.enter(*crowd.back(), QStringLiteral("127.0.0.2")));
    }

    QTRY_COMPARE_WITH_TIMEOUT(room.left.size(), 12 - LoginRoom::DefaultPerAddress, Timeout);
    QCOMPARE(room.room.waiting(), 1 + LoginRoom::DefaultPerAddress);
    for (size_t i = 0; i < crowd.size(); ++i) {
        // The newest of the crowd stay. With four places per address, clients 0 to 7 are gone and
        // 8 to 11 remain.
        const bool stays = i >= crowd.size() - LoginRoom::DefaultPerAddress;
        QCOMPARE(crowd[i]->socket.state() == QAbstractSocket::ConnectedState, stays);
    }
    QCOMPARE(other.socket.state(), QAbstractSocket::ConnectedState);
}

void TestServerSession::newcomerIsRefusedWhenEveryPlaceIsBeingJudged_data()
{
    QTest::addColumn<QString>("newcomerFrom");
    QTest::addColumn<LoginRoom::Drop>("reason");

    // Two being judged from 127.0.0.2, two from 127.0.0.3; the room holds four.
    QTest::newRow("room full") << "127.0.0.4" << LoginRoom::Drop::Crowded;
    // The room is full in this row too, so the row also fixes which reason wins: the limit of the
    // newcomer's own address.
    QTest::newRow("its address full") << "127.0.0.2" << LoginRoom::Drop::AddressCrowded;
}

void TestServerSession::newcomerIsRefusedWhenEveryPlaceIsBeingJudged()
{
    QFETCH(QString, newcomerFrom);
    QFETCH(LoginRoom::Drop, reason);

    LoginRoom::Options options = patient(4);
    options.perAddress = 2;
    Room room(options);
    std::array<Client, 4> judged;
    for (size_t i = 0; i < judged.size(); ++i) {
        QVERIFY(room.enter(judged[i], QStringLiteral("127.0.0.%1").arg(2 + i / 2)));
        judged[i].send("password\r\n");
    }
    // All four logins must have been received before the newcomer connects. One still silent could
    // be pushed out, and the newcomer would get its place instead of a refusal.
    QTRY_COMPARE_WITH_TIMEOUT(room.logins.size(), 4, Timeout);

    Client newcomer;
    QVERIFY(room.enter(newcomer, newcomerFrom));
    QVERIFY(newcomer.closedByServer());
    QCOMPARE(newcomer.lines(), QByteArrayList{"Too many pending logins."});
    QCOMPARE(room.drops(), QList<LoginRoom::Drop>{reason});
    // Still four: a refused newcomer is reported as dropped without ever having been reported as
    // arrived.
    QCOMPARE(room.arrived.size(), 4);
    for (Client &client : judged)
        QCOMPARE(client.socket.state(), QAbstractSocket::ConnectedState);
}

void TestServerSession::overLongLoginLineIsDropped()
{
    Room room(patient());
    Client client;
    QVERIFY(room.enter(client));
    // The line is properly ended, so its length, one byte over the limit, is the only thing wrong
    // with it.
    client.send(QByteArray(LineBuffer::MaxLineLength + 1, 'x') + "\r\n");
    QVERIFY(client.closedByServer());
    QCOMPARE(room.drops(), QList<LoginRoom::Drop>{LoginRoom::Drop::LineTooLong});
    QVERIFY(room.logins.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(room.room.waiting(), 0, Timeout);
}

// Sockets and timers need an event loop but no window, so the tests run on a QCoreApplication and
// need no display.
QTEST_GUILESS_MAIN(TestServerSession)
#include "tst_server_session.moc"
