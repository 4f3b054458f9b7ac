// SPDX-License-Identifier: GPL-3.0-or-later
// The command-line client as a separate process against a loopback peer that
// records every byte: what each command sends, what it prints, how it ends.

#include "admin/ProtocolLines.h"
#include "demo-server/RefreshBlockEncoder.h"
#include "support/CliProcess.h"
#include "support/HiddenControls.h"
#include "support/LoopbackPeer.h"
#include "support/NeverAcceptingListener.h"
#include "support/ReachableCopy.h"
#include "support/SlowReaderPeer.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <thread>

using Demo::BlockContent;
using Demo::encodeRefreshBlock;
using TestSupport::cliArgs;
using TestSupport::CliProcess;
using TestSupport::cliTarget;
using TestSupport::everyByteBlock;
using TestSupport::everyByteLine;
using TestSupport::hiddenControlInUtf8;
using TestSupport::LoopbackPeer;
using TestSupport::NeverAcceptingListener;
using TestSupport::SlowReaderPeer;
namespace ProtocolLines = Admin::ProtocolLines;

namespace {

// Runs the program named by VANTOR_CLI as a child process and judges it from outside, by the lines
// a peer recorded, its stdout and stderr, and its exit code. init() gives each row a fresh peer; a
// test hooks its answers to lineReceived, then starts the client with cliTarget(port) and a
// command. That peer lives on the test's own event loop, so it reads and answers only while the
// test waits through Qt. Tests therefore wait for a line, or for the client to be gone, before
// they compare.
const QString Cli = QStringLiteral(VANTOR_CLI);
// Plain ASCII, so the text handed to the client and the first line at the peer are the same bytes
// in any of the encodings involved.
const QByteArray Password = "s3cret";
// The client's last line whenever it leaves by itself. It is missing when the server closed first
// or when earlier lines could not be sent.
const QByteArray Farewell = "Admin disconnected";
const QByteArray Rejection = "Invalid server password. Cannot login.";
// Long enough for the client to reach the end of a large input; well short of
// the grace a closing connection has to hand over its last bytes.
constexpr auto ServerStall = std::chrono::milliseconds(1500);

// How the far end behaves in a run.
enum class Peer {
    // No handler is attached: the peer records lines and answers nothing, which is enough for
    // "send" and for runs that end before connecting.
    Serves,
    Refuses,
    Rejects,
    // Set up exactly like Serves; the separate name marks the row in which the missing answer is
    // the point.
    Silent,
    // Closes on the first line it gets, which is the password, so the client's own line is still
    // outstanding.
    ClosesAfterLogin,
    // Answers REFRESH with the announcement and 600 bytes of the block, then closes.
    ClosesMidBlock,
    NeverAccepts,
    // A relay's answers, in its own words:
    RelayLocksOut,     // the login turned away
    RelayDenies,       // "Not allowed for <role>: <line>" for each line
    RelayCannotSend,   // "Not sent, the game server is unreachable: <line>"
    RelayHasNoStatus,  // REFRESH answered with "No status: ..."
    RelayCutsOff,      // the cut-off line after the first line, then a close
    RelayNamesOthers,  // "Not allowed" for a line of someone else's
};

// A block with the awkward parts: a high byte in a name, a name length of 27
// that runs on into the next slot, a map length of 200, a negative time, a
// game mode without a name and the largest team score.
TRefreshBlock awkwardBlock()
{
    BlockContent content;
    content.players[0] = {
        .name = "Zo\xEB Quill", .team = 1, .score = 3, .deaths = 1, .ping = 42, .number = 7, .ip = {192, 168, 0, 12}};
    // The length of 27 goes three bytes past the 24 characters given. Those bytes are the start of
    // the next slot: its length byte 4, then 0x80 and "u" of the name there. Readers therefore
    // show the 24 letters, a control character 4 and "€u", which is what the rows in
    // statusOutput_data expect. Changing the next player's name changes this one too.
    content.players[1] = {.name = "ABCDEFGHIJKLMNOPQRSTUVWX", .nameLength = 27, .team = 4, .ping = 5, .number = 9};
    content.players[2] = {.name = "\x80uro", .team = 0, .score = 65535, .ip = {10, 0, 0, 1}};
    content.teamScores = {1, 2, 0, 65535};
    // 17 characters, of which the expected outputs hold 16, "Harbor Lights Ba". The length of 200
    // below must not make a reader run past the field.
    content.map = "Harbor Lights Bay";
    content.mapLength = 200;
    // The status table divides both times by 3600, so these two come out as "-1/2", while the JSON
    // output keeps the stored numbers. A negative time must survive both.
    content.timeCount = -3600;
    content.timeTotal = 7200;
    content.scoreLimit = 50;
    // Has no name: the JSON output gives null for it, and the table leaves the label "Game Mode:"
    // with nothing behind it.
    content.mode = 6;
    return encodeRefreshBlock(content);
}

QByteArray blockBytes(const TRefreshBlock &block)
{
    // The explicit size keeps the zero bytes a block is full of, and the copy lets callers pass a
    // temporary block.
    return QByteArray(block.data(), block.size());
}

}  // namespace

// Lets Peer travel in a QVariant, which is how a data column hands its values to QFETCH.
Q_DECLARE_METATYPE(Peer)

class TestCli : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void wireBytes_data();
    void wireBytes();
    void exitCodes_data();
    void exitCodes();
    void passwordSources_data();
    void passwordSources();
    void passwordFileErrors_data();
    void passwordFileErrors();
    void passwordLeavesTheEnvironment();
    void keptOutOfCoreDumps();
    void noPasswordWithoutTerminal();
    void passwordFromStdin();
    void rememberedAddressAndPort();
    void serverText_data();
    void serverText();
    void statusOutput_data();
    void statusOutput();
    void relayMarksWhatIsNotNew_data();
    void relayMarksWhatIsNotNew();
    void noControlReachesTheTerminal_data();
    void noControlReachesTheTerminal();
    void tailEnds_data();
    void tailEnds();
    void ignoredHangupStaysIgnored();
    void closedStandardStreams_data();
    void closedStandardStreams();
    void unwritableHelpIsExitOne();
    void slowServerGetsTheWholeBatch();
    void batchToSlowReader_data();
    void batchToSlowReader();
    void secondSignalSaysWhatWasNotSent();
    void closedStdoutEndsQuietlyWithFarewell();
    void stuckStdoutStillEndsOnSignal();

private:
    // Answers each "REFRESH" with the awkward block, as a server would.
    void answerRefresh();

    // Valid from init() to cleanup(). Handlers name it as their context object as well as their
    // sender, so they vanish with it and cannot act in a later row.
    std::unique_ptr<LoopbackPeer> m_peer;
};

// Qt Test calls this before every test function and before each row of one, so lines() and
// connectionCount() start from nothing each time.
void TestCli::init()
{
    m_peer = std::make_unique<LoopbackPeer>();
}

void TestCli::cleanup()
{
    m_peer.reset();
}

void TestCli::answerRefresh()
{
    // Matches the exact line, so the password and the farewell pass through here without an
    // answer.
    connect(m_peer.get(), &LoopbackPeer::lineReceived, m_peer.get(), [this](const QByteArray &line) {
        if (line == "REFRESH")
            m_peer->send("REFRESH\r\n" + blockBytes(awkwardBlock()));
    });
}

