// SPDX-License-Identifier: GPL-3.0-or-later
// The console's connection, without a window, against servers that are slow,
// broken or hostile: it never hangs, never crashes, loses or reorders nothing
// and keeps its memory bounded. Each scenario prints the longest stall of the
// event loop and the peak memory (measured, not asserted).
#include "demo-server/RefreshBlockEncoder.h"
#include "support/AdminRig.h"
#include "support/EventLoopWait.h"
#include "support/HostileScenarios.h"
#include "support/LoopbackPeer.h"
#include "support/StallProbe.h"
#include "text/Cp1252.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace Cp1252 = Text::Cp1252;
using Admin::AdminClient;
using Demo::BlockContent;
using Demo::encodeRefreshBlock;
using Demo::toBytes;
using TestSupport::AdminRig;
using TestSupport::ConnectOutcome;
using TestSupport::connectRig;
using TestSupport::ConnectTarget;
using TestSupport::describe;
using TestSupport::EndlessLineOutcome;
using TestSupport::EndlessLineTail;
using TestSupport::ErrorKind;
using TestSupport::ErrorKinds;
using TestSupport::FastTicker;
using TestSupport::FloodOutcome;
using TestSupport::LoopbackPeer;
using TestSupport::RecordedSession;
using TestSupport::ReplayOutcome;
using TestSupport::runEndlessLine;
using TestSupport::runLineFlood;
using TestSupport::runSegmentedReplay;
using TestSupport::runStuckConnect;
using TestSupport::spinFor;
using TestSupport::spinUntil;
using TestSupport::StallProbe;

namespace {

constexpr qint64 FloodLines = 1000000;
constexpr qint64 EndlessLineBytes = 50 * 1000 * 1000;
constexpr int StreamBudgetMs = 120000;  // a bound for a hang, far above what it takes
constexpr int SeedCount = 20;
constexpr int ReplayBudgetMs = 10000;
constexpr int ConnectHoldMs = 1000;
// Stands in for the console's 10 s bound on a status block, to keep the test short.
constexpr std::chrono::milliseconds BlockTimeout{1000};

// What a scenario may grow the process by. The console holds at most its
// 64 KiB input buffer and Qt's 64 KiB in front of it; the streams are 13 MB
// (flood) and 50 MB (endless line), so keeping either would show.
constexpr qint64 RssGrowthBoundKiB = 12 * 1024;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool RssIsMeaningful = false;  // ASan's quarantine keeps freed memory
#else
constexpr bool RssIsMeaningful = true;
#endif

QByteArray nameBytes(const TRefreshBlock &block, int slot)
{
    const qsizetype at = 25 * slot;
    return toBytes(block).mid(at + 1, quint8(block[at]));
}

// The windowless console polled as fast as it can, with a stall probe that
// runs from the login until report().
class ProbedRig final : public AdminRig
{
public:
    // Logs in to 127.0.0.1:port, then starts the probe and the ticks.
    bool logIn(quint16 port)
    {
        if (!connectRig(*this, port))
            return false;
        m_probe.start();
        m_ticker = std::make_unique<FastTicker>([this] { tick(); });
        return true;
    }

    // Stops the probe and prints what it saw; the ticks go on.
    void report(const QString &scenario)
    {
        m_probe.stop();
        m_probe.report(scenario);
    }

private:
    StallProbe m_probe;
    std::unique_ptr<FastTicker> m_ticker;
};

}  // namespace

class TestHostilePeer final : public QObject
{
    Q_OBJECT

private slots:
    void stallProbeSeesABlockedLoop();
    void floodOfShortLines();
    void lineWithoutEnd();
    void connectThatGoesNowhere_data();
    void connectThatGoesNowhere();
    void randomSegmentation_data();
    void randomSegmentation();
    void peerGoesAway_data();
    void peerGoesAway();
    void blockThatNeverCompletes_data();
    void blockThatNeverCompletes();
    void unaskedBlocks_data();
    void unaskedBlocks();
    void hostileBytesInLines_data();
    void hostileBytesInLines();
    void hostileNamesKeepTheirBytes();
};

