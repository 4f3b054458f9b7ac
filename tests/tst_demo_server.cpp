// SPDX-License-Identifier: GPL-3.0-or-later
// The demo game server: its match and block on their own, then the real
// executable driven over loopback by a plain socket, the way a console would.

#include "admin/RefreshBlock.h"
#include "demo-server/DemoCommandLine.h"
#include "demo-server/DemoMatch.h"
#include "demo-server/DemoServer.h"
#include "demo-server/RefreshBlockEncoder.h"
#include "support/DemoServerProcess.h"
#include "text/Cp1252.h"

#include <QProcess>
#include <QSet>
#include <QTcpSocket>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <numeric>
#include <optional>
#include <vector>

using Demo::BlockMapCapacity;
using Demo::BlockNameCapacity;
using Demo::DemoMatch;
using Demo::DemoServer;
using Demo::encodeRefreshBlock;
using TestSupport::DemoServerProcess;

namespace {

// Upper bound for a single wait. The waits end as soon as their condition holds, so only a failing
// test spends the full five seconds.
constexpr int ReplyTimeoutMs = 5000;
// Given to the server process and to matches built inside the test, so that a block from one can
// be compared byte for byte with a block from the other.
constexpr quint32 Seed = 20240;
// The blank inside it lets the tests show that blanks are part of the password, both within it and
// at its end.
const QByteArray Password = "s3cret pass";
// The three refusals as readLine() returns them, without their line end.
const QByteArray Rejection = "Invalid server password. Cannot login.";
const QByteArray Busy = "Another admin is connected. Try again later.";
const QByteArray Crowded = "Too many pending logins. Try again later.";
// Long enough that no waiting client of a test times out by chance.
const QStringList PatientLogin{"--login-timeout-ms", "60000"};
// The blank after \xEB also ends the hex escape. A hex digit in that place would be read as part
// of it.
const QByteArray Zoe = "Zo\xEB Quill";  // Windows-1252 bytes
// Each test starts a process of its own from these options, so kicks, bans and logins do not carry
// over from one test to the next.
const DemoServerProcess::Options DemoProcess{QStringLiteral(VANTOR_DEMO_SERVER), Seed, QString::fromLatin1(Password)};

// Integer division drops the started hour, as the console's text does: 3599 of 7200 seconds gives
// "Time: 0/2".
QString hoursText(qint32 count, qint32 total)
{
    return QStringLiteral("Time: %1/%2").arg(count / 3600).arg(total / 3600);
}

// One admin connection, reading whatever arrives into a buffer.
class AdminLink final
{
    // The readyRead handler below captures this, so a copied or moved link would leave it writing
    // into the old object.
    Q_DISABLE_COPY_MOVE(AdminLink)

public:
    AdminLink()
    {
        // Everything received collects in input, and the readers below wait on input and not on
        // the socket. Their waits run the event loop, which in turn calls this handler.
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { input += socket.readAll(); });
    }

    // From another loopback address (all of 127/8 is this host), the server
    // sees another client.
    bool connectTo(quint16 port, const QHostAddress &from = QHostAddress::LocalHost)
    {
        if (from != QHostAddress::LocalHost && !socket.bind(from))
            return false;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }, ReplyTimeoutMs))
            return false;
        // Put down once the connection stands, because only then is the local port known. Log
        // checks use it later, some of them after the socket has closed.
        peer = QStringLiteral("%1:%2").arg(from.toString()).arg(socket.localPort());
        return true;
    }

    // True only if the first line back is the welcome. A refusal is read as well but gives false,
    // so tests that want its text use connectTo() and ask().
    bool login(quint16 port, const QByteArray &password = Password)
    {
        if (!connectTo(port))
            return false;
        QByteArray welcome;
        return ask(password, &welcome) && welcome.startsWith("Welcome, admin.");
    }

    // Connects and sends the password in two system calls back to back, as a
    // client in a hurry does, whatever else this process has to do.
    bool loginAtOnce(quint16 port)
    {
        // Plain system calls do not wait for Qt's event loop. With QTcpSocket the password could
        // leave only after the loop had run, and other sockets of the test would get their turn
        // first.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const QByteArray line = Password + "\r\n";
        // Each call runs only if the one before it succeeded, and a partial send counts as
        // failure. MSG_NOSIGNAL turns a send to a closed peer into an error return, where a
        // SIGPIPE would end the test process.
        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
            || ::send(fd, line.constData(), size_t(line.size()), MSG_NOSIGNAL) != line.size()
            || !socket.setSocketDescriptor(fd)) {
            // Until the QTcpSocket has taken the descriptor over, it must be closed by hand. It is
            // negative if socket() itself failed, and then there is nothing to close.
            if (fd >= 0)
                ::close(fd);
            return false;
        }
        peer = QStringLiteral("127.0.0.1:%1").arg(socket.localPort());
        QByteArray welcome;
        // The password is already on its way, so the answer is only read here. Bytes that came in
        // before the socket took over the descriptor still reach input through readyRead.
        return readLine(&welcome) && welcome.startsWith("Welcome, admin.");
    }

    // Sends a line and reads the next one back.
    bool ask(const QByteArray &line, QByteArray *answer)
    {
        // The answer is simply the next line. If another line is already waiting in input, that
        // one is returned, so this suits a match that stands still.
        send(line + "\r\n");
        return readLine(answer);
    }

    void send(const QByteArray &bytes)
    {
        socket.write(bytes);
        // Hands the bytes to the system now and not at the next turn of the event loop. Tests that
        // send a line in pieces depend on it.
        socket.flush();
    }

    // Takes one line off the front of input and leaves the rest for the next reader. LF ends the
    // line and a single CR before it is dropped, so "abc\r\r\n" yields "abc\r". On a time-out the
    // caller's line stays as it was.
    bool readLine(QByteArray *line)
    {
        if (!QTest::qWaitFor([&] { return input.contains('\n'); }, ReplyTimeoutMs))
            return false;
        const qsizetype lf = input.indexOf('\n');
        *line = input.left(lf);
        input.remove(0, lf + 1);
        if (line->endsWith('\r'))
            line->chop(1);
        return true;
    }

    // Lines that come before the answer (a running match prints them at any
    // time) are kept in earlier, as a console would show them.
    std::optional<TRefreshBlock> refresh()
    {
        // The answer is the line REFRESH followed directly by a block of fixed size.
        send("REFRESH\r\n");
        QByteArray line;
        // Ends on the REFRESH line or on a time-out. A failed readLine() leaves the previous line
        // in place, so the check after the loop tells the two apart.
        while (readLine(&line) && line != "REFRESH")
            earlier.append(line);
        if (line != "REFRESH")
            return std::nullopt;
        // The block is taken by size because it is binary: reading by lines would stop at the
        // first byte that happens to equal LF.
        if (!QTest::qWaitFor([&] { return input.size() >= Admin::RefreshBlockSize; }, ReplyTimeoutMs))
            return std::nullopt;
        TRefreshBlock block;
        // copy_n does no bounds check of its own. The wait above ensures that input holds at least
        // this many bytes.
        std::copy_n(input.constData(), Admin::RefreshBlockSize, block.begin());
        // What follows the block stays in input, so a test can check that nothing did.
        input.remove(0, Admin::RefreshBlockSize);
        return block;
    }

    // Connects and waits until the server has taken the connection in, not
    // only the kernel.
    bool connectAndWait(DemoServerProcess &server, const QHostAddress &from = QHostAddress::LocalHost)
    {
        // connectTo() must come first, since it sets the peer that waitingLine() puts into the log
        // line searched for.
        return connectTo(server.port(), from)
            && QTest::qWaitFor([&] { return server.logged(waitingLine()); }, ReplyTimeoutMs);
    }

    // Has to match the server's log line word for word. It means something only after connectTo()
    // has set peer.
    QString waitingLine() const { return "client connected from " + peer + "; waiting for the password"; }

    bool closedByServer()
    {
        // A socket that has not been connected yet is in this state too, so the result tells
        // something only after a successful connect.
        return QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, ReplyTimeoutMs);
    }

    QTcpSocket socket;
    QString peer;  // as the server's log names this client; kept after the close
    QByteArray input;
    QByteArrayList earlier;
};