void TestCli::wireBytes_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArrayList>("sent");  // between the password and the farewell

    // "ë" becomes 0xEB and "€" 0x80, while the snowman has no place in Windows-1252 and is sent as
    // "?". The expected literal is split after \x80 because a digit directly behind it would be
    // read as part of the escape.
    QTest::newRow("send: each line in order, Windows-1252") << cliArgs({"send", "first", "Zoë's €5 ☃"}) << QByteArray()
                                                            << QByteArrayList{"first",
                                                                              "Zo\xEB's \x80"
                                                                              "5 ?"};
    // Without the "--" the parser would take "-x" for an option.
    QTest::newRow("send: a line beginning with a dash, after --")
        << cliArgs({"send", "--", "-x"}) << QByteArray() << QByteArrayList{"-x"};
    // The name is sent as one argument, blank included, behind the server's own command word;
    // "admin" is shortened to "/adm" on the wire.
    QTest::newRow("kick") << cliArgs({"kick", "Zoë Quill"}) << QByteArray() << QByteArrayList{"/kick Zo\xEB Quill"};
    QTest::newRow("ban") << cliArgs({"ban", "Kai"}) << QByteArray() << QByteArrayList{"/ban Kai"};
    QTest::newRow("admin") << cliArgs({"admin", "Kai"}) << QByteArray() << QByteArrayList{"/adm Kai"};
    QTest::newRow("shutdown, server stays") << cliArgs({"shutdown"}) << QByteArray() << QByteArrayList{"SHUTDOWN"};
    QTest::newRow("status") << cliArgs({"status"}) << QByteArray() << QByteArrayList{"REFRESH"};
    QTest::newRow("tail sends nothing") << cliArgs({"tail"}) << QByteArray() << QByteArrayList{};
    QTest::newRow("shell: stdin lines in order")
        << cliArgs({"shell"}) << QByteArray("a\nb\n") << QByteArrayList{"a", "b"};
    // Three rules in one input: the CR of a CR LF is dropped, an empty line is sent as an empty
    // line, and text after the last LF still counts as a line. The UTF-8 pair C3 AB reaches the
    // server as the single byte EB.
    QTest::newRow("shell is the default; CR LF and a last line without LF")
        << QStringList() << QByteArray("one\r\n\r\nZo\xC3\xAB") << QByteArrayList{"one", "", "Zo\xEB"};
}

void TestCli::wireBytes()
{
    QFETCH(QStringList, command);
    QFETCH(QByteArray, input);
    QFETCH(QByteArrayList, sent);

    // Attached for all rows, though only "status" asks; it must have its block to end with 0.
    answerRefresh();
    CliProcess cli(Cli, QString::fromLatin1(Password));
    // A tail runs for as long as the server stays, so the test has to end it. For the row with no
    // command the list is empty and this is false.
    const bool tail = command.startsWith(QStringLiteral("tail"));
    cli.start(cliTarget(m_peer->port()) + command, input);
    if (tail) {
        // The signal must come after the login. Sent earlier, it could end the client before there
        // is a connection to say farewell on.
        QVERIFY(m_peer->waitForLines(1));
        cli.process().terminate();
    }
    QVERIFY(cli.waitForExit());
    QVERIFY2(cli.exitCode() == 0, cli.err().constData());
    // The client's exit does not mean the peer has read everything; its lines are complete once it
    // has seen the connection end.
    QVERIFY(m_peer->waitForClientGone());
    QCOMPARE(m_peer->lines(), QByteArrayList{Password} + sent + QByteArrayList{Farewell});
}

// The number at the start of a row's name is the exit code it expects: 0 done, 1 connection lost
// or refused, 2 wrong usage, 3 password rejected, 4 timed out, 5 locked out by the relay, 6 not
// allowed, 7 not passed on by the relay.
void TestCli::exitCodes_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<Peer>("peer");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");  // on stderr

    QTest::newRow("0 done") << cliArgs({"send", "x"}) << Peer::Serves << 0 << QString();
    QTest::newRow("1 connection refused")
        << cliArgs({"status"}) << Peer::Refuses << 1 << QStringLiteral(": connection refused (socket error 10061)\n");
    QTest::newRow("1 server closes while the lines are answered")
        << cliArgs({"send", "x"}) << Peer::ClosesAfterLogin << 1 << QStringLiteral("Connection Closed Gracefully.");
    QTest::newRow("1 server closes in the middle of the block")
        << cliArgs({"status"}) << Peer::ClosesMidBlock << 1 << QStringLiteral("Connection Closed Gracefully.");
    // The third character is the letter O, not a zero.
    QTest::newRow("2 port text no number") << cliArgs({"-p", "23O73", "status"}) << Peer::Serves << 2
                                           << QStringLiteral("'23O73' is not a valid integer value.");
    // Hexadecimal is accepted, so this is read as 65536, one above the highest port, and fails on
    // the range instead of the format.
    QTest::newRow("2 port out of range") << cliArgs({"-p", "0x10000", "status"}) << Peer::Serves << 2
                                         << QStringLiteral("'0x10000' is not a valid port number");
    QTest::newRow("2 unknown command") << cliArgs({"frobnicate"}) << Peer::Serves << 2
                                       << QStringLiteral("Unknown command");
    QTest::newRow("2 unknown option") << cliArgs({"--frob", "status"}) << Peer::Serves << 2 << QStringLiteral("frob");
    QTest::newRow("2 kick without a name") << cliArgs({"kick"}) << Peer::Serves << 2 << QStringLiteral("kick NAME");
    QTest::newRow("2 two names") << cliArgs({"ban", "a", "b"}) << Peer::Serves << 2 << QStringLiteral("ban NAME");
    // Passed on as it is, this one argument would reach the server as two lines, the second of
    // them a SHUTDOWN. It is refused before any connection is made.
    QTest::newRow("2 a line break inside a line")
        << cliArgs({"send", "a\nSHUTDOWN"}) << Peer::Serves << 2 << QStringLiteral("line break");
    QTest::newRow("2 --json without status")
        << cliArgs({"shell", "--json"}) << Peer::Serves << 2 << QStringLiteral("--json");
    QTest::newRow("2 --timeout 0") << cliArgs({"-t", "0", "status"}) << Peer::Serves << 2
                                   << QStringLiteral("--timeout");
    QTest::newRow("2 --wait negative") << cliArgs({"-w", "-5", "status"}) << Peer::Serves << 2
                                       << QStringLiteral("--wait");
    QTest::newRow("3 password rejected") << cliArgs({"send", "x"}) << Peer::Rejects << 3
                                         << QString::fromLatin1(Rejection);
    QTest::newRow("5 relay: locked out") << cliArgs({"send", "x"}) << Peer::RelayLocksOut << 5
                                         << QString::fromLatin1(ProtocolLines::RelayLockedOut);
    // Even with no time allowed for answers, a lockout has to be noticed and must not be mistaken
    // for an ordinary close by the server, which ends a tail with 0.
    QTest::newRow("5 relay: locked out, --wait 0") << cliArgs({"-w", "0", "tail"}) << Peer::RelayLocksOut << 5
                                                   << QString::fromLatin1(ProtocolLines::RelayLockedOut);
    QTest::newRow("6 relay: not allowed for the role")
        << cliArgs({"send", "x", "y"}) << Peer::RelayDenies << 6 << QString();
    QTest::newRow("6 relay: status, REFRESH not allowed")
        << cliArgs({"status"}) << Peer::RelayDenies << 6 << QStringLiteral("Not allowed for viewer: REFRESH");
    // The relay's refusal names SHUTDOWN, a line this client did not send, so it must not count
    // against the "x" that it did.
    QTest::newRow("0 relay: someone else's line not allowed")
        << cliArgs({"send", "x"}) << Peer::RelayNamesOthers << 0 << QString();
    QTest::newRow("7 relay: not sent, server unreachable")
        << cliArgs({"kick", "Tom"}) << Peer::RelayCannotSend << 7 << QString();
    QTest::newRow("7 relay: status with no block held")
        << cliArgs({"status"}) << Peer::RelayHasNoStatus << 7 << QString::fromLatin1(ProtocolLines::RelayNoStatus);
    // The expected text stops short of the number: how many of the three lines the relay took is
    // not fixed by this test.
    QTest::newRow("1 relay: cut off, lines not taken counted")
        << cliArgs({"send", "a", "b", "c"}) << Peer::RelayCutsOff << 1
        << QStringLiteral("Cut off by the relay: more than 20 lines a second; the relay took at most ");
    QTest::newRow("1 relay: cut off, shutdown too")
        << cliArgs({"shutdown"}) << Peer::RelayCutsOff << 1 << QStringLiteral("Cut off by the relay: ");
    QTest::newRow("4 no status block") << cliArgs({"-t", "1", "status"}) << Peer::Silent << 4
                                       << QStringLiteral("Timed out waiting for the status block");
    // Here the time runs out before there is a connection, so the message differs from that of the
    // row above although the code is the same.
    QTest::newRow("4 connect never completes")
        << cliArgs({"-t", "1", "status"}) << Peer::NeverAccepts << 4 << QStringLiteral("Timed out connecting");
}