void TestHostilePeer::stallProbeSeesABlockedLoop()
{
    // The instrument itself: a handler that holds the loop for 40 ms must
    // show as a stall of about that long (a busy machine can only add).
    StallProbe probe;
    probe.start();
    QTimer::singleShot(20, [] {
        QElapsedTimer busy;
        busy.start();
        while (busy.elapsed() < 40) {}
    });
    spinFor(100);
    probe.stop();
    QVERIFY2(probe.longestStallMs() >= 35, qPrintable(QString::number(probe.longestStallMs())));
    QVERIFY(probe.ticks() > 10);
    QVERIFY(probe.peakRssKiB() > 0);
}

void TestHostilePeer::floodOfShortLines()
{
    const FloodOutcome flood = runLineFlood(FloodLines, StreamBudgetMs);
    QVERIFY2(flood.inOrder, qPrintable(QStringLiteral("line %1 was \"%2\"").arg(flood.shown).arg(flood.firstWrong)));
    QCOMPARE(flood.shown, FloodLines);
    QCOMPARE(flood.errors, QStringList());
    QVERIFY2(flood.mostBuffered <= AdminClient::InputBufferCap, qPrintable(QString::number(flood.mostBuffered)));
    const qint64 growth = flood.measured.peakRssKiB - flood.measured.startRssKiB;
    qInfo("flood: %lld lines in %.1f s, input buffer at most %lld bytes", flood.shown, flood.measured.seconds,
          qlonglong(flood.mostBuffered));
    if (RssIsMeaningful && flood.measured.peakIsScenarioOnly)
        QVERIFY2(growth < RssGrowthBoundKiB, qPrintable(QStringLiteral("grew by %1 KiB").arg(growth)));
}

void TestHostilePeer::lineWithoutEnd()
{
    const EndlessLineOutcome endless = runEndlessLine(EndlessLineBytes, StreamBudgetMs);
    QCOMPARE(endless.errorKinds, ErrorKinds{ErrorKind::LineTooLong});
    QCOMPARE(endless.console, EndlessLineTail);  // the long line's end is discarded with it
    QVERIFY(endless.stillConnected);
    QVERIFY(endless.sent > EndlessLineBytes);
    QVERIFY2(endless.mostBuffered <= AdminClient::InputBufferCap, qPrintable(QString::number(endless.mostBuffered)));
    const qint64 growth = endless.measured.peakRssKiB - endless.measured.startRssKiB;
    qInfo("endless line: %lld bytes in %.1f s", qlonglong(endless.sent), endless.measured.seconds);
    if (RssIsMeaningful && endless.measured.peakIsScenarioOnly)
        QVERIFY2(growth < RssGrowthBoundKiB, qPrintable(QStringLiteral("grew by %1 KiB").arg(growth)));
}

void TestHostilePeer::connectThatGoesNowhere_data()
{
    QTest::addColumn<ConnectTarget>("target");
    QTest::newRow("listener that never accepts, backlog full") << ConnectTarget::NeverAccepts;
    QTest::newRow("connection refused") << ConnectTarget::Refuses;
}

void TestHostilePeer::connectThatGoesNowhere()
{
    QFETCH(ConnectTarget, target);
    const ConnectOutcome outcome = runStuckConnect(target, ConnectHoldMs);
    if (target == ConnectTarget::NeverAccepts) {
        QVERIFY(outcome.backlogFull);
        QVERIFY(outcome.pendingAfterHold);  // still trying, and the loop went on meanwhile
    } else {
        QVERIFY(!outcome.pendingAfterHold);
    }
    QVERIFY(!outcome.connectedAfterHold);
    QVERIFY(outcome.offlineLookKept);
    QCOMPARE(outcome.errorsAfterHold, QStringList());  // a failed connect shows nothing
    // A new click abandons whatever was pending and tries again, from the
    // fields as they are now.
    QVERIFY(outcome.secondClickConnecting);
    QVERIFY(outcome.secondAttemptLoggedIn);
    QCOMPARE(outcome.liveConnections, 1);
}

void TestHostilePeer::randomSegmentation_data()
{
    QTest::addColumn<quint32>("seed");
    for (quint32 seed = 1; seed <= SeedCount; ++seed)
        QTest::addRow("seed %u", seed) << seed;
}