// A client that connects, says nothing, and connects again the moment the
// server closes it.
class Squatter final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Squatter)

public:
    // The first connect is started here, and each later one comes from a signal of the current
    // socket, so a squatter keeps going as long as the event loop runs.
    Squatter(quint16 port, const QHostAddress &from)
        : m_port(port)
        , m_from(from)
    {
        reconnect();
    }

    // Counts connects started, not connections that came about, so failed tries are included.
    int connections() const { return m_connections; }

private:
    void reconnect()
    {
        // deleteLater() keeps the old socket alive until control is back in the event loop, so
        // work still under way on it can finish.
        if (m_socket)
            m_socket->deleteLater();
        m_socket = new QTcpSocket(this);
        // Reads and drops whatever the server says. The socket is both the context and the
        // captured pointer, so the handler ends together with it.
        connect(m_socket, &QTcpSocket::readyRead, m_socket, [socket = m_socket] { socket->readAll(); });
        // Queued, so the new socket is made after the old one has finished its own signal
        // handling. A direct call would replace the socket in the middle of it.
        connect(m_socket, &QTcpSocket::disconnected, this, &Squatter::reconnect, Qt::QueuedConnection);
        // A connect that fails reports an error but no disconnected(), so it needs this second way
        // back. Errors from a socket already replaced are ignored, and those raised before the
        // socket is unconnected are left to disconnected(), so that one close leads to one
        // reconnect.
        connect(m_socket, &QTcpSocket::errorOccurred, this, [this, socket = m_socket] {
            if (socket == m_socket && socket->state() == QAbstractSocket::UnconnectedState)
                QMetaObject::invokeMethod(this, &Squatter::reconnect, Qt::QueuedConnection);
        });
        // Binding comes before the connect, so that the server sees the squatter under its own
        // address and counts it there.
        m_socket->bind(m_from);
        m_socket->connectToHost(QHostAddress::LocalHost, m_port);
        ++m_connections;
    }

    quint16 m_port;
    QHostAddress m_from;
    QTcpSocket *m_socket = nullptr;
    int m_connections = 0;
};

// The n-th of `count` loopback addresses other than 127.0.0.1.
QHostAddress otherAddress(int n)
{
    return QHostAddress(QHostAddress(QStringLiteral("127.0.0.2")).toIPv4Address() + quint32(n));
}

// The names stay raw bytes, so the tests can look for them without any conversion of the character
// set.
QList<QByteArray> rowNames(const Admin::DecodedBlock &decoded)
{
    QList<QByteArray> names;
    for (const Admin::PlayerRow &row : decoded.rows)
        names.append(row.name);
    return names;
}

}  // namespace

// The first group calls the demo classes directly, and the second talks to a started executable
// through AdminLink. Both read blocks with the console's own decoder, so a change of the block's
// layout has to fit encoder and decoder alike.
class TestDemoServer : public QObject
{
    Q_OBJECT

private slots:
    // The match and its block, without a process.
    void blockRoundTripsThroughTheConsoleDecoder_data();
    void blockRoundTripsThroughTheConsoleDecoder();
    void openingRosterShowsOffNames();
    void matchMovesOnAndRepeatsBySeed();
    void playerCommandsChangeTheRoster();
    void commandLine_data();
    void commandLine();
    void commandLineErrors_data();
    void commandLineErrors();

    // The executable over loopback.
    void wrongPasswordIsRejectedAndClosed_data();
    void wrongPasswordIsRejectedAndClosed();
    void passwordLineFraming_data();
    void passwordLineFraming();
    void refreshSendsTheLineAndTheBlock();
    void playerCommandsAnswerAndShowAtNextRefresh_data();
    void playerCommandsAnswerAndShowAtNextRefresh();
    void otherLinesAreEchoed_data();
    void otherLinesAreEchoed();
    void sayIsBroadcastAndLogged_data();
    void sayIsBroadcastAndLogged();
    void farewellIsLoggedNotAnswered();
    void oneAdminAtATime_data();
    void oneAdminAtATime();
    void silentClientDoesNotHoldTheSeat();
    void pendingLoginTimesOut_data();
    void pendingLoginTimesOut();
    void fullRoomClosesTheLongestSilent();
    void squattersCannotKeepTheAdminOut_data();
    void squattersCannotKeepTheAdminOut();
    void passwordTextIsNeverLogged_data();
    void passwordTextIsNeverLogged();
    void endlessLineIsCutOff();
    void runningMatchPrintsLines();
    void shutdownEndsTheServer();
    void badOptionsFailAtStart_data();
    void badOptionsFailAtStart();
};