void TestCli::exitCodes()
{
    QFETCH(QStringList, command);
    QFETCH(Peer, peer);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    quint16 port = m_peer->port();
    // Declared outside the switch so that the listener, and with it the full backlog, is still
    // there when the client runs below.
    std::unique_ptr<NeverAcceptingListener> neverAccepting;
    switch (peer) {
    case Peer::Serves:
    case Peer::Silent:
        break;
    case Peer::Refuses: {
        // Listening once gets a port from the system that is free at this moment; the listener
        // ends with this block, before the client starts.
        QTcpServer gone;
        QVERIFY(gone.listen(QHostAddress::LocalHost));
        port = gone.serverPort();
        break;  // closed again here: nobody listens on port
    }
    case Peer::NeverAccepts:
        neverAccepting = std::make_unique<NeverAcceptingListener>();
        // Whether further connects are left hanging depends on how the system treats a full
        // backlog, so the row is skipped where that state cannot be reached.
        if (!neverAccepting->full())
            QSKIP("the listen backlog could not be filled on this system");
        port = neverAccepting->port();
        break;
    case Peer::Rejects:
        // Reacts to any line, and the password is the first to come, so the rejection and the
        // close follow the login directly.
        connect(m_peer.get(), &LoopbackPeer::lineReceived, m_peer.get(), [this] {
            m_peer->sendLine(Rejection);
            m_peer->closeClient();
        });
        break;
    case Peer::ClosesAfterLogin:
        connect(m_peer.get(), &LoopbackPeer::lineReceived, m_peer.get(), [this] { m_peer->closeClient(); });
        break;
    case Peer::RelayLocksOut:
        connect(m_peer.get(), &LoopbackPeer::lineReceived, m_peer.get(), [this] {
            m_peer->sendLine(ProtocolLines::RelayLockedOut);
            m_peer->closeClient();
        });
        break;
    case Peer::RelayDenies:
    case Peer::RelayCannotSend:
    case Peer::RelayHasNoStatus:
    case Peer::RelayNamesOthers:
        connect(m_peer.get(), &LoopbackPeer::lineReceived, m_peer.get(), [this, peer](const QByteArray &line) {
            if (line == Password) {
                // A replay with nothing in it. The client has to see both marks, as only what
                // comes after the end mark is an answer to its own lines.
                m_peer->sendLine(ProtocolLines::RelayReplayStart);
                m_peer->sendLine(ProtocolLines::RelayReplayEnd);
            } else if (line == Farewell) {
                // The client is already leaving. An answer such as "Not allowed for viewer: Admin
                // disconnected" would add a refusal for a line that is no command.
                return;
            } else if (peer == Peer::RelayDenies) {
                m_peer->sendLine(ProtocolLines::RelayNotAllowedPrefix + "viewer: " + line);
            } else if (peer == Peer::RelayNamesOthers) {
                m_peer->sendLine(ProtocolLines::RelayNotAllowedPrefix + "viewer: SHUTDOWN");
            } else if (peer == Peer::RelayCannotSend) {
                m_peer->sendLine(ProtocolLines::RelayNotSentPrefix + line);
            } else if (line == ProtocolLines::Refresh) {
                // Reached for RelayHasNoStatus alone, since the branches above have taken the
                // other three kinds.
                m_peer->sendLine(ProtocolLines::RelayNoStatus);
            }
        });
        break;
    case Peer::RelayCutsOff:
        connect(m_peer.get(), &LoopbackPeer::lineReceived, m_peer.get(), [this](const QByteArray &line) {
            // The login is let through, so the cut-off strikes at the first line of the batch.
            if (line == Password)
                return;
            m_peer->sendLine(ProtocolLines::RelayCutOffPrefix + "more than 20 lines a second");
            m_peer->closeClient();
        });
        break;
    case Peer::ClosesMidBlock:
        connect(m_peer.get(), &LoopbackPeer::lineReceived, m_peer.get(), [this](const QByteArray &line) {
            if (line == "REFRESH") {
                // Both calls come in one go, so the client finds the start of the block and the
                // close together.
                m_peer->send("REFRESH\r\n" + blockBytes(awkwardBlock()).left(600));
                m_peer->closeClient();
            }
        });
        break;
    }

    CliProcess cli(Cli, QString::fromLatin1(Password));
    // Later options win, so a row's own -p replaces the target's.
    QVERIFY(cli.run(cliTarget(port) + command));
    QVERIFY2(cli.exitCode() == exitCode, cli.err().constData());
    // Rows that pass an empty QString() are judged by the exit code alone, as any text contains
    // it.
    QVERIFY2(QString::fromUtf8(cli.err()).contains(message), cli.err().constData());
    // Wrong usage has to be found before the network is touched: no connection, so no password
    // sent.
    if (exitCode == 2)
        QCOMPARE(m_peer->connectionCount(), 0);
    if (exitCode == 3) {
        // The rejection goes to stderr, not among the server's output.
        QVERIFY(cli.out().isEmpty());
        QVERIFY(m_peer->waitForClientGone());
    }
}