void TestHostilePeer::randomSegmentation()
{
    QFETCH(quint32, seed);
    static const RecordedSession session = RecordedSession::build();
    const ReplayOutcome replay = runSegmentedReplay(session, seed, ReplayBudgetMs);
    QVERIFY2(replay.finished, qPrintable(QStringLiteral("%1 lines shown").arg(replay.console.size())));
    QCOMPARE(replay.console, session.console);
    QCOMPARE(replay.errorKinds, session.errorKinds);
    QCOMPARE(replay.errors.size(), replay.errorKinds.size());  // nothing else went wrong
    QCOMPARE(replay.blocks.size(), session.blocks.size());
    for (qsizetype i = 0; i < session.blocks.size(); ++i)
        QCOMPARE(replay.blocks[i], describe(Admin::decodeRefreshBlock(session.blocks[i])));
    QCOMPARE(toBytes(replay.finalBlock), toBytes(session.blocks.constLast()));
    qInfo("seed %u: %d segments", seed, replay.segments);
}

void TestHostilePeer::peerGoesAway_data()
{
    QTest::addColumn<QByteArray>("wire");  // sent, then taken as far as it goes
    QTest::addColumn<bool>("midBlock");    // the console then waits for the block's rest
    QTest::addColumn<QByteArray>("last");  // sent right before the close, unwaited
    QTest::addColumn<bool>("abortive");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<int>("blocks");

    const QByteArray block = toBytes(encodeRefreshBlock({}));
    const QByteArray midLine = "whole line\r\nhalf a li";
    const QByteArray midBlock = "before\r\nREFRESH\r\n" + block.left(600);
    const QStringList before{"before"};
    QTest::newRow("close mid-line") << midLine << false << QByteArray() << false << QStringList{"whole line"} << 0;
    QTest::newRow("close mid-block") << midBlock << true << QByteArray() << false << before << 0;
    QTest::newRow("close right after REFRESH")
        << QByteArray("REFRESH\r\n") << true << QByteArray() << false << QStringList{} << 0;
    QTest::newRow("close after a block, mid-line")
        << "REFRESH\r\n" + block + "ta" << false << QByteArray() << false << QStringList{} << 1;
    // The block's end and a line come with the close: both still count.
    QTest::newRow("close with the block's last bytes") << midBlock << true << block.mid(600) + "last words\r\n"
                                                       << false << QStringList{"before", "last words"} << 1;
    QTest::newRow("reset mid-line") << midLine << false << QByteArray() << true << QStringList{"whole line"} << 0;
    QTest::newRow("reset mid-block") << midBlock << true << QByteArray() << true << before << 0;
}

void TestHostilePeer::peerGoesAway()
{
    QFETCH(QByteArray, wire);
    QFETCH(bool, midBlock);
    QFETCH(QByteArray, last);
    QFETCH(bool, abortive);
    QFETCH(QStringList, shown);
    QFETCH(int, blocks);

    LoopbackPeer peer;
    ProbedRig rig;
    rig.block.fill('\x5a');
    QVERIFY(rig.logIn(peer.port()));
    peer.send(wire);
    // Every whole line of the wire has been taken (the empty block holds no
    // LF byte), and the rest waits: the cut comes there.
    const qsizetype linesInWire = wire.count('\n') - wire.count("REFRESH\r\n");
    QVERIFY(spinUntil(
        [&] {
            return rig.view.console.size() == qMin(linesInWire, shown.size())
                && rig.connection.awaitingBlock() == midBlock;
        },
        5000));
    peer.send(last);
    abortive ? peer.resetClient() : peer.closeClient();
    QVERIFY(spinUntil([&] { return !rig.view.errors.isEmpty(); }, 5000));
    spinFor(100);  // more ticks: nothing more is reported
    rig.report(QString::fromLatin1(QTest::currentDataTag()));

    QCOMPARE(rig.view.console, shown);  // an unfinished line is never shown
    QCOMPARE(rig.view.errors.size(), 1);
    qInfo("reported: %s", qPrintable(rig.view.errors[0]));
    QCOMPARE(rig.view.errorKinds, ErrorKinds{abortive ? ErrorKind::Reset : ErrorKind::ClosedInOrder});
    QCOMPARE(rig.view.blocks.size(), blocks);
    if (blocks == 0)
        QVERIFY(std::all_of(rig.block.begin(), rig.block.end(), [](char c) { return c == '\x5a'; }));
    QVERIFY(!rig.connection.awaitingBlock());
    QVERIFY(!rig.client.Connected());
    QVERIFY(rig.view.onlineLook());  // dropped: the look stays until the next click
}