void TestDemoServer::blockRoundTripsThroughTheConsoleDecoder_data()
{
    // Qt Test wants each value in exactly the type of its column, hence the u suffix on the seeds
    // below.
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("steps");

    QTest::newRow("opening") << 1u << 0;
    QTest::newRow("a few steps") << 2u << 7;
    QTest::newRow("past a round end") << 3u << 200;
    QTest::newRow("several rounds") << 4u << 1000;
}

// The match is encoded by the server's code, decoded by the console's and compared with its own
// getters. A field that one side puts elsewhere than the other shows up as a difference.
void TestDemoServer::blockRoundTripsThroughTheConsoleDecoder()
{
    QFETCH(quint32, seed);
    QFETCH(int, steps);

    DemoMatch match(seed);
    for (int i = 0; i < steps; ++i)
        match.advance();

    const Admin::DecodedBlock decoded = Admin::decodeRefreshBlock(encodeRefreshBlock(match.blockContent()));

    QList<DemoMatch::Player> players = match.players();
    // The decoded rows are compared by position and stand in slot order. The players are copied
    // and sorted by slot first, as the match need not keep them that way.
    std::sort(players.begin(), players.end(), [](const auto &a, const auto &b) { return a.slot < b.slot; });
    QCOMPARE(decoded.rows.size(), players.size());
    for (qsizetype i = 0; i < players.size(); ++i) {
        const DemoMatch::Player &player = players[i];
        const Admin::PlayerRow &row = decoded.rows[i];
        QCOMPARE(row.name, player.name);
        // The order of this list is the order of the decoder's sub-items, so a swapped pair of
        // fields fails even when both hold plain numbers.
        const QStringList expected{
            QString::number(player.score),
            QString::number(player.deaths),
            QString::number(player.ping),
            QString::number(player.team),
            QStringLiteral("%1.%2.%3.%4").arg(player.ip[0]).arg(player.ip[1]).arg(player.ip[2]).arg(player.ip[3]),
            QString::number(player.number),
        };
        QCOMPARE(row.subItems, expected);
    }

    QCOMPARE(decoded.mapName, QStringLiteral("Map: ") + QString::fromLatin1(match.mapName()));
    // The scores come without names, and the index alone decides the label: 0 is Alpha, 1 Bravo, 2
    // Charlie and 3 Delta.
    const auto &scores = match.teamScores();
    QCOMPARE(decoded.teamScores[0], QStringLiteral("Alpha: %1").arg(scores[0]));
    QCOMPARE(decoded.teamScores[1], QStringLiteral("Bravo: %1").arg(scores[1]));
    QCOMPARE(decoded.teamScores[2], QStringLiteral("Charlie: %1").arg(scores[2]));
    QCOMPARE(decoded.teamScores[3], QStringLiteral("Delta: %1").arg(scores[3]));
    QCOMPARE(decoded.time, hoursText(match.timeCount(), DemoMatch::RoundSeconds));
    QCOMPARE(decoded.limit, QStringLiteral("Score Limit: %1").arg(DemoMatch::ScoreLimit));
    QVERIFY(decoded.gameMode.has_value());  // the rotation only uses modes the console names
}

// Other tests need this roster to hold a name with an 8-bit byte and a blank, and each of the four
// teams. If the opening roster changes, this test is the one that says what went missing.
void TestDemoServer::openingRosterShowsOffNames()
{
    const DemoMatch match(Seed);
    const auto &players = match.players();

    QVERIFY(match.findPlayer(Zoe));
    QVERIFY(std::any_of(players.cbegin(), players.cend(), [](const auto &p) { return p.name.contains(' '); }));
    QSet<quint8> teams;
    for (const DemoMatch::Player &player : players) {
        teams.insert(player.team);
        // A name longer than its field could not come back whole from the block, and the round
        // trip compares names in full.
        QVERIFY2(player.name.size() <= BlockNameCapacity, player.name.constData());
    }
    QCOMPARE(teams, (QSet<quint8>{0, 1, 2, 3}));
    QVERIFY(match.mapName().size() <= BlockMapCapacity);
    // The console shows hours, so the round must be at least one.
    QVERIFY(DemoMatch::RoundSeconds >= 3600);
}

// Two matches with the same seed, advanced equally often, must give the same block. The comparison
// of the running executable's block with one built in the test rests on this.
void TestDemoServer::matchMovesOnAndRepeatsBySeed()
{
    DemoMatch first(Seed);
    DemoMatch second(Seed);
    const TRefreshBlock opening = encodeRefreshBlock(first.blockContent());

    QList<QByteArray> lines;
    for (int i = 0; i < 60; ++i) {
        // advance() returns the lines of that step. Those of the second match are dropped, since
        // only its state is compared.
        lines += first.advance();
        second.advance();
    }

    const TRefreshBlock later = encodeRefreshBlock(first.blockContent());
    QVERIFY(later != opening);
    QCOMPARE(encodeRefreshBlock(second.blockContent()), later);
    // An exact product also requires that the counter does not start over within these 60 steps. A
    // much longer step would have to keep that in mind.
    QCOMPARE(first.timeCount(), 60 * DemoMatch::SecondsPerStep);

    QVERIFY(!lines.isEmpty());
    const auto &scores = first.teamScores();
    QVERIFY(std::accumulate(scores.cbegin(), scores.cend(), 0) > 0);
    // A line break inside one of these would reach the console as two lines. as_const keeps the
    // range-for from detaching the list.
    for (const QByteArray &line : std::as_const(lines))
        QVERIFY2(!line.contains('\n') && !line.contains('\r'), line.constData());
}