void TestCli::passwordSources_data()
{
    QTest::addColumn<QByteArray>("fileText");  // null: no --password-file
    QTest::addColumn<QFile::Permissions>("fileMode");
    QTest::addColumn<QString>("environment");  // null: not set
    QTest::addColumn<QByteArray>("firstLine");
    QTest::addColumn<bool>("warns");

    const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;
    // Read access for the group and for others, which is what the warning is about; the file is
    // still used.
    const QFile::Permissions everyone = ownerOnly | QFile::ReadGroup | QFile::ReadOther;
    QTest::newRow("environment, decoded and sent as Windows-1252")
        << QByteArray() << ownerOnly << QStringLiteral("Zoë pass") << QByteArray("Zo\xEB pass") << false;
    QTest::newRow("file: first line without CR LF")
        << QByteArray("from file\r\nsecond line\r\n") << ownerOnly << QString() << QByteArray("from file") << false;
    QTest::newRow("file: last line without LF")
        << QByteArray("only") << ownerOnly << QString() << QByteArray("only") << false;
    QTest::newRow("file readable by others: a warning")
        << QByteArray("open\n") << everyone << QString() << QByteArray("open") << true;
    // With both sources present the file wins, and the one in the environment is not sent.
    QTest::newRow("file before the environment")
        << QByteArray("file\n") << ownerOnly << QStringLiteral("env") << QByteArray("file") << false;
}

void TestCli::passwordSources()
{
    QFETCH(QByteArray, fileText);
    QFETCH(QFile::Permissions, fileMode);
    QFETCH(QString, environment);
    QFETCH(QByteArray, firstLine);
    QFETCH(bool, warns);

    QTemporaryDir dir;
    QStringList options;
    // Null and empty differ here: a null text means that no file is written and no option given.
    if (!fileText.isNull()) {
        QFile file(dir.filePath(QStringLiteral("password")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(fileText);
        file.close();
        // Set explicitly, because the mode a new file gets depends on the umask of whoever runs
        // the tests, and a stray read bit would bring up the warning.
        QVERIFY(file.setPermissions(fileMode));
        options = QStringList{QStringLiteral("--password-file"), file.fileName()};
    }

    CliProcess cli(Cli, environment);
    QVERIFY(cli.run(cliTarget(m_peer->port(), 0) + options + cliArgs({"send", "x"})));
    QVERIFY2(cli.exitCode() == 0, cli.err().constData());
    QVERIFY(m_peer->waitForLines(1));
    QCOMPARE(m_peer->lines().first(), firstLine);
    // Compared in both directions, so a warning about a file that only its owner can read fails as
    // well.
    QCOMPARE(cli.err().contains("can be read by others"), warns);
}

void TestCli::passwordFileErrors_data()
{
    QTest::addColumn<QByteArray>("fileText");  // null: a FIFO that nobody writes to
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");  // on stderr

    const QString noPassword = QStringLiteral("holds no password");
    // QByteArray("") is empty but not null, so this row makes a real file of no bytes and not the
    // FIFO.
    QTest::newRow("empty") << QByteArray("") << 2 << noPassword;
    QTest::newRow("only a line break") << QByteArray("\n") << 2 << noPassword;
    // The password is the first line or nothing; the client must not go on to the second.
    QTest::newRow("only CR LF, then more") << QByteArray("\r\nsecond\n") << 2 << noPassword;
    // 0xE9 opens a longer UTF-8 sequence that the line feed breaks off. Replacing it with a
    // substitute character would send a different password without a word.
    QTest::newRow("not UTF-8, never replaced") << QByteArray("pw\xE9\n") << 2 << QStringLiteral("is not UTF-8 text");
    // Reading a FIFO waits for a writer that does not come here, so the time limit has to cover
    // the file as well as the network. It ends with 4, like the other timeouts.
    QTest::newRow("a FIFO without a writer: bounded by --timeout")
        << QByteArray() << 4 << QStringLiteral("Timed out reading the password file");
}

void TestCli::passwordFileErrors()
{
    QFETCH(QByteArray, fileText);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("password"));
    if (fileText.isNull()) {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(fileText);
        file.close();
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    }

    // A usable password is in the environment on purpose: a file that was asked for and cannot be
    // used is an error, not a reason to fall back.
    CliProcess cli(Cli, QStringLiteral("from the environment"));
    QVERIFY(cli.run(cliTarget(m_peer->port()) + cliArgs({"--timeout", "1", "--password-file"}) + QStringList{path}
                    + cliArgs({"send", "x"})));
    QVERIFY2(cli.exitCode() == exitCode, cli.err().constData());
    QVERIFY2(QString::fromUtf8(cli.err()).contains(message), cli.err().constData());
    // All rows fail before the connect, so the server does not even see an attempt.
    QCOMPARE(m_peer->connectionCount(), 0);
}

// The password is in its memory: no core file may hold it, and no other
// process of the same user may read it. The system shows a process that is
// not dumpable by giving its /proc files to root.
void TestCli::keptOutOfCoreDumps()
{
    // The numeric id Linux systems commonly give to the user nobody.
    constexpr uid_t Nobody = 65534;
    // The build tree may be out of nobody's reach.
    const TestSupport::ReachableCopy program(Cli);
    QVERIFY2(!program.path().isEmpty(), qPrintable(program.error()));
    CliProcess cli(program.path(), QString::fromLatin1(Password));
    // Run by root, the client runs as nobody, so that root's ownership says something.
    if (::getuid() == 0) {
        // Runs in the child before the client's program is started. The group has to change first,
        // because once the user id is no longer root's the process may not change its group. _exit
        // leaves without running the exit handlers copied from the test process.
        cli.process().setChildProcessModifier([] {
            if (::setgid(Nobody) != 0 || ::setuid(Nobody) != 0)
                ::_exit(99);
        });
    }
    cli.start(cliTarget(m_peer->port()) + cliArgs({"tail"}));
    // Once the password has arrived, the client holds it in memory and must have made itself
    // undumpable.
    QVERIFY2(m_peer->waitForLines(1), cli.err().constData());
    struct stat info
    {
    };
    QCOMPARE(::stat(QStringLiteral("/proc/%1/status").arg(cli.process().processId()).toLocal8Bit().constData(), &info),
             0);
    // The client itself runs under an ordinary user id, so root as the owner of its /proc entry
    // can come only from the dumpable flag being off. A dumpable process would show its own id
    // here.
    QCOMPARE(info.st_uid, uid_t(0));
    cli.process().terminate();
    QVERIFY(cli.waitForExit());
}

void TestCli::passwordLeavesTheEnvironment()
{
    // The time in milliseconds makes it a text that nothing else in the environment is likely to
    // contain.
    const QByteArray secret = "pw-" + QByteArray::number(QDateTime::currentMSecsSinceEpoch());
    CliProcess cli(Cli, QString::fromLatin1(secret));
    cli.start(cliTarget(m_peer->port()) + cliArgs({"tail"}));
    QVERIFY(m_peer->waitForLines(1));
    // Shows that the client did take the password from its environment; without that, its absence
    // there would prove nothing.
    QCOMPARE(m_peer->lines().first(), secret);

    // What a child would inherit, and what ps -e or /proc shows.
    QFile environ(QStringLiteral("/proc/%1/environ").arg(cli.process().processId()));
    QVERIFY(environ.open(QIODevice::ReadOnly));
    const QByteArray shown = environ.readAll();
    // An empty read would satisfy the next check for the wrong reason.
    QVERIFY(!shown.isEmpty());
    QVERIFY(!shown.contains(secret));

    cli.process().terminate();
    QVERIFY(cli.waitForExit());
}

// --password-file - takes stdin's first line; the shell gets the rest.
void TestCli::passwordFromStdin()
{
    // The null string leaves the variable unset, so stdin is the only place the password can come
    // from.
    CliProcess cli(Cli, QString());
    // All three lines arrive together. Whatever reads the password must leave what lies behind the
    // first line feed for the shell, or "first" would be lost in a read buffer.
    QVERIFY(cli.run(cliTarget(m_peer->port()) + cliArgs({"--password-file", "-", "shell"}),
                    Password + "\nfirst\nsecond\n"));
    QVERIFY2(cli.exitCode() == 0, cli.err().constData());
    QVERIFY(m_peer->waitForClientGone());
    QCOMPARE(m_peer->lines(), (QByteArrayList{Password, "first", "second", Farewell}));

    // An empty first line is no password, and says where it looked.
    CliProcess empty(Cli, QString());
    QVERIFY(empty.run(cliTarget(m_peer->port()) + cliArgs({"--password-file", "-", "status"}), "\nfirst\n"));
    QCOMPARE(empty.exitCode(), 2);
    QVERIFY2(empty.err().contains("(stdin) holds no password"), empty.err().constData());
}

void TestCli::noPasswordWithoutTerminal()
{
    // No variable, no file option and no terminal on stdin: nothing is left that could supply a
    // password.
    CliProcess cli(Cli, QString());
    QVERIFY(cli.run(cliTarget(m_peer->port()) + cliArgs({"status"})));
    QCOMPARE(cli.exitCode(), 2);
    const QString err = QString::fromUtf8(cli.err());
    // The message has to name all three ways of giving one, since it is the user's only guide
    // here.
    QVERIFY2(err.contains(QStringLiteral("--password-file")) && err.contains(QStringLiteral("VANTOR_ADMIN_PASSWORD"))
                 && err.contains(QStringLiteral("terminal")),
             cli.err().constData());
    QCOMPARE(m_peer->connectionCount(), 0);
}

// Installed beside the console, the client finds the console's admin.ini and
// reads its port the console's way (here in hexadecimal).
void TestCli::rememberedAddressAndPort()
{
    QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("vantor-admin-cli"));
    // The program is copied and not run in place, so that it looks for admin.ini in a directory
    // the test controls.
    QVERIFY(QFile::copy(Cli, copy));
    QFile ini(dir.filePath(QStringLiteral("admin.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    // Written with the CR LF line ends of a Windows ini file. A port of 40000, for example, is
    // stored as 0x9c40.
    ini.write("[ADMIN]\r\nIP=localhost\r\nPort=0x" + QByteArray::number(m_peer->port(), 16) + "\r\n");
    ini.close();

    CliProcess cli(copy, QString::fromLatin1(Password));
    // No cliTarget here: the address and the port can only come from the ini file.
    QVERIFY(cli.run(cliArgs({"--wait", "0", "send", "remembered"})));
    QVERIFY2(cli.exitCode() == 0, cli.err().constData());
    QVERIFY(m_peer->waitForLines(2));
    QCOMPARE(m_peer->lines().at(1), QByteArray("remembered"));
}

void TestCli::serverText_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("printed");

    // ESC [ 31 m, BEL, NUL, DEL, TAB, a lone CR, a high byte.
    QTest::newRow("control pictures, UTF-8") << QStringList()
                                             << QByteArray("a\xE2\x90\x9B[31mb\xE2\x90\x87\xE2\x90\x80"
                                                           "c\xE2\x90\xA1\td\xC3\xA9\xE2\x90\x8Dz\n");
    // The length is given because the text holds a NUL, at which a plain literal would end.
    // "Unchanged" applies to the line's content: the CR LF that ended it on the wire is one LF
    // here too, hence 17 bytes printed for the 18 that were sent.
    QTest::newRow("--raw: the bytes unchanged")
        << cliArgs({"--raw"}) << QByteArray("a\x1B[31mb\x07\0c\x7F\td\xE9\rz\n", 17);
}

void TestCli::serverText()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, printed);

    // The password line sets off the whole exchange: text, block and close. For a tail the
    // server's close is a normal end, so exit code 0 is expected.
    connect(m_peer.get(), &LoopbackPeer::lineReceived, m_peer.get(), [this] {
        // An empty line and "REFRESH" with its block are not printed.
        m_peer->send(QByteArray("\r\na\x1B[31mb\x07\0c\x7F\td\xE9\rz\r\n", 20) + "REFRESH\r\n"
                     + blockBytes(awkwardBlock()));
        m_peer->closeClient();
    });
    CliProcess cli(Cli, QString::fromLatin1(Password));
    QVERIFY(cli.run(cliTarget(m_peer->port()) + options + cliArgs({"tail"})));
    QVERIFY2(cli.exitCode() == 0, cli.err().constData());
    QCOMPARE(cli.out(), printed);
}