void TestHostilePeer::blockThatNeverCompletes_data()
{
    QTest::addColumn<int>("trickleMs");  // one more byte this often; 0: none
    QTest::newRow("stops half-way and stays open") << 0;
    // The bound is on the whole block, so a trickle cannot stretch it.
    QTest::newRow("trickles a byte at a time, too slowly") << 50;
}

void TestHostilePeer::blockThatNeverCompletes()
{
    QFETCH(int, trickleMs);
    const QByteArray block = toBytes(encodeRefreshBlock({}));
    LoopbackPeer peer;
    ProbedRig rig;
    rig.block.fill('\x5a');
    rig.connection.setBlockTimeout(BlockTimeout);
    QVERIFY(rig.logIn(peer.port()));
    peer.send("REFRESH\r\n" + block.left(594));
    if (trickleMs > 0)
        peer.drip(block.mid(594, 100) + "line\r\n", 100 * trickleMs);
    QVERIFY(spinUntil([&] { return !rig.view.errors.isEmpty(); }, 5000));
    spinFor(100);
    rig.report(QString::fromLatin1(QTest::currentDataTag()));

    QCOMPARE(rig.view.errorKinds, ErrorKinds{ErrorKind::BlockTimedOut});
    QVERIFY(rig.view.offlineLook());
    QVERIFY(!rig.client.Connected());
    QVERIFY(rig.view.blocks.isEmpty());
    QVERIFY(rig.view.console.isEmpty());
    QVERIFY(std::all_of(rig.block.begin(), rig.block.end(), [](char c) { return c == '\x5a'; }));
    QVERIFY(spinUntil([&] { return peer.clientClosed(); }, 5000));
    QCOMPARE(peer.lines().constLast(), QByteArray("Admin disconnected"));
}

void TestHostilePeer::unaskedBlocks_data()
{
    QTest::addColumn<QList<qsizetype>>("cuts");  // where the wire is cut into segments
    QTest::newRow("all in one segment") << QList<qsizetype>{};
    QTest::newRow("cut inside both lines and both blocks") << QList<qsizetype>{3, 9, 500, 1199, 1203, 1800, 2390};
    QTest::newRow("second REFRESH with the first block's last byte") << QList<qsizetype>{1196};
}

void TestHostilePeer::unaskedBlocks()
{
    QFETCH(QList<qsizetype>, cuts);

    BlockContent firstContent;
    firstContent.players[0] = {.name = "First", .team = 0, .score = 1};
    firstContent.map = "One";
    firstContent.mode = 1;
    BlockContent secondContent;
    secondContent.players[3] = {.name = "Second", .team = 1, .score = 2};
    secondContent.players[9] = {.name = "Third", .team = 2, .score = 3};
    secondContent.map = "Two";
    secondContent.mode = 4;
    const TRefreshBlock first = encodeRefreshBlock(firstContent);
    const TRefreshBlock second = encodeRefreshBlock(secondContent);
    const QByteArray wire = "REFRESH\r\n" + toBytes(first) + "REFRESH\r\n" + toBytes(second) + "tail\r\n";

    LoopbackPeer peer;
    ProbedRig rig;
    QVERIFY(rig.logIn(peer.port()));
    qsizetype at = 0;
    for (const qsizetype cut : cuts + QList<qsizetype>{wire.size()}) {
        peer.send(wire.mid(at, cut - at));
        at = cut;
        spinFor(5);
    }
    QVERIFY(spinUntil([&] { return !rig.view.console.isEmpty(); }, 5000));
    rig.report(QStringLiteral("unasked blocks, ") + QString::fromLatin1(QTest::currentDataTag()));

    QCOMPARE(rig.view.blocks.size(), 2);
    QCOMPARE(describe(rig.view.blocks[0]), describe(Admin::decodeRefreshBlock(first)));
    QCOMPARE(describe(rig.view.blocks[1]), describe(Admin::decodeRefreshBlock(second)));
    QCOMPARE(toBytes(rig.block), toBytes(second));
    QCOMPARE(rig.view.console, QStringList{"tail"});
    QCOMPARE(rig.view.errors, QStringList());
    QCOMPARE(peer.lines(), QList<QByteArray>{"pw"});  // nothing was asked for
}