// The three commands are tried on the match itself, without a connection. Each returns the reply
// line, and the roster is looked up afterwards to see that the reply is true.
void TestDemoServer::playerCommandsChangeTheRoster()
{
    DemoMatch match(Seed);

    QCOMPARE(match.makeAdmin("Kai"), QByteArray("Kai is now an admin."));
    QVERIFY(match.findPlayer("Kai")->admin);

    QCOMPARE(match.kick(Zoe), Zoe + " was kicked by the admin.");
    QVERIFY(!match.findPlayer(Zoe));
    QCOMPARE(match.kick(Zoe), "No player named " + Zoe + " is on the server.");

    // Names match byte for byte: case and trailing blanks count.
    QCOMPARE(match.ban("ada vance"), QByteArray("No player named ada vance is on the server."));
    // The blank at the end of the name is repeated in the reply, which is why two blanks stand
    // before "is".
    QCOMPARE(match.ban("Ada Vance "), QByteArray("No player named Ada Vance  is on the server."));
    QCOMPARE(match.ban("Ada Vance"), QByteArray("Ada Vance was banned by the admin."));

    // A banned player never comes back; a kicked one may.
    bool zoeBack = false;
    // Many steps, to give the kicked player a chance to return. The seed fixes the course of the
    // match, so the outcome is the same on each run.
    for (int i = 0; i < 5000; ++i) {
        match.advance();
        QVERIFY(!match.findPlayer("Ada Vance"));
        // Once set it stays set, even if the player leaves again later. The banned player, in
        // contrast, must be absent after each single step.
        zoeBack = zoeBack || match.findPlayer(Zoe);
    }
    QVERIFY(zoeBack);
}

void TestDemoServer::commandLine_data()
{
    using Action = Demo::CommandLine::Action;
    // Each row fills all the columns, but for Help and Version only the action is compared, and
    // for Help part of its message.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Action>("action");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("tickMs");
    QTest::addColumn<int>("loginTimeoutMs");
    QTest::addColumn<QVariant>("password");  // null: left to the caller
    QTest::addColumn<QVariant>("seed");

    QTest::newRow("defaults") << QStringList{} << Action::Run << "127.0.0.1" << 23073 << 1000 << 10000 << QVariant()
                              << QVariant();
    // Takes the edges that are still allowed: port 0, a step of 0 ms and the largest 32-bit seed.
    // The password is given as text and expected as bytes, with the umlaut as the single byte E4.
    QTest::newRow("every option")
        << QStringList{"--bind", "::1",        "--port",    "0", "--password",         "p\u00E4ss word",
                       "--seed", "4294967295", "--tick-ms", "0", "--login-timeout-ms", "250"}
        << Action::Run << "::1" << 0 << 0 << 250 << QVariant(QByteArray("p\xE4ss word")) << QVariant(4294967295u);
    // The one host name accepted here, in whatever case. Another name, such as example.invalid, is
    // an error in the table further down.
    QTest::newRow("localhost by name") << QStringList{"--bind", "LocalHost"} << Action::Run << "127.0.0.1" << 23073
                                       << 1000 << 10000 << QVariant() << QVariant();
    // An empty password is a value that was given, not a missing one, so it is expected as a
    // non-null QVariant holding no bytes.
    QTest::newRow("empty password") << QStringList{"--password", ""} << Action::Run << "127.0.0.1" << 23073 << 1000
                                    << 10000 << QVariant(QByteArray("")) << QVariant();
    QTest::newRow("help") << QStringList{"--help"} << Action::Help << "127.0.0.1" << 23073 << 1000 << 10000
                          << QVariant() << QVariant();
    QTest::newRow("help wins over a bad value") << QStringList{"--port", "x", "-h"} << Action::Help << "127.0.0.1"
                                                << 23073 << 1000 << 10000 << QVariant() << QVariant();
    QTest::newRow("version") << QStringList{"--version"} << Action::Version << "127.0.0.1" << 23073 << 1000 << 10000
                             << QVariant() << QVariant();
}

void TestDemoServer::commandLine()
{
    using Action = Demo::CommandLine::Action;
    QFETCH(QStringList, arguments);
    QFETCH(Action, action);
    QFETCH(QString, address);
    QFETCH(int, port);
    QFETCH(int, tickMs);
    QFETCH(int, loginTimeoutMs);
    QFETCH(QVariant, password);
    QFETCH(QVariant, seed);

    // The first entry is the program name, as in QCoreApplication::arguments(), and is not read as
    // an option.
    const Demo::CommandLine line = Demo::parseCommandLine(QStringList{"vantor-demo-server"} + arguments);
    QCOMPARE(line.action, action);
    if (action == Action::Help)
        QVERIFY(line.message.contains(QStringLiteral("--login-timeout-ms <ms>")));
    if (action != Action::Run)
        return;
    QCOMPARE(line.options.address, QHostAddress(address));
    QCOMPARE(line.options.port, port);
    QCOMPARE(line.options.tick.count(), tickMs);
    QCOMPARE(line.options.loginTimeout.count(), loginTimeoutMs);
    // Compares whether a password was given at all, in both directions, before its value. An empty
    // one must not pass for a missing one.
    QCOMPARE(line.password.has_value(), !password.isNull());
    if (line.password)
        QCOMPARE(*line.password, password.toByteArray());
    QCOMPARE(line.seed.has_value(), !seed.isNull());
    if (line.seed)
        QCOMPARE(*line.seed, seed.toUInt());
}

void TestDemoServer::commandLineErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    // The numeric rows lie just outside the range: 65535 is the last port, 4294967295 the last
    // seed and 3600000 ms the longest step.
    QTest::newRow("port too big") << QStringList{"--port", "65536"} << "not a port number: 65536";
    QTest::newRow("port negative") << QStringList{"--port", "-1"} << "not a port number: -1";
    QTest::newRow("bind a host name") << QStringList{"--bind", "example.invalid"}
                                      << "not an IP address: example.invalid";
    QTest::newRow("seed too big") << QStringList{"--seed", "4294967296"} << "not a seed: 4294967296";
    QTest::newRow("tick over an hour") << QStringList{"--tick-ms", "3600001"} << "not a step length in ms: 3600001";
    // This name has 28 bytes, four over the limit. The message repeats it as it was typed.
    QTest::newRow("a player's name over 24 bytes")
        << QStringList{"--player", "<img src=x onerror=alert(1)>"}
        << "not a player's name (Windows-1252, 1 to 24 bytes): <img src=x onerror=alert(1)>";
    QTest::newRow("login time-out zero") << QStringList{"--login-timeout-ms", "0"} << "not a login time-out in ms: 0";
    // A misspelt option has to fail. If it were skipped, the server would run without the value
    // the caller meant to set.
    QTest::newRow("unknown option") << QStringList{"--pasword", "x"} << "Unknown option 'pasword'.";
    QTest::newRow("value missing") << QStringList{"--port"} << "Missing value after '--port'.";
}