void TestCli::statusOutput_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("printed");

    QTest::newRow("--json: values as stored")
        << cliArgs({"--json"})
        << QByteArray(
               R"({"players":[)"
               R"({"name":"Zoë Quill","score":3,"deaths":1,"ping":42,"team":1,"ip":"192.168.0.12","number":7},)"
               R"({"name":"ABCDEFGHIJKLMNOPQRSTUVWX\u0004€u","score":0,"deaths":0,"ping":5,"team":4,"ip":"0.0.0.0","number":9},)"
               R"({"name":"€uro","score":65535,"deaths":0,"ping":0,"team":0,"ip":"10.0.0.1","number":0}],)"
               R"("teamScores":[1,2,0,65535],"map":"Harbor Lights Ba","timeCount":-3600,"timeTotal":7200,)"
               R"("scoreLimit":50,"mode":6,"modeName":null})"
               "\n");
    // The first column is as wide as its longest entry, the 27 characters of the overlong name,
    // plus two blanks. A control character is drawn as its picture and takes one place like any
    // other, so the columns stay aligned.
    QTest::newRow("table: the console's columns and labels")
        << QStringList()
        << QByteArray("Player Name                  Score  Deaths  Ping  Team  IP            Number\n"
                      "Zoë Quill                    3      1       42    1     192.168.0.12  7\n"
                      "ABCDEFGHIJKLMNOPQRSTUVWX␄€u  0      0       5     4     0.0.0.0       9\n"
                      "€uro                         65535  0       0     0     10.0.0.1      0\n"
                      "\n"
                      "Map: Harbor Lights Ba\n"
                      "Alpha: 1\n"
                      "Bravo: 2\n"
                      "Charlie: 0\n"
                      "Delta: 65535\n"
                      "Time: -1/2\n"
                      "Score Limit: 50\n"
                      "Game Mode:\n");
}

void TestCli::statusOutput()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, printed);

    connect(m_peer.get(), &LoopbackPeer::lineReceived, m_peer.get(), [this](const QByteArray &line) {
        if (line == "REFRESH") {
            // Other lines around the answer go to stderr; stdout holds the answer alone.
            m_peer->sendLine("before");
            m_peer->send("REFRESH\r\n" + blockBytes(awkwardBlock()));
            m_peer->sendLine("after");
        }
    });
    CliProcess cli(Cli, QString::fromLatin1(Password));
    QVERIFY(cli.run(cliTarget(m_peer->port()) + options + cliArgs({"status"})));
    QVERIFY2(cli.exitCode() == 0, cli.err().constData());
    // An exact comparison, so neither of the two surrounding lines may have slipped into stdout.
    QCOMPARE(cli.out(), printed);
    // "after" is not asked for: the block before it completes the command, and the client may
    // leave without reading on.
    QVERIFY(cli.err().contains("before"));
}