void TestHostilePeer::hostileBytesInLines_data()
{
    QTest::addColumn<QByteArray>("line");  // without its CR LF
    QTest::newRow("NUL bytes") << QByteArray("\0a\0b\0", 5);
    QTest::newRow("only NUL") << QByteArray(1, '\0');
    QTest::newRow("high bytes") << QByteArray("\x80\x81\x8d\x9f\xa0\xfe\xff");
    QTest::newRow("lone CR inside") << QByteArray("one\rtwo");
    QTest::newRow("lone CR alone") << QByteArray("\r");
    QTest::newRow("CR before CR LF") << QByteArray("end\r");
    QTest::newRow("markup") << QByteArray("<b>bold</b> <script>x</script> &amp;");
    QTest::newRow("escape sequence") << QByteArray("\x1b[31mred\x1b[0m");
    QTest::newRow("DEL and TAB") << QByteArray("a\x7f\tb");
    QTest::newRow("the longest line, all 0xFF") << QByteArray(16384 - 1, '\xff');  // the CR counts
}

void TestHostilePeer::hostileBytesInLines()
{
    QFETCH(QByteArray, line);
    LoopbackPeer peer;
    ProbedRig rig;
    QVERIFY(rig.logIn(peer.port()));
    peer.send(line + "\r\nnext\r\n");
    QVERIFY(spinUntil([&] { return rig.view.console.size() >= 2; }, 5000));
    rig.report(QStringLiteral("hostile bytes, ") + QString::fromLatin1(QTest::currentDataTag()));
    // One character per byte, so the text holds the server's bytes exactly.
    QCOMPARE(rig.view.console, (QStringList{Cp1252::toText(line), "next"}));
    QCOMPARE(Cp1252::fromText(rig.view.console[0]), line);
    QCOMPARE(rig.view.errors, QStringList());
    QVERIFY(rig.client.Connected());
}

void TestHostilePeer::hostileNamesKeepTheirBytes()
{
    BlockContent content;
    content.players[0] = {.name = "", .nameLength = 255, .team = 0};  // runs on through slot 10
    content.players[11] = {.name = QByteArray("a\0b\0", 4), .team = 1};
    content.players[12] = {.name = "\x80\x81\xfe\xff\xa0", .team = 2};
    content.players[13] = {.name = "<b>bold</b>", .team = 3};
    content.players[14] = {.name = "cr\rlf\n", .team = 4};
    content.players[15] = {.name = QByteArray(24, 'N'), .nameLength = 25, .team = 0};
    content.players[31] = {.name = "last", .nameLength = 255, .team = 1};  // to the end of the IPs
    content.map = QByteArray("<b>\0map\xff", 8);
    content.mapLength = 255;
    content.mode = 0;
    const TRefreshBlock block = encodeRefreshBlock(content);
    const QList<int> filled{0, 11, 12, 13, 14, 15, 31};

    LoopbackPeer peer;
    ProbedRig rig;
    QVERIFY(rig.logIn(peer.port()));
    peer.send("REFRESH\r\n" + toBytes(block));
    QVERIFY(spinUntil([&] { return !rig.view.blocks.isEmpty(); }, 5000));
    rig.report(QStringLiteral("hostile names"));

    const Admin::DecodedBlock &decoded = rig.view.blocks.constFirst();
    QCOMPARE(decoded.rows.size(), filled.size());
    for (qsizetype row = 0; row < filled.size(); ++row) {
        const QByteArray name = nameBytes(block, filled[row]);
        QCOMPARE(decoded.rows[row].name, name);
        QCOMPARE(decoded.rows[row].caption, Cp1252::toText(name));
    }
    QCOMPARE(decoded.rows[0].name.size(), 255);
    QCOMPARE(decoded.rows[6].name, toBytes(block).mid(776, 255));  // up to byte 1030, no further
    QCOMPARE(decoded.mapName, QStringLiteral("Map: ") + Cp1252::toText(toBytes(block).mid(1161, 16)));
    QCOMPARE(rig.view.errors, QStringList());
}

QTEST_GUILESS_MAIN(TestHostilePeer)
#include "tst_hostile_peer.moc"