void TestDemoServer::commandLineErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    const Demo::CommandLine line = Demo::parseCommandLine(QStringList{"vantor-demo-server"} + arguments);
    QCOMPARE(line.action, Demo::CommandLine::Action::Fail);
    QCOMPARE(line.message, message);
}

void TestDemoServer::wrongPasswordIsRejectedAndClosed_data()
{
    // The bytes go out as they stand, line end included, so a row can also vary the framing.
    QTest::addColumn<QByteArray>("sent");

    QTest::newRow("wrong") << QByteArray("letmein\r\n");
    QTest::newRow("empty") << QByteArray("\r\n");
    QTest::newRow("other case") << QByteArray("S3CRET PASS\r\n");
    QTest::newRow("trailing blank") << QByteArray("s3cret pass \r\n");
    // One CR belongs to the line end and is dropped. The other stays, so the line compared is the
    // password plus a CR, which is wrong.
    QTest::newRow("second CR stays in the line") << QByteArray("s3cret pass\r\r\n");
    // Before the login, whatever comes as the first line is taken as the password, commands
    // included.
    QTest::newRow("a command instead") << QByteArray("REFRESH\r\n");
}

void TestDemoServer::wrongPasswordIsRejectedAndClosed()
{
    QFETCH(QByteArray, sent);

    DemoServerProcess server(DemoProcess);
    QVERIFY(server.start());
    AdminLink admin;
    QVERIFY(admin.connectTo(server.port()));
    admin.send(sent);

    QByteArray line;
    QVERIFY(admin.readLine(&line));
    QCOMPARE(line, Rejection);
    QVERIFY(admin.closedByServer());
    // Nothing may follow the rejection, so the buffer must be empty once the connection is closed.
    QCOMPARE(admin.input, QByteArray());
    // The log reaches the test by another way than the socket and may lag behind it, so the check
    // is repeated until the line is there.
    QTRY_VERIFY_WITH_TIMEOUT(server.logged("login rejected from " + admin.peer + ": wrong password"), ReplyTimeoutMs);

    // The seat is free again.
    AdminLink next;
    QVERIFY(next.login(server.port()));
}

// Each row carries the right password and differs only in how the bytes are cut up and ended. All
// of them have to lead to the welcome.
void TestDemoServer::passwordLineFraming_data()
{
    QTest::addColumn<QByteArrayList>("pieces");

    QTest::newRow("CR LF") << QByteArrayList{Password + "\r\n"};
    QTest::newRow("LF alone") << QByteArrayList{Password + "\n"};
    QTest::newRow("split over segments") << QByteArrayList{"s3c", "ret pa", "ss\r", "\n"};
    // Password and command arrive in one go. Only the first line is the password, and the welcome
    // must come before anything the command brings.
    QTest::newRow("with a command behind it") << QByteArrayList{Password + "\r\nREFRESH\r\n"};
}

void TestDemoServer::passwordLineFraming()
{
    QFETCH(QByteArrayList, pieces);

    DemoServerProcess server(DemoProcess);
    QVERIFY(server.start());
    AdminLink admin;
    QVERIFY(admin.connectTo(server.port()));
    for (const QByteArray &piece : std::as_const(pieces)) {
        admin.send(piece);
        // Gives each piece time to leave and be read by itself. Sent without a pause, the pieces
        // could arrive joined, and the split would go untested.
        QTest::qWait(20);
    }

    QByteArray line;
    QVERIFY(admin.readLine(&line));
    QVERIFY2(line.startsWith("Welcome, admin."), line.constData());
    QVERIFY(server.logged("login accepted from " + admin.peer));
}

void TestDemoServer::refreshSendsTheLineAndTheBlock()
{
    DemoServerProcess server(DemoProcess);
    QVERIFY(server.start());
    AdminLink admin;
    QVERIFY(admin.login(server.port()));

    // With the match standing still, the block depends on the seed alone, so a match built in the
    // test can supply the expected bytes.
    const auto block = admin.refresh();
    QVERIFY(block);
    // A standing match (tick 0) sends exactly the opening block of its seed.
    QCOMPARE(*block, encodeRefreshBlock(DemoMatch(Seed).blockContent()));
    // That nothing comes cannot be waited for as a condition, so stray bytes get a fixed time to
    // show up.
    QTest::qWait(200);
    QCOMPARE(admin.input, QByteArray());  // the block has no terminator and nothing follows

    const Admin::DecodedBlock decoded = Admin::decodeRefreshBlock(*block);
    QVERIFY(rowNames(decoded).contains(Zoe));
    QCOMPARE(decoded.mapName, QStringLiteral("Map: Harbor"));
    // No time has been played, and the round counts as two whole hours: the decoder's text drops
    // parts of an hour.
    QCOMPARE(decoded.time, QStringLiteral("Time: 0/2"));

    // Asked again, answered again.
    QVERIFY(admin.refresh());
}

void TestDemoServer::playerCommandsAnswerAndShowAtNextRefresh_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("reply");
    // The name column is the player to look for afterwards, not always the one in the command. In
    // the two rows whose command misses, it is the player who must still be there.
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("stillThere");

    QTest::newRow("kick") << "/kick " + Zoe << Zoe + " was kicked by the admin." << Zoe << false;
    QTest::newRow("ban") << QByteArray("/ban Rook Marlow") << QByteArray("Rook Marlow was banned by the admin.")
                         << QByteArray("Rook Marlow") << false;
    QTest::newRow("admin") << QByteArray("/adm Kai") << QByteArray("Kai is now an admin.") << QByteArray("Kai") << true;
    QTest::newRow("kick, name in other case")
        << QByteArray("/kick zo\xEB quill") << QByteArray("No player named zo\xEB quill is on the server.") << Zoe
        << true;
    // Here the letter is sent as the two bytes C3 AB, while the roster holds the single byte EB.
    // Names are compared as bytes, so nobody is found, and the reply repeats the bytes as sent.
    QTest::newRow("kick, name in UTF-8") << QByteArray("/kick Zo\xC3\xAB Quill")
                                         << QByteArray("No player named Zo\xC3\xAB Quill is on the server.") << Zoe
                                         << true;
}