void TestCli::relayMarksWhatIsNotNew_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QByteArrayList>("outHas");
    QTest::addColumn<QByteArrayList>("outLacks");
    QTest::addColumn<QByteArray>("errHas");

    // Has to stay equal to the time written into the relay's answer in the test below.
    const QByteArray heldAt = "2026-01-02T03:04:05.678Z";
    // The expected text ends in "}" and a line feed, so the two extra members must be the last of
    // the status object.
    QTest::newRow("status --json: a held block is stale, with its time")
        << cliArgs({"status", "--json", "--quiet"}) << QByteArrayList{",\"stale\":true,\"time\":\"" + heldAt + "\"}\n"}
        << QByteArrayList{}
        << QByteArray("the status is the relay's last, from " + heldAt + "; the game server is unreachable.");
    // The table itself carries no mark, so the line on stderr is what tells the user its age.
    QTest::newRow("status: the table, and the line that says it is held")
        << cliArgs({"status"}) << QByteArrayList{"Map: Harbor Lights"} << QByteArrayList{"stale"}
        << QByteArray("the status is the relay's last, from " + heldAt);
    // Both directions are checked: the greeting carries the mark, and the answer to "x" must not,
    // though both are lines from the same connection.
    QTest::newRow("send --json: replayed lines say so, the markers are left out")
        << cliArgs({"send", "--json", "x"})
        << QByteArrayList{"\"line\":\"Welcome\",\"replayed\":true}", "\"line\":\"Server: x\"}"}
        << QByteArrayList{"Logged in to the relay", "End of what", "\"line\":\"Server: x\",\"replayed\""}
        << QByteArray();
    // Plain text has no room for a mark on each line, so here the relay's own start and end lines
    // are printed and enclose the greeting.
    QTest::newRow("send: the markers show where the replay ends")
        << cliArgs({"send", "x"})
        << QByteArrayList{ProtocolLines::RelayReplayStart + "\nWelcome\n" + ProtocolLines::RelayReplayEnd + "\n"}
        << QByteArrayList{"replayed"} << QByteArray();
}

// The relay replays the server's greeting at each login and answers a
// REFRESH from its last block while the server is away: neither may pass
// for new.
void TestCli::relayMarksWhatIsNotNew()
{
    QFETCH(QStringList, command);
    QFETCH(QByteArrayList, outHas);
    QFETCH(QByteArrayList, outLacks);
    QFETCH(QByteArray, errHas);

    connect(m_peer.get(), &LoopbackPeer::lineReceived, m_peer.get(), [this](const QByteArray &line) {
        if (line == Password) {
            m_peer->sendLine(ProtocolLines::RelayReplayStart);
            m_peer->sendLine("Welcome");
            m_peer->sendLine(ProtocolLines::RelayReplayEnd);
        } else if (line == ProtocolLines::Refresh) {
            // Sent ahead of the block, so the client knows that it is an old one before the first
            // byte of it arrives.
            m_peer->sendLine(ProtocolLines::RelayHeldStatusPrefix
                             + "2026-01-02T03:04:05.678Z: " + ProtocolLines::RelayHeldUnreachable);
            m_peer->send("REFRESH\r\n" + blockBytes(awkwardBlock()));
        } else if (line != Farewell) {
            // Stands in for the game server's echo; a new line has to come after the end mark to
            // show where the replay stops.
            m_peer->sendLine("Server: " + line);
        }
    });
    CliProcess cli(Cli, QString::fromLatin1(Password));
    QVERIFY(cli.run(cliTarget(m_peer->port()) + command));
    QVERIFY2(cli.exitCode() == 0, cli.err().constData());
    // as_const keeps the range loop from detaching the list, that is, from copying it just to read
    // it.
    for (const QByteArray &part : std::as_const(outHas))
        QVERIFY2(cli.out().contains(part), cli.out().constData());
    for (const QByteArray &part : std::as_const(outLacks))
        QVERIFY2(!cli.out().contains(part), cli.out().constData());
    QVERIFY2(cli.err().contains(errHas), cli.err().constData());
}

void TestCli::noControlReachesTheTerminal_data()
{
    QTest::addColumn<QStringList>("command");

    QTest::newRow("tail") << cliArgs({"tail"});
    QTest::newRow("send") << cliArgs({"send", "hello"});
    QTest::newRow("status") << cliArgs({"status"});
    QTest::newRow("tail with timestamps") << cliArgs({"--timestamps", "tail"});
}

// A server that sends every byte, in lines and in a status block, puts no
// control on the operator's terminal, through stdout or stderr.
void TestCli::noControlReachesTheTerminal()
{
    QFETCH(QStringList, command);

    // contains and not startsWith, because in one row the option stands before the command.
    const bool tail = command.contains(QStringLiteral("tail"));
    connect(m_peer.get(), &LoopbackPeer::lineReceived, m_peer.get(), [this, tail](const QByteArray &line) {
        if (line == Farewell)
            return;
        if (line == "REFRESH")
            m_peer->send("REFRESH\r\n" + blockBytes(everyByteBlock()));
        // Sent for the password too, so each command has such a line to deal with, "status" on
        // stderr and the others on stdout.
        m_peer->sendLine(everyByteLine());
        // A tail would otherwise wait for more; the other commands end by themselves.
        if (tail)
            m_peer->closeClient();
    });
    CliProcess cli(Cli, QString::fromLatin1(Password));
    QVERIFY(cli.run(cliTarget(m_peer->port()) + command));
    QVERIFY2(cli.exitCode() == 0, cli.err().constData());
    // The helper gives back a description of what it found, so a failure names the control
    // character; an empty result means none.
    QCOMPARE(hiddenControlInUtf8(cli.out()), QString());
    QCOMPARE(hiddenControlInUtf8(cli.err()), QString());
    // Proof that the bytes came through at all, since empty output would pass the two checks
    // above. 0x9D has no character in Windows-1252 and is written out as its number.
    QVERIFY(cli.out().contains("⟨9D⟩"));
}

void TestCli::tailEnds_data()
{
    QTest::addColumn<int>("signalNumber");  // 0: the server closes

    QTest::newRow("server closes") << 0;
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestCli::tailEnds()
{
    QFETCH(int, signalNumber);

    CliProcess cli(Cli, QString::fromLatin1(Password));
    cli.start(cliTarget(m_peer->port()) + cliArgs({"tail", "--timestamps"}));
    QVERIFY(m_peer->waitForLines(1));
    m_peer->sendLine("one");
    m_peer->sendLine("two");
    // Both lines must be out before the end is set off; otherwise a signal could overtake them and
    // the output would depend on timing.
    QVERIFY(QTest::qWaitFor([&] { return cli.out().count('\n') >= 2; }, CliProcess::ExitTimeout));
    if (signalNumber == 0)
        m_peer->closeClient();
    else
        ::kill(pid_t(cli.process().processId()), signalNumber);

    QVERIFY(cli.waitForExit());
    QVERIFY2(cli.exitCode() == 0, cli.err().constData());
    // Anchored at both ends, so it covers the whole output: a date and time with milliseconds,
    // then "Z" or an offset such as +02:00, then the line, and nothing else.
    static const QRegularExpression stamped(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(Z|[+-]\\d\\d:\\d\\d) one\\n"
                       "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(Z|[+-]\\d\\d:\\d\\d) two\\n$"));
    QVERIFY2(stamped.match(QString::fromUtf8(cli.out())).hasMatch(), cli.out().constData());
    QVERIFY(m_peer->waitForClientGone());
    // After the server's own close nothing can go out any more.
    const QByteArrayList expected = signalNumber == 0 ? QByteArrayList{Password} : QByteArrayList{Password, Farewell};
    // The signals give time for a farewell; the server's close does not.
    QCOMPARE(m_peer->lines(), expected);
}

