// SPDX-License-Identifier: GPL-3.0-or-later
// The admin connection against a real loopback server, without a window.
#include "demo-server/RefreshBlockEncoder.h"
#include "support/AdminRig.h"
#include "support/LoopbackPeer.h"
#include "support/StreamPeer.h"

#include <QNetworkInterface>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

using Admin::AdminClient;
using Admin::SocketState;
using Demo::BlockContent;
using Demo::encodeRefreshBlock;
using Demo::toBytes;
using TestSupport::AdminRig;
using TestSupport::connectRig;
using TestSupport::ErrorKind;
using TestSupport::ErrorKinds;
using TestSupport::LoopbackPeer;
using TestSupport::StreamPeer;

using namespace std::chrono_literals;

// Drives the admin connection through an AdminRig against a real loopback server, then checks what
// the rig's view shows and which bytes the peer received. Two things move a test on, and they are
// separate: the event loop (qWait and the QTRY macros) carries bytes into the client's buffer,
// while rig.tick() takes buffered lines out, one per call. A check placed after the wrong one of
// the two sees nothing yet. Every test builds its own rig, so no state passes between them, and a
// slot with a "_data" partner runs once for each row.
class TestAdminConnection final : public QObject
{
    Q_OBJECT

private:
    // Ticks until done() holds (or five seconds pass), letting the event loop
    // deliver bytes between ticks.
    [[nodiscard]] static bool tickUntil(AdminRig &rig, const std::function<bool()> &done)
    {
        // The tick comes before the check, so a retry may already have shown one line more than
        // the last. Callers therefore test for "at least" or for content, and compare exactly
        // afterwards.
        return QTest::qWaitFor([&] {
            rig.tick();
            return done();
        });
    }

    // One filled player and a few fields are enough for the tests that look at rows. The stalled
    // and closed cases send 600 and 1000 bytes of it, so the block has to stay longer than that
    // for those cuts to leave it incomplete.
    static QByteArray sampleBlock()
    {
        BlockContent content;
        content.players[0].name = "Ann";
        content.players[0].team = 2;
        content.players[0].score = 17;
        content.map = "Harbor";
        content.mode = 3;
        return toBytes(encodeRefreshBlock(content));
    }

private slots:
    void passwordIsTheFirstLine_data()
    {
        QTest::addColumn<QString>("pass");
        QTest::addColumn<QByteArray>("wire");
        QTest::newRow("plain") << QStringLiteral("secret") << QByteArray("secret\r\n");
        QTest::newRow("empty password is CR LF alone") << QString() << QByteArray("\r\n");
        // The euro sign tells the encodings apart: Windows-1252 has it at 0x80, Latin-1 has no
        // place for it, and UTF-8 would need three bytes.
        QTest::newRow("8-bit text") << QStringLiteral("p\u00e4ss\u20ac") << QByteArray("p\xe4ss\x80\r\n");
        QTest::newRow("spaces kept") << QStringLiteral(" a b ") << QByteArray(" a b \r\n");
    }
    void passwordIsTheFirstLine()
    {
        QFETCH(QString, pass);
        QFETCH(QByteArray, wire);
        LoopbackPeer peer;
        AdminRig rig;
        QVERIFY(rig.view.offlineLook());
        QVERIFY(connectRig(rig, peer, pass));
        // An exact comparison with no wait before it: it relies on connectRig returning only when
        // the password line has arrived, and any further byte fails it.
        QCOMPARE(peer.received(), wire);
        QVERIFY(rig.view.onlineLook());
        QVERIFY(rig.view.errors.isEmpty());
    }