void TestDemoServer::playerCommandsAnswerAndShowAtNextRefresh()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, name);
    QFETCH(bool, stillThere);

    DemoServerProcess server(DemoProcess);
    QVERIFY(server.start());
    AdminLink admin;
    QVERIFY(admin.login(server.port()));
    const auto before = admin.refresh();
    QVERIFY(before);
    // Kept as a starting point, so the test need not know how many players a seed begins with.
    const qsizetype rowsBefore = Admin::decodeRefreshBlock(*before).rows.size();

    QByteArray line;
    QVERIFY(admin.ask(command, &line));
    QCOMPARE(line, reply);

    const auto after = admin.refresh();
    QVERIFY(after);
    const Admin::DecodedBlock decoded = Admin::decodeRefreshBlock(*after);
    QCOMPARE(rowNames(decoded).contains(name), stillThere);
    // A kick or ban must take away one row and no other: from 12 rows, 11 would be left. The match
    // stands still, so no one joins or leaves between the two blocks.
    QCOMPARE(decoded.rows.size(), rowsBefore - (stillThere ? 0 : 1));
}

void TestDemoServer::otherLinesAreEchoed_data()
{
    // The rows come close to real commands and miss them by case, by a blank or by a missing
    // argument. Commands are matched exactly, so each must be answered as unknown.
    QTest::addColumn<QByteArray>("sent");

    QTest::newRow("text") << QByteArray("hello there");
    QTest::newRow("refresh in lower case") << QByteArray("refresh");
    QTest::newRow("refresh with a blank") << QByteArray("REFRESH ");
    QTest::newRow("kick without its blank") << QByteArray("/kick");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("8-bit bytes") << QByteArray("\xE9t\xE9 say");
    QTest::newRow("say without its blank") << QByteArray("say");
    QTest::newRow("say in upper case") << QByteArray("SAY hello");
}

void TestDemoServer::otherLinesAreEchoed()
{
    QFETCH(QByteArray, sent);

    DemoServerProcess server(DemoProcess);
    QVERIFY(server.start());
    AdminLink admin;
    QVERIFY(admin.login(server.port()));

    QByteArray line;
    QVERIFY(admin.ask(sent, &line));
    // The line is repeated byte for byte, including a blank at its end. For an empty line, the
    // answer stops right after the blank behind the colon.
    QCOMPARE(line, "Unknown command: " + sent);
}

void TestDemoServer::sayIsBroadcastAndLogged_data()
{
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("text") << QByteArray("Server restarts in 5 minutes");
    QTest::newRow("8-bit bytes") << QByteArray("\xE9t\xE9");
    QTest::newRow("empty") << QByteArray();
    // What follows "say " is text only. The word must be broadcast and must not end the server.
    QTest::newRow("a command as text") << QByteArray("SHUTDOWN");
}

void TestDemoServer::sayIsBroadcastAndLogged()
{
    QFETCH(QByteArray, text);

    DemoServerProcess server(DemoProcess);
    QVERIFY(server.start());
    AdminLink admin;
    QVERIFY(admin.login(server.port()));

    QByteArray line;
    QVERIFY(admin.ask("say " + text, &line));
    QCOMPARE(line, "Server: " + text);
    // The reply carries the bytes as sent, while the log is text, so the expected line is first
    // converted from Windows-1252.
    QTRY_VERIFY_WITH_TIMEOUT(
        server.logged(QStringLiteral("broadcast to the players: \"%1\"").arg(Text::Cp1252::toText(text))),
        ReplyTimeoutMs);
}

void TestDemoServer::farewellIsLoggedNotAnswered()
{
    DemoServerProcess server(DemoProcess);
    QVERIFY(server.start());
    AdminLink admin;
    QVERIFY(admin.login(server.port()));

    admin.send("Admin disconnected\r\n");
    // The farewell gets no reply to wait for, so the log shows when the server has read it.
    QTRY_VERIFY_WITH_TIMEOUT(server.logged(QStringLiteral("the admin is leaving")), ReplyTimeoutMs);
    admin.socket.disconnectFromHost();
    // Once the server has logged the close, it can send nothing more, which makes the check for an
    // empty input below conclusive.
    QTRY_VERIFY_WITH_TIMEOUT(server.log().last().endsWith(QStringLiteral(" closed")), ReplyTimeoutMs);
    QCOMPARE(admin.input, QByteArray());
    QVERIFY(server.logged(QStringLiteral("received: \"Admin disconnected\"")));
}

void TestDemoServer::oneAdminAtATime_data()
{
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("answer");
    // The %1 is filled in by the test, because the client's port is known only once it has
    // connected.
    QTest::addColumn<QString>("logLine");

    // Only a client that knows the password learns that the seat is taken.
    QTest::newRow("right password") << Password << Busy << QStringLiteral("refused %1: another admin is connected");
    // The same answer as when the seat is free, so a wrong password says nothing about whether an
    // admin is connected.
    QTest::newRow("wrong password") << QByteArray("letmein") << Rejection
                                    << QStringLiteral("login rejected from %1: wrong password");
}

void TestDemoServer::oneAdminAtATime()
{
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, answer);
    QFETCH(QString, logLine);

    DemoServerProcess server(DemoProcess);
    QVERIFY(server.start());
    AdminLink first;
    QVERIFY(first.login(server.port()));

    AdminLink second;
    QVERIFY(second.connectTo(server.port()));
    QByteArray line;
    QVERIFY(second.ask(password, &line));
    QCOMPARE(line, answer);
    QVERIFY(second.closedByServer());
    QTRY_VERIFY_WITH_TIMEOUT(server.logged(logLine.arg(second.peer)), ReplyTimeoutMs);

    // The first is undisturbed, and once it leaves the next one gets in.
    QVERIFY(first.refresh());
    first.socket.disconnectFromHost();
    AdminLink third;
    // The server has to notice the close before the seat is free. If the third client logged in
    // sooner, it could still be told that another admin is connected.
    QTRY_VERIFY_WITH_TIMEOUT(server.logged("admin connection from " + first.peer + " closed"), ReplyTimeoutMs);
    QVERIFY(third.login(server.port()));
    QVERIFY(third.refresh());
}