// Started with SIGHUP ignored, as nohup does, a tail outlives the terminal.
void TestCli::ignoredHangupStaysIgnored()
{
    CliProcess cli(Cli, QString::fromLatin1(Password));
    // An ignored signal stays ignored when a new program is started, whereas a handler does not
    // carry over. This is how the client gets to see what nohup did.
    cli.process().setChildProcessModifier([] { std::signal(SIGHUP, SIG_IGN); });
    cli.start(cliTarget(m_peer->port()) + cliArgs({"tail"}));
    QVERIFY(m_peer->waitForLines(1));

    // Logged in, so its own handlers are set: SIGHUP must still be ignored.
    QFile status(QStringLiteral("/proc/%1/status").arg(cli.process().processId()));
    QVERIFY(status.open(QIODevice::ReadOnly));
    // The mask is one line among many in the file, so ^ and $ have to match at line ends, which
    // the option provides.
    static const QRegularExpression ignoredMask(QStringLiteral("^SigIgn:\\s*([0-9a-f]+)$"),
                                                QRegularExpression::MultilineOption);
    const QRegularExpressionMatch ignored = ignoredMask.match(QString::fromLatin1(status.readAll()));
    QVERIFY(ignored.hasMatch());
    // Signal n is bit n - 1 of the mask. SIGHUP is 1, so a mask ending in ...1 has it ignored.
    QVERIFY(ignored.captured(1).toULongLong(nullptr, 16) & (1ULL << (SIGHUP - 1)));

    ::kill(pid_t(cli.process().processId()), SIGHUP);
    // Sent after the signal, so seeing it printed shows that the client outlived the hangup and
    // still works.
    m_peer->sendLine("still here");
    QVERIFY2(QTest::qWaitFor([&] { return cli.out().contains("still here\n"); }, CliProcess::ExitTimeout),
             cli.err().constData());
    QCOMPARE(cli.process().state(), QProcess::Running);

    // Ignoring SIGHUP must not have touched SIGTERM, which still ends the tail with its farewell.
    cli.process().terminate();
    QVERIFY(cli.waitForExit());
    QVERIFY2(cli.exitCode() == 0, cli.err().constData());
    QVERIFY(m_peer->waitForClientGone());
    QCOMPARE(m_peer->lines(), (QByteArrayList{Password, Farewell}));
}

void TestCli::closedStandardStreams_data()
{
    QTest::addColumn<int>("closedFd");
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");  // on stderr

    // A stdin that is not there counts as an input without lines: the shell logs in, says farewell
    // and ends with 0.
    QTest::newRow("no stdin: the shell reads an empty input") << 0 << cliArgs({"shell"}) << 0 << QString();
    QTest::newRow("no stdout: the first line cannot be written")
        << 1 << cliArgs({"tail"}) << 1 << QStringLiteral("Cannot write the output: Bad file descriptor");
}

// Started with a standard stream closed (<&-, >&-), the client must not
// take whatever it opens next for that stream.
void TestCli::closedStandardStreams()
{
    QFETCH(int, closedFd);
    QFETCH(QStringList, command);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    // Every line is answered, the password included, so the tail has something to write to the
    // missing stdout.
    connect(m_peer.get(), &LoopbackPeer::lineReceived, m_peer.get(), [this] { m_peer->sendLine("hello"); });
    CliProcess cli(Cli, QString::fromLatin1(Password));
    // Closed in the child just before the client's program starts. The system gives the lowest
    // free number to the next descriptor opened, so without care the client's socket could become
    // number 1 and its output would go to the server.
    cli.process().setChildProcessModifier([closedFd] { ::close(closedFd); });
    QVERIFY(cli.run(cliTarget(m_peer->port()) + command));
    QVERIFY2(cli.exitCode() == exitCode, cli.err().constData());
    QVERIFY2(QString::fromUtf8(cli.err()).contains(message), cli.err().constData());
    QVERIFY(m_peer->waitForClientGone());
    // Had "hello" been written into the connection in place of stdout, it would turn up here
    // between the two lines. The farewell is due even when the client ends with 1.
    QCOMPARE(m_peer->lines(), (QByteArrayList{Password, Farewell}));
}

void TestCli::unwritableHelpIsExitOne()
{
    // Help needs neither a password nor an address, so none is given.
    CliProcess cli(Cli);
    // Every write to /dev/full fails with "No space left on device", though opening it succeeds.
    // The client has to notice that at the write and not end with 0.
    cli.process().setStandardOutputFile(QStringLiteral("/dev/full"));
    QVERIFY(cli.run(cliArgs({"--help"})));
    QCOMPARE(cli.exitCode(), 1);
    QVERIFY2(cli.err().contains("No space left on device"), cli.err().constData());
}

// Far more input than the socket buffers hold, to a server that does not
// read yet: the client must not end before the last line and the farewell
// have gone out.
void TestCli::slowServerGetsTheWholeBatch()
{
    constexpr int LineCount = 200000;  // 16 MB, several times what the system buffers
    QTemporaryFile input;
    QVERIFY(input.open());
    // Each line is its number filled up with dots to 79 characters plus the LF, so 200000 times 80
    // bytes. The number makes it possible to tell which line came last.
    for (int i = 0; i < LineCount; ++i)
        input.write(QByteArray::number(i).leftJustified(79, '.') + '\n');
    input.close();

    CliProcess cli(Cli, QString::fromLatin1(Password));
    // A file can be read as fast as the client likes, so the client reaches the end of its input
    // while most of it is still unsent.
    cli.process().setStandardInputFile(input.fileName());
    cli.start(cliTarget(m_peer->port(), 0) + cliArgs({"shell"}));
    // The peer reads nothing meanwhile: the event loop does not run.
    std::this_thread::sleep_for(ServerStall);

    QVERIFY(cli.waitForExit());
    QVERIFY2(cli.exitCode() == 0, cli.err().constData());
    QVERIFY(m_peer->waitForClientGone());
    const QByteArrayList lines = m_peer->lines();
    // The password, the batch and the farewell: 200002 lines.
    QCOMPARE(lines.size(), 1 + LineCount + 1);
    // The password takes index 0, so the last line of the batch, number 199999, is at index
    // 200000.
    QCOMPARE(lines.at(LineCount), QByteArray::number(LineCount - 1).leftJustified(79, '.'));
    QCOMPARE(lines.constLast(), Farewell);
}

void TestCli::batchToSlowReader_data()
{
    QTest::addColumn<int>("lineCount");
    QTest::addColumn<qint64>("bytesPerSecond");  // 0: reads nothing
    QTest::addColumn<int>("exitCode");

    // 10 MB: ten times what the client may queue, and more than the system
    // buffers; it leaves long after a fixed grace period would have run out.
    QTest::newRow("reads 1 MB/s: every line, then the farewell") << 100000 << qint64(1000 * 1000) << 0;
    // The same batch with a reader that takes nothing: the queue and the system's buffers fill up,
    // and the time limit has to end the run.
    QTest::newRow("stops reading: exit 1, saying how many lines did not go") << 100000 << qint64(0) << 1;
    // 1 MB: all of it leaves the client for the system's buffers, and the
    // server's silence shows only while the client waits to close.
    QTest::newRow("stops reading a batch the system holds: exit 1 all the same") << 10000 << qint64(0) << 1;
}