    void serverLinesAreDispatched_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("CR LF and LF alike") << QByteArray("one\r\ntwo\n") << QStringList{"one", "two"};
        // Together with the next row this fixes the CR rule: a single CR directly before the LF
        // belongs to the line ending, any other is text. So "a\r\r\n" loses one CR and shows
        // "a\r".
        QTest::newRow("inner CR kept") << QByteArray("a\rb\r\n") << QStringList{"a\rb"};
        QTest::newRow("second CR kept") << QByteArray("a\r\r\n") << QStringList{"a\r"};
        QTest::newRow("empty line not shown") << QByteArray("\r\nx\r\n") << QStringList{"x"};
        // The announcement has to match byte for byte. Were case or blanks ignored, the client
        // would start waiting for a block here and the lines after it would not be shown.
        QTest::newRow("REFRESH variants are text")
            << QByteArray("refresh\r\nREFRESH \r\n REFRESH\r\n") << QStringList{"refresh", "REFRESH ", " REFRESH"};
        // Differs from the text in rejectionLogsOut by case alone, and must leave the connection
        // up.
        QTest::newRow("rejection variant only shown") << QByteArray("invalid server password. cannot login.\r\n")
                                                      << QStringList{"invalid server password. cannot login."};
        QTest::newRow("8-bit text as Windows-1252") << QByteArray("Zo\xeb \x80\r\n") << QStringList{"Zo\u00eb \u20ac"};
    }
    void serverLinesAreDispatched()
    {
        QFETCH(QByteArray, sent);
        QFETCH(QStringList, shown);
        LoopbackPeer peer;
        AdminRig rig;
        QVERIFY(connectRig(rig, peer));
        peer.send(sent);
        // Uses >= so that a surplus line ends the wait too and then fails the exact comparison,
        // instead of running into the time limit.
        QVERIFY(tickUntil(rig, [&] { return rig.view.console.size() >= shown.size(); }));
        // Three spare ticks give a line that should not be there the chance to appear before the
        // comparison.
        rig.tick(3);
        QCOMPARE(rig.view.console, shown);
        QVERIFY(rig.view.onlineLook());
        QVERIFY(rig.client.Connected());
    }

    void oneLinePerTick()
    {
        LoopbackPeer peer;
        AdminRig rig;
        QVERIFY(connectRig(rig, peer));
        peer.send("1\r\n2\r\n3\r\n4\r\n5\r\n");
        // Five lines of three bytes each make 15. Waiting for all of them first means each tick
        // below has a whole line to take, so a missing line cannot be blamed on the network.
        QTRY_VERIFY(rig.client.bufferedBytes() == 15);
        for (int tick = 1; tick <= 5; ++tick) {
            rig.tick();
            // Exactly one more line after each tick; taking everything buffered at once would
            // already give 5 in the first round.
            QCOMPARE(rig.view.console.size(), tick);
        }
        QCOMPARE(rig.view.console, (QStringList{"1", "2", "3", "4", "5"}));
    }

    void lineSplitOverSegmentsShownOnceWhole()
    {
        LoopbackPeer peer;
        AdminRig rig;
        QVERIFY(connectRig(rig, peer));
        // Ten characters in ten sends, with a tick after each. A tick that meets an unfinished
        // line must neither show the piece nor lose it.
        for (char c : QByteArray("split line")) {
            peer.send(QByteArray(1, c));
            // The pause runs the event loop, so the byte can reach the client before the tick
            // looks for it.
            QTest::qWait(5);
            rig.tick();
        }
        QVERIFY(rig.view.console.isEmpty());
        peer.send("\r\n");
        QVERIFY(tickUntil(rig, [&] { return !rig.view.console.isEmpty(); }));
        // Two more ticks would bring out a second copy, had the line stayed in the buffer.
        rig.tick(2);
        QCOMPARE(rig.view.console, QStringList{"split line"});
    }

    void lineLengthLimit()
    {
        LoopbackPeer peer;
        AdminRig rig;
        QVERIFY(connectRig(rig, peer));
        const QByteArray longest(16384, 'a');
        // The limit is 16384 bytes before the LF, and a CR counts towards it. The first line has
        // exactly 16384 and passes; the second has 16384 plus its CR, 16385 in all, and is
        // refused.
        peer.send(longest + "\n" + longest + "\r\n" + "after\r\n");
        // Lines are taken in order, so once "after" is shown both long lines have been dealt with.
        QVERIFY(tickUntil(rig, [&] { return rig.view.console.contains("after"); }));
        QCOMPARE(rig.view.console, (QStringList{QString(longest), "after"}));
        QCOMPARE(rig.view.errorKinds, ErrorKinds{ErrorKind::LineTooLong});
        QVERIFY(rig.client.Connected());
    }

    void endlessLineIsReportedOnceAndSkipped()
    {
        LoopbackPeer peer;
        AdminRig rig;
        QVERIFY(connectRig(rig, peer));
        const QByteArray chunk(64 * 1024, 'x');
        // 4 MiB is 256 times the longest line allowed. The tick and the wait in each round let the
        // client throw bytes away while more arrive, as it must when no LF ever comes.
        for (int i = 0; i < 64; ++i) {  // 4 MiB without a line feed
            peer.send(chunk);
            rig.tick();
            QTest::qWait(1);
        }
        // "tail of it" still belongs to the endless line, since its LF is the first one sent.
        // Skipping has to run up to that LF and stop there, so that "next" is shown as a line of
        // its own.
        peer.send("tail of it\nnext\r\n");
        QVERIFY(tickUntil(rig, [&] { return !rig.view.console.isEmpty(); }));
        QCOMPARE(rig.view.console, QStringList{"next"});
        // A single entry, although the line was over the limit for nearly all of the 64 rounds.
        QCOMPARE(rig.view.errorKinds, ErrorKinds{ErrorKind::LineTooLong});
    }

    void refreshBlockArrivals_data()
    {
        QTest::addColumn<int>("pieces");
        QTest::newRow("with its line") << 1;
        QTest::newRow("in pieces") << 7;
    }
    void refreshBlockArrivals()
    {
        QFETCH(int, pieces);
        LoopbackPeer peer;
        AdminRig rig;
        QVERIFY(connectRig(rig, peer));
        const QByteArray block = sampleBlock();
        const QByteArray wire = "REFRESH\r\n" + block + "next\r\n";
        // The + 1 rounds up, so the loop makes no more than the wanted number of pieces. With 1500
        // bytes and 7 pieces the step is 215, and the seventh piece ends the block; with 1 piece
        // the step exceeds the size and everything goes in one send.
        const qsizetype step = wire.size() / pieces + 1;
        for (qsizetype at = 0; at < wire.size(); at += step) {
            peer.send(wire.mid(at, step));
            QTest::qWait(20);
            if (at == 0)
                rig.tick();  // takes "REFRESH"; the block may still be on its way
        }
        // No tick runs between the first piece and this check, so the arriving bytes alone must
        // complete the block.
        QTRY_COMPARE(rig.view.blocks.size(), 1);
        QCOMPARE(rig.view.blocks[0].rows.size(), 1);
        QCOMPARE(rig.view.blocks[0].rows[0].name, QByteArray("Ann"));
        // The raw block has to be the one sent, byte for byte, not just the row decoded from it.
        QCOMPARE(toBytes(rig.block), block);
        QVERIFY(rig.view.console.isEmpty());  // neither the line nor the block is shown
        // The line behind the block was left in the buffer untouched; one tick now takes it.
        rig.tick();
        QCOMPARE(rig.view.console, QStringList{"next"});
    }

    void stalledBlockTimesOut()
    {
        LoopbackPeer peer;
        AdminRig rig;
        // Short enough to expire well within the five seconds that the QTRY macros wait.
        rig.connection.setBlockTimeout(300ms);
        QVERIFY(connectRig(rig, peer));
        peer.send("REFRESH\r\n" + sampleBlock().left(600));
        QVERIFY(tickUntil(rig, [&] { return rig.connection.awaitingBlock(); }));
        rig.tick(3);  // no line is taken while the block is pending
        // The macro runs the event loop without ticking, so the timeout has to fire on its own.
        QTRY_COMPARE(rig.view.errorKinds, ErrorKinds{ErrorKind::BlockTimedOut});
        QVERIFY(rig.view.blocks.isEmpty());
        QVERIFY(rig.view.offlineLook());
        QVERIFY(!rig.client.Connected());
        QVERIFY(peer.waitForClientGone());
        // A timeout is the console's own decision to leave, so the farewell goes out and the look
        // turns offline, unlike after a close by the server.
        QCOMPARE(peer.lines().last(), QByteArray("Admin disconnected"));
    }

    void closeDuringBlockLeavesBlockUnchanged()
    {
        LoopbackPeer peer;
        AdminRig rig;
        // A recognisable filling: if any of the 1000 bytes that arrive were copied in before the
        // block is complete, the check below would find a byte other than 0x5a.
        rig.block.fill('\x5a');
        QVERIFY(connectRig(rig, peer));
        peer.send("REFRESH\r\n" + sampleBlock().left(1000));
        QVERIFY(tickUntil(rig, [&] { return rig.connection.awaitingBlock(); }));
        peer.closeClient();
        // As with the timeout, no tick is needed: a close is reported as soon as it is seen while
        // a block is pending.
        QTRY_COMPARE(rig.view.errorKinds, ErrorKinds{ErrorKind::ClosedInOrder});
        QVERIFY(rig.view.blocks.isEmpty());
        QVERIFY(std::all_of(rig.block.begin(), rig.block.end(), [](char c) { return c == '\x5a'; }));
        QVERIFY(!rig.client.Connected());
        QVERIFY(rig.view.onlineLook());  // dropped: the look stays
    }

    void rejectionLogsOut()
    {
        LoopbackPeer peer;
        AdminRig rig;
        QVERIFY(connectRig(rig, peer, QStringLiteral("wrong")));
        peer.sendLine("Invalid server password. Cannot login.");
        QVERIFY(tickUntil(rig, [&] { return !rig.view.console.isEmpty(); }));
        QCOMPARE(rig.view.console, QStringList{"Invalid server password. Cannot login."});
        QVERIFY(rig.view.offlineLook());
        QVERIFY(!rig.client.Connected());
        QVERIFY(peer.waitForClientGone());
        // The farewell is sent even though the login failed, after the rejected password.
        QCOMPARE(peer.lines(), (QList<QByteArray>{"wrong", "Admin disconnected"}));
        // The line in the console is the whole report; no error is raised beside it.
        QVERIFY(rig.view.errors.isEmpty());
    }

    void disconnectClickSaysFarewellLast()
    {
        LoopbackPeer peer;
        AdminRig rig;
        QVERIFY(connectRig(rig, peer));
        QVERIFY(rig.client.WriteLn("REFRESH"));
        // The same click that connects ends the connection when there is one.
        rig.connection.ConnectClick();
        QVERIFY(rig.view.offlineLook());
        QVERIFY(!rig.client.Connected());
        QVERIFY(peer.waitForClientGone());
        // A command written just before the click must still go out, and ahead of the farewell.
        QCOMPARE(peer.lines(), (QList<QByteArray>{"pw", "REFRESH", "Admin disconnected"}));
        // After the click a write reports failure instead of queueing the line for a later
        // connection.
        QVERIFY(!rig.client.WriteLn("late"));
    }

    void serverCloseThenReconnect_data()
    {
        QTest::addColumn<bool>("abortive");
        QTest::addColumn<QByteArray>("unread");  // with the close, before the console has read a byte of it
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<ErrorKind>("error");
        // "unfinished" has no LF, so it is missing from the expected lines: the rest of a line is
        // dropped at a close.
        const QByteArray lines = "last words\r\nmore\r\nunfinished";
        const QStringList whole{"last words", "more"};
        QTest::newRow("orderly close, lines unread") << false << lines << whole << ErrorKind::ClosedInOrder;
        QTest::newRow("orderly close, nothing unread")
            << false << QByteArray() << QStringList{} << ErrorKind::ClosedInOrder;
        QTest::newRow("reset, lines unread") << true << lines << whole << ErrorKind::Reset;
        QTest::newRow("reset, nothing unread") << true << QByteArray() << QStringList{} << ErrorKind::Reset;
    }
    void serverCloseThenReconnect()
    {
        QFETCH(bool, abortive);
        QFETCH(QByteArray, unread);
        QFETCH(QStringList, shown);
        QFETCH(ErrorKind, error);
        LoopbackPeer peer;
        AdminRig rig;
        QSignalSpy disconnected(&rig.client, &AdminClient::disconnected);
        QVERIFY(connectRig(rig, peer));
        // No event loop runs between the two: the lines and the close reach
        // the console's socket together.
        peer.send(unread);
        abortive ? peer.resetClient() : peer.closeClient();
        // Waits until the client's socket has seen the close. No tick has run since the connection
        // was made, so the lines are still in the buffer and Connected() must go on saying true.
        QTRY_VERIFY(rig.client.peerGone());
        QVERIFY(rig.client.Connected());  // not known to the console until a read needs more

        QVERIFY(tickUntil(rig, [&] { return !rig.view.errors.isEmpty(); }));
        QCOMPARE(rig.view.console, shown);  // every whole line first, then the one report
        QCOMPARE(rig.view.errorKinds, ErrorKinds{error});
        QVERIFY(!rig.client.Connected());
        QVERIFY(rig.view.onlineLook());  // dropped state
        // The farewell is tried after an orderly close (and goes nowhere),
        // never after a reset.
        QCOMPARE(disconnected.size(), abortive ? 0 : 1);
        rig.tick(3);
        // The ticks after the drop find no connection, and must not report it a second time.
        QCOMPARE(rig.view.errors.size(), 1);  // reported once
        QCOMPARE(peer.lines(), QList<QByteArray>{"pw"});

        // The button still reads "Disconnect"; a click connects again.
        rig.connection.ConnectClick();
        QTRY_COMPARE(peer.connectionCount(), 2);
        QTRY_COMPARE(peer.lines(), QList<QByteArray>{"pw"});
        QVERIFY(rig.view.onlineLook());
    }

    void keepAliveIsOnTheSocket_data()
    {
        QTest::addColumn<int>("idle");
        QTest::addColumn<int>("interval");
        QTest::addColumn<int>("probes");
        const SocketState::KeepAlive standard = SocketState::DefaultKeepAlive;
        QTest::newRow("the console's") << int(standard.idle.count()) << int(standard.interval.count())
                                       << standard.probes;
        // Three different numbers, so that two options set the wrong way round would show.
        QTest::newRow("set for a test") << 3 << 2 << 4;
    }
    void keepAliveIsOnTheSocket()
    {
        QFETCH(int, idle);
        QFETCH(int, interval);
        QFETCH(int, probes);
        // Pins the defaults themselves, since the first row takes its numbers from the same
        // constant and would follow any change to it.
        QCOMPARE(SocketState::DefaultKeepAlive.idle, 60s);
        QCOMPARE(SocketState::DefaultKeepAlive.interval, 10s);
        QCOMPARE(SocketState::DefaultKeepAlive.probes, 6);

        LoopbackPeer peer;
        AdminRig rig;
        rig.client.setKeepAlive({std::chrono::seconds(idle), std::chrono::seconds(interval), probes});
        QVERIFY(connectRig(rig, peer));
        // Found through the QObject tree, so the socket has to remain a child of the client for
        // this test to reach it.
        const auto *socket = rig.client.findChild<QTcpSocket *>();
        QVERIFY(socket);
        const int handle = int(socket->socketDescriptor());
        const auto option = [handle](int level, int name) {
            int value = -1;
            // A failed getsockopt gives -1, which no row expects, so it cannot pass for a value
            // that was set.
            socklen_t size = sizeof value;
            return ::getsockopt(handle, level, name, &value, &size) == 0 ? value : -1;
        };
        QCOMPARE(option(SOL_SOCKET, SO_KEEPALIVE), 1);
        QCOMPARE(option(IPPROTO_TCP, TCP_NODELAY), 1);  // a command leaves at once
        QCOMPARE(option(IPPROTO_TCP, TCP_KEEPIDLE), idle);
        QCOMPARE(option(IPPROTO_TCP, TCP_KEEPINTVL), interval);
        QCOMPARE(option(IPPROTO_TCP, TCP_KEEPCNT), probes);
        // Data left unacknowledged gets the same budget as the probes.
        QCOMPARE(option(IPPROTO_TCP, TCP_USER_TIMEOUT), (idle + interval * probes) * 1000);
    }

    void farewellArrivesWhileTheServerFloods()
    {
        // Closing with the server's bytes still unread must not turn into a
        // reset that could overtake the farewell line.
        StreamPeer peer(StreamPeer::numberedLines(1000000, "line "));
        AdminRig rig;
        rig.view.port = QString::number(peer.port());
        rig.connection.ConnectClick();
        QTRY_VERIFY(rig.client.Connected());
        QTest::qWait(100);
        rig.tick(3);
        // A buffer filled up to its cap means the client has stopped taking bytes, so those that
        // follow pile up in the socket. That is the state in which the close has to be tried.
        QTRY_VERIFY(rig.client.bufferedBytes() == AdminClient::InputBufferCap);
        rig.connection.ConnectClick();
        QVERIFY(rig.view.offlineLook());
        QTRY_VERIFY(peer.received().endsWith("Admin disconnected\r\n"));
        QCOMPARE(peer.received(), QByteArray("\r\nAdmin disconnected\r\n"));  // empty password, farewell
    }

    void badPortShowsErrorAndConnectsNothing_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("error");
        QTest::newRow("empty") << QString() << QStringLiteral("'' is not a valid integer value");
        QTest::newRow("trailing blank") << QStringLiteral("23073 ")
                                        << QStringLiteral("'23073 ' is not a valid integer value");
        // A number that can be read but lies outside the range gets a message of its own,
        // different from text that is no number.
        QTest::newRow("out of range") << QStringLiteral("70000")
                                      << QStringLiteral("'70000' is not a valid port number, expected 1 to 65535");
    }
    void badPortShowsErrorAndConnectsNothing()
    {
        QFETCH(QString, port);
        QFETCH(QString, error);
        LoopbackPeer peer;
        AdminRig rig;
        rig.view.port = port;
        rig.connection.ConnectClick();
        QCOMPARE(rig.view.errors, QStringList{error});
        // Time for a connection that should not exist to reach the peer before it is counted.
        QTest::qWait(50);
        QCOMPARE(peer.connectionCount(), 0);
        QVERIFY(!rig.client.connecting());
        QVERIFY(rig.view.offlineLook());
    }

    void clickDuringAttemptAbandonsItEvenWithABadPort()
    {
        LoopbackPeer peer;
        AdminRig rig;
        rig.view.port = QString::number(peer.port());
        rig.connection.ConnectClick();
        // Nothing has run the event loop since the click, so the attempt is certainly still under
        // way.
        QVERIFY(rig.client.connecting());
        rig.view.port = QStringLiteral("x");
        rig.connection.ConnectClick();
        // The second click does two things: it gives up the running attempt, and then fails on the
        // new port text. A bad port must not keep the old attempt alive.
        QCOMPARE(rig.view.errors, QStringList{"'x' is not a valid integer value"});
        QVERIFY(!rig.client.connecting());
        // Long enough for an attempt that was not really given up to complete on loopback and send
        // its password.
        QTest::qWait(200);
        QVERIFY(!rig.client.Connected());
        QVERIFY(rig.view.offlineLook());
        QVERIFY(peer.received().isEmpty());  // no password went to the old address
    }

    void environmentProxyIsNotUsed()
    {
        // Only a non-loopback address would go through a proxy.
        QHostAddress here;
        for (const QHostAddress &address : QNetworkInterface::allAddresses()) {
            if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback()) {
                here = address;
                break;
            }
        }
        if (here.isNull())
            QSKIP("this machine has no non-loopback IPv4 address");
        QTcpServer server;
        QVERIFY(server.listen(here));
        // A bare listener is enough: a connection waiting on it would already show that the client
        // had turned to the proxy.
        QTcpServer proxy;
        QVERIFY(proxy.listen(QHostAddress::LocalHost));
        const QByteArray saved = qgetenv("http_proxy");
        qputenv("http_proxy", "http://127.0.0.1:" + QByteArray::number(proxy.serverPort()));
        const auto restore = qScopeGuard([&] { qputenv("http_proxy", saved); });

        // Built after the variable is set, so a proxy picked up at construction would be caught as
        // well as one looked up at the connect.
        AdminRig rig;
        rig.view.host = here.toString();
        rig.view.port = QString::number(server.serverPort());
        rig.connection.ConnectClick();
        QTRY_VERIFY(server.hasPendingConnections());
        QVERIFY(!proxy.hasPendingConnections());
        QTRY_VERIFY(rig.client.Connected());
    }

    void refusedConnectShowsNothing()
    {
        quint16 closedPort;
        {
            // The peer lives just long enough to be given a port. Its end closes the listener, so
            // the connect below is refused at once.
            LoopbackPeer gone;
            closedPort = gone.port();
        }
        AdminRig rig;
        rig.view.port = QString::number(closedPort);
        rig.connection.ConnectClick();
        QTRY_VERIFY(!rig.client.connecting());
        QVERIFY(!rig.client.Connected());
        QVERIFY(rig.view.errors.isEmpty());
        QVERIFY(rig.view.offlineLook());
    }

    void floodIsHeldBackAndKeepsOrder()
    {
        LoopbackPeer peer;
        AdminRig rig;
        QVERIFY(connectRig(rig, peer));
        QByteArray flood;
        const int lineCount = 200000;  // about 2.5 MB
        for (int i = 0; i < lineCount; ++i)
            flood += "line " + QByteArray::number(i) + "\r\n";
        peer.send(flood);
        qsizetype most = 0;
        int next = 0;
        // One tick a round shows at most 400 of the 200000 lines. The test is about the cap and
        // the order, not about reaching the end, and the rest stays unread.
        for (int round = 0; round < 400; ++round) {
            QTest::qWait(1);
            // Measured after the event loop has delivered and before the tick takes a line out,
            // when the buffer is at its fullest.
            most = std::max(most, rig.client.bufferedBytes());
            rig.tick();
            // next is kept from round to round, so each shown line is compared once, at its own
            // position.
            for (; next < rig.view.console.size(); ++next)
                QCOMPARE(rig.view.console[next], QStringLiteral("line %1").arg(next));
        }
        // Without this, a client that showed nothing at all would pass.
        QVERIFY(next > 0);
        QVERIFY2(most <= AdminClient::InputBufferCap, qPrintable(QString::number(most)));
    }
};

// Runs the slots under a QCoreApplication, so no display is needed. The moc include below it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestAdminConnection)
#include "tst_admin_connection.moc"