void TestDemoServer::silentClientDoesNotHoldTheSeat()
{
    DemoServerProcess server(DemoProcess);
    QVERIFY(server.start(PatientLogin));
    AdminLink silent;
    // Waits for the server's own log line, so that the silent client is certainly taken in before
    // the admin arrives.
    QVERIFY(silent.connectAndWait(server));

    AdminLink admin;
    QVERIFY(admin.login(server.port()));
    QVERIFY(admin.refresh());

    // The early client still waits; its password now finds the seat taken.
    QCOMPARE(silent.socket.state(), QAbstractSocket::ConnectedState);
    QByteArray line;
    // The right password comes too late here: the seat goes to the first to log in, not the first
    // to connect.
    QVERIFY(silent.ask(Password, &line));
    QCOMPARE(line, Busy);
    QVERIFY(silent.closedByServer());
    QVERIFY(admin.refresh());
}

void TestDemoServer::pendingLoginTimesOut_data()
{
    QTest::addColumn<QByteArray>("sent");

    QTest::newRow("nothing") << QByteArray();
    // Bytes without a line end are not yet a login, so they must not keep the connection open.
    QTest::newRow("half a password line") << QByteArray("s3cret");
}

void TestDemoServer::pendingLoginTimesOut()
{
    QFETCH(QByteArray, sent);

    DemoServerProcess server(DemoProcess);
    QVERIFY(server.start({"--login-timeout-ms", "300"}));
    AdminLink admin;
    // The admin logs in before the idle client connects, so by the time that one is closed for its
    // 300 ms, the admin has been connected for longer than that.
    QVERIFY(admin.login(server.port()));
    AdminLink idle;
    QVERIFY(idle.connectAndWait(server));
    idle.send(sent);

    QVERIFY(idle.closedByServer());
    // A time-out closes without a word to the client, and the reason stands only in the log.
    QCOMPARE(idle.input, QByteArray());
    QTRY_VERIFY_WITH_TIMEOUT(server.logged("no password from " + idle.peer + " within 300 ms; closing"),
                             ReplyTimeoutMs);

    // The time-out is for the login only: the admin, in for longer, stays.
    QVERIFY(admin.refresh());
    QCOMPARE(admin.socket.state(), QAbstractSocket::ConnectedState);
}

void TestDemoServer::fullRoomClosesTheLongestSilent()
{
    DemoServerProcess server(DemoProcess);
    // The long login time-out keeps the room full. With a short one, waiting clients could be
    // closed for that reason, and the check on who makes way would prove nothing.
    QVERIFY(server.start(PatientLogin));
    // Four addresses, so that no one address is over its own cap.
    std::array<AdminLink, DemoServer::MaxPendingLogins> waiting;
    // The division fills one address up to its cap before it goes on to the next. If the cap were
    // 4, clients 0 to 3 would share the first address and 4 to 7 the second. Waiting for each in
    // turn also fixes who has been silent longest.
    for (size_t i = 0; i < waiting.size(); ++i)
        QVERIFY(waiting[i].connectAndWait(server, otherAddress(int(i / DemoServer::MaxPendingPerAddress))));

    // The newcomer gets in; the one silent longest makes way, and is told why.
    AdminLink admin;
    QVERIFY(admin.login(server.port()));
    QByteArray line;
    QVERIFY(waiting.front().readLine(&line));
    QCOMPARE(line, Crowded);
    QVERIFY(waiting.front().closedByServer());
    QTRY_VERIFY_WITH_TIMEOUT(
        server.logged("closing " + waiting.front().peer + ", silent longest, to make room for a newcomer"),
        ReplyTimeoutMs);
    // Just one client makes way for the newcomer, so all the others must still be connected.
    for (size_t i = 1; i < waiting.size(); ++i)
        QCOMPARE(waiting[i].socket.state(), QAbstractSocket::ConnectedState);
    QVERIFY(admin.refresh());
}

void TestDemoServer::squattersCannotKeepTheAdminOut_data()
{
    QTest::addColumn<int>("squatters");
    QTest::addColumn<int>("addresses");

    // The cast gives the constant the int type of its column.
    QTest::newRow("as many as the room holds") << int(DemoServer::MaxPendingLogins) << 4;
    QTest::newRow("40 from 10 addresses") << 40 << 10;
    QTest::newRow("40 from 40 addresses") << 40 << 40;
    // A single address can hold no more places than its own cap allows, so here it is that cap
    // that is tested and not the size of the room.
    QTest::newRow("40 from one address") << 40 << 1;
}

// Clients that say nothing and come back the moment they are closed, as fast
// as the system lets them: each admin that sends the password at once gets in.
void TestDemoServer::squattersCannotKeepTheAdminOut()
{
    QFETCH(int, squatters);
    QFETCH(int, addresses);
    constexpr int Attempts = 5;

    DemoServerProcess server(DemoProcess);
    QVERIFY(server.start(PatientLogin));
    // Squatter can be neither copied nor moved, so the vector holds pointers. The crowd lives
    // until the test ends and keeps reconnecting during each wait.
    std::vector<std::unique_ptr<Squatter>> crowd;
    // Deals the addresses out in turn: 40 squatters over 10 addresses gives 4 on each.
    for (int i = 0; i < squatters; ++i)
        crowd.push_back(std::make_unique<Squatter>(server.port(), otherAddress(i % addresses)));
    const auto connections = [&] {
        int total = 0;
        for (const auto &squatter : crowd)
            total += squatter->connections();
        return total;
    };
    // The room is as full as they can make it before the admin comes.
    const qsizetype held =
        std::min<qsizetype>({squatters, DemoServer::MaxPendingLogins, addresses * DemoServer::MaxPendingPerAddress});
    // The expected number is the smallest of three: the squatters, the places in the room, and
    // what the addresses may hold together. The log lines count arrivals, so reconnects add to
    // them, hence at least and not exactly.
    QTRY_VERIFY_WITH_TIMEOUT(server.log().filter(QStringLiteral("; waiting for the password")).size() >= held,
                             ReplyTimeoutMs);

    for (int attempt = 0; attempt < Attempts; ++attempt) {
        AdminLink admin;
        // login() would run the event loop between connecting and sending, and the squatters
        // reconnect in that same loop. Sending at once keeps the time in which the newcomer counts
        // as silent short.
        QVERIFY2(admin.loginAtOnce(server.port()), qPrintable(QStringLiteral("attempt %1").arg(attempt)));
        QVERIFY(admin.refresh());
        admin.socket.disconnectFromHost();
        // The next attempt needs a free seat, so the server must have seen this admin leave first.
        QTRY_VERIFY_WITH_TIMEOUT(server.logged("admin connection from " + admin.peer + " closed"), ReplyTimeoutMs);
    }
    // The squatters were at it all along.
    QVERIFY(connections() > squatters);
}