// A batch larger than anything buffered on the way, to a server that reads
// slowly or not at all: the client never leaves with lines unsent and exit 0.
void TestCli::batchToSlowReader()
{
    QFETCH(int, lineCount);
    QFETCH(qint64, bytesPerSecond);
    QFETCH(int, exitCode);

    QTemporaryFile input;
    QVERIFY(input.open());
    for (int i = 0; i < lineCount; ++i)
        input.write(QByteArray::number(i).leftJustified(100, '.') + '\n');
    input.close();

    SlowReaderPeer peer(bytesPerSecond);
    CliProcess cli(Cli, QString::fromLatin1(Password));
    cli.process().setStandardInputFile(input.fileName());
    // One second is far less than the ten or so that 10 MB take at 1 MB/s. The first row can end
    // with 0 only if the limit counts the time without progress and not the whole transfer.
    cli.start(cliTarget(peer.port(), 0) + cliArgs({"--timeout", "1", "shell"}));
    // Much longer than the usual limit, to leave room for the slow transfer.
    QVERIFY(cli.waitForExit(120000));
    QVERIFY2(cli.exitCode() == exitCode, cli.err().constData());

    // What reached the server, read now at full speed.
    peer.setRate(1000 * 1000 * 1000);
    QVERIFY(QTest::qWaitFor([&] { return peer.clientGone(); }, CliProcess::ExitTimeout));
    const QByteArrayList lines = peer.lines();
    QVERIFY(!lines.isEmpty());
    QCOMPARE(lines.first(), Password);
    if (exitCode == 0) {
        // A successful run has nothing to report, however long it took.
        QVERIFY2(cli.err().isEmpty(), cli.err().constData());
        QCOMPARE(lines.size(), 1 + lineCount + 1);
        QCOMPARE(lines.at(lineCount), QByteArray::number(lineCount - 1).leftJustified(100, '.'));
        QCOMPARE(lines.constLast(), Farewell);
        return;
    }
    static const QRegularExpression notSent(QStringLiteral("(\\d+) lines were not sent"));
    const QRegularExpressionMatch match = notSent.match(QString::fromUtf8(cli.err()));
    QVERIFY2(match.hasMatch(), cli.err().constData());
    // The exact number depends on how much the system's buffers took, so the test asks only that
    // it is not zero.
    QVERIFY(match.captured(1).toInt() > 0);
    // No farewell after lines that never came; what came is the input's start.
    QVERIFY(lines.size() < lineCount);
    // Index 0 is the password and input line k stands at index k + 1, so the last of size() lines
    // is input number size() - 2. If 501 lines came, the last has to be number 499: no gap, no
    // farewell.
    QCOMPARE(lines.constLast(), QByteArray::number(lines.size() - 2).leftJustified(100, '.'));
}

// The first SIGTERM leaves with the farewell, waiting for a server that has
// stopped reading; a second one ends at once, but not as a success.
void TestCli::secondSignalSaysWhatWasNotSent()
{
    // A rate of 0 reads nothing, so the client cannot finish by itself.
    SlowReaderPeer peer(0);
    CliProcess cli(Cli, QString::fromLatin1(Password));
    // With a limit of 60 seconds the client's own timeout cannot be what ends this test. Stdin has
    // to stay open past the start, because the batch is written below.
    cli.start(cliTarget(peer.port(), 0) + cliArgs({"--timeout", "60", "shell"}), {}, true);
    const QByteArray line = QByteArray(100, 'x') + '\n';
    for (int i = 0; i < 10000; ++i)
        cli.process().write(line);
    // Lets QProcess pass on the megabyte written above and the client queue it, so that there are
    // unsent lines when the signal comes.
    QTest::qWait(500);
    cli.process().terminate();
    QTest::qWait(300);
    // Still running after the first signal: it is waiting for the server and has not dropped the
    // lines.
    QCOMPARE(cli.process().state(), QProcess::Running);
    cli.process().terminate();

    QVERIFY(cli.waitForExit());
    // The shell's convention for a process ended by a signal, 128 + 15 = 143 for SIGTERM.
    QVERIFY2(cli.exitCode() == 128 + SIGTERM, qPrintable(QString::number(cli.exitCode()) + cli.err()));
    QVERIFY2(cli.err().contains(" not sent"), cli.err().constData());
}

void TestCli::closedStdoutEndsQuietlyWithFarewell()
{
    QProcess head;
    CliProcess cli(Cli, QString::fromLatin1(Password));
    // The pipe between the two has to be set up before either is started.
    cli.process().setStandardOutputProcess(&head);
    // head leaves after one line, which closes the reading end of the client's stdout.
    head.start(QStringLiteral("head"), {QStringLiteral("-n"), QStringLiteral("1")});
    cli.start(cliTarget(m_peer->port()) + cliArgs({"tail"}));
    QVERIFY(m_peer->waitForLines(1));

    m_peer->sendLine("first");
    // head must be gone before the next line is sent. While it runs, the pipe would still accept
    // the line and the client would notice nothing.
    QVERIFY(QTest::qWaitFor([&] { return head.state() == QProcess::NotRunning; }, CliProcess::ExitTimeout));
    QCOMPARE(head.readAllStandardOutput(), QByteArray("first\n"));
    // The next line finds nobody reading.
    m_peer->sendLine("second");

    QVERIFY(cli.waitForExit());
    // A reader that has had enough is a normal end, as in any pipeline: code 0, no message, and
    // the server still gets its farewell.
    QVERIFY2(cli.exitCode() == 0, cli.err().constData());
    QVERIFY(cli.err().isEmpty());
    QVERIFY(m_peer->waitForClientGone());
    QCOMPARE(m_peer->lines(), (QByteArrayList{Password, Farewell}));
}

// A reader that stops reading (a paused pager) leaves the client blocked in
// a write; SIGTERM must still end it, with the farewell.
void TestCli::stuckStdoutStillEndsOnSignal()
{
    QProcess sleeper;
    CliProcess cli(Cli, QString::fromLatin1(Password));
    cli.process().setStandardOutputProcess(&sleeper);
    // sleep does not read its stdin, so the pipe stays open and fills up.
    sleeper.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    cli.start(cliTarget(m_peer->port()) + cliArgs({"tail"}));
    QVERIFY(m_peer->waitForLines(1));

    // Far more than a pipe holds.
    const QByteArray line = QByteArray(1000, 'x') + "\r\n";
    // About 1 MB, where a Linux pipe holds 64 KiB by default.
    for (int i = 0; i < 1000; ++i)
        m_peer->send(line);
    // The peer sends and the client fills the pipe in this time, so the signal finds the client
    // stuck in its write.
    QTest::qWait(500);
    cli.process().terminate();

    QVERIFY(cli.waitForExit());
    QVERIFY2(cli.exitCode() == 0, cli.err().constData());
    QVERIFY(m_peer->waitForClientGone());
    QCOMPARE(m_peer->lines().constLast(), Farewell);
    // sleep would run on for the rest of its minute. It is killed and waited for here so that its
    // QProcess is not destroyed with the child still running.
    sleeper.kill();
    sleeper.waitForFinished();
}

// A QCoreApplication is enough for the sockets and child processes used here. The moc include
// below is needed because the Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