void TestDemoServer::passwordTextIsNeverLogged_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("right") << Password + "\r\n" << true;
    QTest::newRow("right, a command behind it") << Password + "\r\nREFRESH\r\n" << true;
    QTest::newRow("wrong") << QByteArray("hunter2 typo\r\n") << false;
    // The rejected line contains the whole right password, so logging a wrong entry would give the
    // right one away.
    QTest::newRow("right with a trailing blank") << Password + " \r\n" << false;
}

// Only the start-up line announces the server's own password.
void TestDemoServer::passwordTextIsNeverLogged()
{
    QFETCH(QByteArray, sent);
    QFETCH(bool, accepted);

    DemoServerProcess server(DemoProcess);
    QVERIFY(server.start());
    AdminLink admin;
    QVERIFY(admin.connectTo(server.port()));
    admin.send(sent);
    const QString verdict =
        accepted ? "login accepted from " + admin.peer : "login rejected from " + admin.peer + ": wrong password";
    QTRY_VERIFY_WITH_TIMEOUT(server.logged(verdict), ReplyTimeoutMs);
    QVERIFY(server.logged("password line received from " + admin.peer));
    admin.socket.disconnectFromHost();
    // The close is the last thing logged for this client, so from here on the log is complete and
    // can be searched.
    QTRY_VERIFY_WITH_TIMEOUT(server.log().last().endsWith(QStringLiteral(" closed")), ReplyTimeoutMs);

    // The text before the first CR, so a command sent behind the password is not part of it. Each
    // row contains a CR, which first() relies on, since a length of -1 is not allowed.
    const QString typed = QString::fromLatin1(sent.first(sent.indexOf('\r')));
    for (const QString &line : server.log()) {
        // The start-up line is compared as a whole, so the password inside any other line still
        // fails the test.
        if (line == QStringLiteral("Password: ") + QString::fromLatin1(Password))
            continue;
        QVERIFY2(!line.contains(typed) && !line.contains(QString::fromLatin1(Password)), qPrintable(line));
    }
}

void TestDemoServer::endlessLineIsCutOff()
{
    DemoServerProcess server(DemoProcess);
    QVERIFY(server.start());
    AdminLink admin;
    QVERIFY(admin.connectTo(server.port()));

    // More than twice the limit and without a line end, so the server has to stop collecting
    // before it has seen a complete line.
    admin.send(QByteArray(40000, 'x'));
    QVERIFY(admin.closedByServer());
    QTRY_VERIFY_WITH_TIMEOUT(server.logged("cutting off " + admin.peer + ": a line longer than 16384 bytes"),
                             ReplyTimeoutMs);

    // The server itself carries on.
    AdminLink next;
    QVERIFY(next.login(server.port()));
}

void TestDemoServer::runningMatchPrintsLines()
{
    DemoServerProcess server(DemoProcess);
    // A step every 10 ms makes the match produce enough lines well within the time-out.
    QVERIFY(server.start({"--tick-ms", "10"}));
    AdminLink admin;
    QVERIFY(admin.login(server.port()));
    const auto opening = admin.refresh();
    QVERIFY(opening);

    // Kills, chat and joins arrive as ordinary lines while the match runs,
    // and the next block shows the match moved on.
    QTRY_VERIFY_WITH_TIMEOUT(admin.input.count('\n') >= 5, ReplyTimeoutMs);
    // The lines counted above are still in input. refresh() moves them to earlier on its way to
    // the REFRESH line, which is why that list is checked afterwards.
    const auto later = admin.refresh();
    QVERIFY(later);
    QVERIFY(admin.earlier.size() >= 5);
    QVERIFY(*later != *opening);
}

void TestDemoServer::shutdownEndsTheServer()
{
    DemoServerProcess server(DemoProcess);
    QVERIFY(server.start());
    AdminLink admin;
    QVERIFY(admin.login(server.port()));

    QByteArray line;
    // The goodbye has to arrive before the connection closes, so it is read first and the close is
    // awaited after it.
    QVERIFY(admin.ask("SHUTDOWN", &line));
    QCOMPARE(line, QByteArray("The server is shutting down. Goodbye."));
    QVERIFY(admin.closedByServer());

    // The exit status and code mean something only once the process has ended, so its state is
    // awaited before they are read.
    QTRY_COMPARE_WITH_TIMEOUT(server.process().state(), QProcess::NotRunning, ReplyTimeoutMs);
    QCOMPARE(server.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(server.process().exitCode(), 0);
    QVERIFY(server.logged(QStringLiteral("shutting down")));
}

void TestDemoServer::badOptionsFailAtStart_data()
{
    // The exact messages are checked on the parser alone. These rows only show that the executable
    // acts on a bad option.
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("port too big") << QStringList{"--port", "65536"};
    QTest::newRow("port not a number") << QStringList{"--port", "http"};
    QTest::newRow("bind not an address") << QStringList{"--bind", "example.invalid"};
    QTest::newRow("tick not a number") << QStringList{"--tick-ms", "fast"};
    QTest::newRow("a player's name over 24 bytes") << QStringList{"--player", "<img src=x onerror=alert(1)>"};
    QTest::newRow("login time-out zero") << QStringList{"--login-timeout-ms", "0"};
    QTest::newRow("login time-out negative") << QStringList{"--login-timeout-ms", "-5"};
}

void TestDemoServer::badOptionsFailAtStart()
{
    QFETCH(QStringList, arguments);

    QProcess process;
    // Started directly, since these runs must end before there is a port to connect to.
    process.start(QStringLiteral(VANTOR_DEMO_SERVER), arguments);
    // A server that accepted the option would go on running, so this wait is what would fail.
    QVERIFY(process.waitForFinished(DemoServerProcess::StartTimeout));
    // A crash also leaves a process that has finished, so a normal exit is required before the
    // exit code is judged.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY(process.exitCode() != 0);
    QVERIFY(process.readAllStandardError().startsWith("vantor-demo-server: "));
}

// The .moc below covers Squatter as well, since both Q_OBJECT classes are defined in this .cpp.
QTEST_GUILESS_MAIN(TestDemoServer)
#include "tst_demo_server.moc"
