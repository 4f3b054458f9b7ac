// SPDX-License-Identifier: GPL-3.0-or-later
// The real window, offscreen, against servers that flood, drip, stall or
// send bytes no one expects: it stays responsive (the stall probe runs over
// its own event loop), shows every line once and in order, and shows hostile
// names as text while keeping their bytes.
#include "demo-server/RefreshBlockEncoder.h"
#include "support/ConsoleWindow.h"
#include "support/EventLoopWait.h"
#include "support/HiddenControls.h"
#include "support/HostileScenarios.h"
#include "support/LoopbackPeer.h"
#include "support/NeverAcceptingListener.h"
#include "support/StallProbe.h"
#include "support/StreamPeer.h"
#include "text/Cp1252.h"
#include "window/ScreenText.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include <memory>

namespace Cp1252 = Text::Cp1252;
using Admin::AdminClient;
using Admin::AdminConnection;
using Demo::BlockContent;
using Demo::encodeRefreshBlock;
using Demo::toBytes;
using TestSupport::ConsoleWindow;
using TestSupport::everyByteBlock;
using TestSupport::everyByteLine;
using TestSupport::FastTicker;
using TestSupport::hiddenControl;
using TestSupport::LoopbackPeer;
using TestSupport::NeverAcceptingListener;
using TestSupport::spinFor;
using TestSupport::spinUntil;
using TestSupport::StallProbe;
using TestSupport::StreamPeer;
using Window::ErrorBoxQueue;

namespace {

// StreamPeer numbers these lines from zero, which is why the test below can take a line's position
// in the Memo as its expected number.
constexpr qint64 FloodLines = 1000000;
constexpr int FloodTickingMs = 2000;  // the Memo is never trimmed: show what fits in this
constexpr int DripMs = 5000;
constexpr int ConnectTimeoutMs = 5000;
constexpr int ConnectHoldMs = 1000;
constexpr int OverLongLines = 100;
const QString Password = QStringLiteral("pw");

// Connects with the test's password and waits for the online look.
bool connectTo(ConsoleWindow &console, quint16 port)
{
    // Both conditions must hold at once: the client's socket state and the window's look are
    // separate, and a test that started between the two would see a half-switched window. On a
    // time-out the result is false, so callers wrap the call in QVERIFY.
    console.aimAt(port, Password);
    console.form().ConnectClick();
    return spinUntil([&] { return console.client()->Connected() && console.onlineLook(); }, ConnectTimeoutMs);
}

}  // namespace

// Qt Test finds these private slots through the meta-object and runs init() before and cleanup()
// after each scenario, so none inherits another's window, rows or boxes. A scenario connects the
// window to a misbehaving peer, drives it through its event loop while a StallProbe runs, and then
// compares what the window shows with the bytes that were sent.
class TestHostileWindow final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void floodKeepsTheWindowResponsive();
    void blockDrippedByteByByte();
    void hostileNamesAndLines();
    void everyByteShowsAsText();
    void unaskedBlocksAppendRows();
    void connectThatNeverCompletes();
    void repeatedOverLongLinesDoNotPileUpBoxes();
    void stalledBlockGivesUp();

private:
    // Lives from init() to cleanup(). The scenarios hold a plain reference to it, which is valid
    // only in between.
    std::unique_ptr<ConsoleWindow> m_console;
};

void TestHostileWindow::init()
{
    m_console = std::make_unique<ConsoleWindow>();
    QVERIFY(m_console->isValid());
    m_console->form().show();
    // RefreshBlock is a global that outlives the window, so bytes left by one scenario could
    // satisfy the next one's comparison.
    RefreshBlock.fill(0);
}

void TestHostileWindow::cleanup()
{
    // This runs after the scenario has returned, so its local peers, tickers and probes are
    // already gone, and no ticker callback can reach a destroyed window.
    m_console.reset();
}

void TestHostileWindow::floodKeepsTheWindowResponsive()
{
    ConsoleWindow &console = *m_console;
    StreamPeer peer(StreamPeer::numberedLines(FloodLines, "line "));
    QVERIFY(connectTo(console, peer.port()));
    QSignalSpy boxes(&console.form().errorBoxes(), &ErrorBoxQueue::shown);

    // Declared before the ticker, whose callback writes to it by reference, so it outlives that
    // callback.
    qsizetype mostBuffered = 0;
    StallProbe probe;
    probe.start();
    // Calls the poll handler directly, because at the window's own 500 ms interval the 2000 ms
    // would hold only about four ticks, far too few to show a flood.
    FastTicker ticker([&] {
        console.form().TimerTimer();
        // Sampled after each tick and kept as a peak: the level at the end alone would miss an
        // earlier overshoot.
        mostBuffered = std::max(mostBuffered, console.client()->bufferedBytes());
    });
    spinFor(FloodTickingMs);
    // Both stop before the Memo is read and compared, so that work is not counted as a stall of
    // the window.
    ticker.stop();
    probe.stop();
    probe.report(QStringLiteral("window, flood of %1 lines").arg(FloodLines));

    const QStringList shown = console.memoLines();
    qInfo("window flood: %lld lines shown in %d ms, %lld bytes sent", qlonglong(shown.size()), FloodTickingMs,
          qlonglong(peer.bytesSent()));
    // Without a lower bound the loop below would pass on an empty Memo. More than 1000 lines in
    // 2000 ms means better than one line every 2 ms.
    QVERIFY(shown.size() > 1000);
    for (qsizetype i = 0; i < shown.size(); ++i) {
        if (shown[i] != QStringLiteral("line %1").arg(i))
            QFAIL(qPrintable(QStringLiteral("line %1 shown as \"%2\"").arg(i).arg(shown[i].left(80))));
    }
    // The peer has far more to send than the window can show, so unread input must stay under the
    // cap instead of growing with the stream.
    QVERIFY2(mostBuffered <= AdminClient::InputBufferCap, qPrintable(QString::number(mostBuffered)));
    QCOMPARE(boxes.count(), 0);
    QVERIFY(console.client()->Connected());
}

void TestHostileWindow::blockDrippedByteByByte()
{
    ConsoleWindow &console = *m_console;
    BlockContent content;
    // Only slots 2 and 9 are filled. The list must skip the empty slots and keep slot order,
    // giving Drip row 0 and Slow Poke row 1.
    content.players[2] = {.name = "Drip", .team = 1, .score = 3, .ip = {10, 0, 0, 1}};
    // The largest unsigned 16-bit score; read as signed it would show as -1.
    content.players[9] = {.name = "Slow Poke", .team = 3, .score = 65535};
    content.map = "Trickle";
    // The Time label shows both counts divided by 3600, so 3600 and 7200 must come out as "1/2".
    content.timeCount = 3600;
    content.timeTotal = 7200;
    content.scoreLimit = 30;
    content.mode = 2;
    const QByteArray block = toBytes(encodeRefreshBlock(content));
    LoopbackPeer peer;
    QVERIFY(connectTo(console, peer.port()));
    QSignalSpy boxes(&console.form().errorBoxes(), &ErrorBoxQueue::shown);

    // Only the window's own 500 ms poll timer reads here.
    StallProbe probe;
    probe.start();
    // The block has no terminator, so the text line behind it is the marker: it comes out intact
    // only if exactly the block's bytes were taken off before it.
    peer.drip("REFRESH\r\n" + block + "after the drip\r\n", DripMs);
    // An error box also ends the wait, so a block given up too early fails on the count below
    // instead of running out the full 10 seconds.
    QVERIFY(spinUntil([&] { return !console.memoLines().isEmpty() || boxes.count() > 0; }, DripMs + 5000));
    spinFor(600);  // another tick or so: a second decode would add rows
    probe.stop();
    probe.report(QStringLiteral("window, block dripped over %1 s").arg(DripMs / 1000));

    QCOMPARE(boxes.count(), 0);
    QCOMPARE(console.memoLines(), QStringList{"after the drip"});
    QTreeWidget *list = console.players();
    QCOMPARE(list->topLevelItemCount(), 2);  // decoded once, whole
    QCOMPARE(list->topLevelItem(0)->text(0), QStringLiteral("Drip"));
    QCOMPARE(list->topLevelItem(0)->text(5), QStringLiteral("10.0.0.1"));
    QCOMPARE(list->topLevelItem(1)->text(1), QStringLiteral("65535"));
    QCOMPARE(console.label("MapName"), QStringLiteral("Map: Trickle"));
    QCOMPARE(console.label("Time"), QStringLiteral("Time: 1/2"));
    QCOMPARE(console.label("GameMode"), QStringLiteral("Game Mode: TM"));
    QCOMPARE(toBytes(RefreshBlock), block);
}

void TestHostileWindow::hostileNamesAndLines()
{
    ConsoleWindow &console = *m_console;
    BlockContent content;
    // The length is given because a plain C string would end at the NUL: 3 + 1 + 4 = 8 bytes.
    content.players[0] = {.name = QByteArray("nul\0name", 8), .team = 0};
    content.players[1] = {.name = "\x80\x81\xfe\xff\xa0", .team = 1};
    content.players[2] = {.name = "<b>bold</b>", .team = 2};
    content.players[3] = {.name = "cr\rlf\n", .team = 3};
    // A length byte far beyond the name's own field. Records are 25 bytes apart, so these 255
    // bytes run on through the records that follow.
    content.players[4] = {.name = "", .nameLength = 255, .team = 4};
    content.players[31] = {.name = "last", .nameLength = 255, .team = 0};
    content.map = "<b>map</b>";
    content.mapLength = 255;
    content.mode = 5;
    const TRefreshBlock block = encodeRefreshBlock(content);
    const QList<QByteArray> lines{QByteArray("nul\0line", 8), "high \x80\xff", "lone\rCR", "<i>not italic</i>"};

    LoopbackPeer peer;
    QVERIFY(connectTo(console, peer.port()));
    QSignalSpy boxes(&console.form().errorBoxes(), &ErrorBoxQueue::shown);
    StallProbe probe;
    probe.start();
    FastTicker ticker([&] { console.form().TimerTimer(); });
    // The last CR LF completes the fourth line; with join() alone it would stay in the buffer and
    // the wait would time out.
    peer.send("REFRESH\r\n" + toBytes(block) + lines.join("\r\n") + "\r\n");
    QVERIFY(spinUntil([&] { return console.memoLines().size() >= lines.size(); }, 5000));
    probe.stop();
    probe.report(QStringLiteral("window, hostile names and lines"));

    QTreeWidget *list = console.players();
    QCOMPARE(list->topLevelItemCount(), 6);
    for (int row = 0; row < list->topLevelItemCount(); ++row) {
        // Slots 5 to 30 are empty, so the sixth row belongs to slot 31.
        const int slot = row < 5 ? row : 31;
        // A record starts with its length byte and the name follows. For slot 31 that is offset
        // 775, then 255 bytes from 776, still inside the block. The cast matters: where char is
        // signed, 255 would become -1, which mid() takes as "all the rest".
        const QByteArray name = toBytes(block).mid(25 * slot + 1, quint8(block[25 * slot]));
        // The item carries the name twice: the raw bytes under UserRole and the readable form as
        // its text. The commands checked further down need the raw ones, since the readable form
        // cannot stand in for a NUL.
        QCOMPARE(list->topLevelItem(row)->data(0, Qt::UserRole).toByteArray(), name);
        QCOMPARE(list->topLevelItem(row)->text(0), Text::visibleControls(Cp1252::toText(name)));
    }
    auto *map = console.control<QLabel>("MapName");
    // The field's 16 characters (a length byte of 255 reaches the padding),
    // as text, not markup.
    QCOMPARE(map->text(),
             QStringLiteral("Map: ") + Text::visibleControls(Cp1252::toText(toBytes(block).mid(1161, 16))));
    // The comparison above builds its expected text with the same helpers as the window might, so
    // this one uses a fixed string.
    QVERIFY(map->text().startsWith(QStringLiteral("Map: <b>map</b>")));
    QCOMPARE(map->textFormat(), Qt::PlainText);
    QCOMPARE(console.label("GameMode"), QStringLiteral("Game Mode: INF"));

    QStringList expectedLines;
    for (const QByteArray &line : lines)
        expectedLines << Text::visibleControls(Cp1252::toText(line));
    QCOMPARE(console.memoLines(), expectedLines);  // the lone CR did not split its line

    // A kick sends the name's own bytes, NUL and all; a name holding CR or
    // LF is never sent.
    list->setCurrentItem(list->topLevelItem(0));
    // Each command acts on the list's current item, so the row has to be selected first.
    console.form().Kick1Click();
    list->setCurrentItem(list->topLevelItem(1));
    console.form().Ban1Click();
    list->setCurrentItem(list->topLevelItem(3));
    console.form().Admin1Click();
    // Three lines are the password and two commands. The extra 100 ms gives a wrongly sent command
    // for row 3 time to arrive and break the comparison.
    QVERIFY(spinUntil([&] { return peer.lines().size() >= 3; }, 5000));
    spinFor(100);
    // "/kick " is 6 bytes and the name 8, hence 14.
    QCOMPARE(peer.lines(),
             (QList<QByteArray>{Password.toLatin1(), QByteArray("/kick nul\0name", 14), "/ban \x80\x81\xfe\xff\xa0"}));
    QCOMPARE(boxes.count(), 0);
}

// No byte from the server reaches the screen as a control: each one, in a
// console line, in a player's name and in the map, shows as something visible.
void TestHostileWindow::everyByteShowsAsText()
{
    ConsoleWindow &console = *m_console;
    LoopbackPeer peer;
    QVERIFY(connectTo(console, peer.port()));
    FastTicker ticker([&] { console.form().TimerTimer(); });
    peer.send("REFRESH\r\n" + toBytes(everyByteBlock()) + everyByteLine() + "\r\n");
    // The line was sent after the block, so once it shows, the block has been decoded too.
    QVERIFY(spinUntil([&] { return !console.memoLines().isEmpty(); }, 5000));

    const QStringList lines = console.memoLines();
    QCOMPARE(lines.size(), 1);
    QCOMPARE(hiddenControl(lines.first()), QString());
    // Finding no control would also be true if such bytes were dropped. Byte 81 has no character
    // in Windows-1252 and must show as its hex code.
    QVERIFY(lines.first().contains(QStringLiteral("⟨81⟩")));
    QTreeWidget *list = console.players();
    QCOMPARE(list->topLevelItemCount(), Admin::MaxPlayers);
    for (int row = 0; row < list->topLevelItemCount(); ++row)
        QCOMPARE(hiddenControl(list->topLevelItem(row)->text(0)), QString());
    QCOMPARE(hiddenControl(console.label("MapName")), QString());
    QVERIFY(console.label("MapName").contains(QStringLiteral("⟨9D⟩")));
}

void TestHostileWindow::unaskedBlocksAppendRows()
{
    ConsoleWindow &console = *m_console;
    BlockContent first;
    first.players[0] = {.name = "First", .team = 0};
    first.players[1] = {.name = "Second", .team = 1};
    first.mode = 1;
    BlockContent second;
    second.players[5] = {.name = "Third", .team = 2};
    second.mode = 4;
    LoopbackPeer peer;
    QVERIFY(connectTo(console, peer.port()));
    FastTicker ticker([&] { console.form().TimerTimer(); });
    // Both blocks and the tail go out in one send, so the second REFRESH must be found directly
    // behind the first block's last byte.
    peer.send("REFRESH\r\n" + toBytes(encodeRefreshBlock(first)) + "REFRESH\r\n" + toBytes(encodeRefreshBlock(second))
              + "tail\r\n");
    QVERIFY(spinUntil([&] { return !console.memoLines().isEmpty(); }, 5000));

    // Nothing emptied the list in between: the second block's rows follow the first's.
    QTreeWidget *list = console.players();
    QCOMPARE(list->topLevelItemCount(), 3);
    QCOMPARE(list->topLevelItem(0)->text(0), QStringLiteral("First"));
    QCOMPARE(list->topLevelItem(1)->text(0), QStringLiteral("Second"));
    QCOMPARE(list->topLevelItem(2)->text(0), QStringLiteral("Third"));
    // Unlike the rows, the labels and RefreshBlock are replaced: mode 4 from the second block wins
    // over mode 1.
    QCOMPARE(console.label("GameMode"), QStringLiteral("Game Mode: RM"));
    QCOMPARE(toBytes(RefreshBlock), toBytes(encodeRefreshBlock(second)));
    QCOMPARE(console.memoLines(), QStringList{"tail"});
    // Only the password was sent, which proves that neither block was asked for.
    QCOMPARE(peer.lines(), QList<QByteArray>{Password.toLatin1()});
}

void TestHostileWindow::connectThatNeverCompletes()
{
    ConsoleWindow &console = *m_console;
    NeverAcceptingListener nowhere;
    // If the listener still had room, the connect could complete and the rest would test nothing.
    QVERIFY(nowhere.full());
    QSignalSpy boxes(&console.form().errorBoxes(), &ErrorBoxQueue::shown);

    StallProbe probe;
    probe.start();
    console.aimAt(nowhere.port(), Password);
    // A real click on the button, not a call to its handler: were the button disabled during a
    // pending attempt, the second click would do nothing and the test would fail.
    QTest::mouseClick(console.control<QPushButton>("Connect"), Qt::LeftButton);
    spinFor(ConnectHoldMs);
    QVERIFY(console.client()->connecting());
    QVERIFY(console.offlineLook());

    // A second click gives up the pending attempt and tries the fields anew.
    LoopbackPeer live;
    console.aimAt(live.port(), Password);
    QTest::mouseClick(console.control<QPushButton>("Connect"), Qt::LeftButton);
    // A loopback connect can finish at once, so either state is right here.
    QVERIFY(console.client()->connecting() || console.client()->Connected());
    QVERIFY(spinUntil([&] { return !live.lines().isEmpty() && console.onlineLook(); }, ConnectTimeoutMs));
    probe.stop();
    probe.report(QStringLiteral("window, connect never completing"));

    QCOMPARE(live.lines(), QList<QByteArray>{Password.toLatin1()});
    QCOMPARE(live.connectionCount(), 1);
    QCOMPARE(boxes.count(), 0);
}

void TestHostileWindow::repeatedOverLongLinesDoNotPileUpBoxes()
{
    // Each over-long line is reported, but a box saying what the box already
    // up says adds nothing: a server repeating the fault must not make the
    // queue of boxes (and the operator's clicks) grow with its stream.
    ConsoleWindow &console = *m_console;
    // The counter lives in the lambda: values 0 to 99 give over-long lines, 100 gives the closing
    // line, and from 101 on the empty result ends the stream.
    StreamPeer peer([sent = 0]() mutable -> QByteArray {
        if (sent > OverLongLines)
            return {};
        return sent++ < OverLongLines ? QByteArray(16385, 'x') + "\n" : QByteArray("after them\r\n");
    });
    QVERIFY(connectTo(console, peer.port()));
    StallProbe probe;
    probe.start();
    FastTicker ticker([&] { console.form().TimerTimer(); });
    QVERIFY(spinUntil([&] { return console.memoLines().contains(QStringLiteral("after them")); }, 10000));
    probe.stop();
    probe.report(QStringLiteral("window, %1 over-long lines").arg(OverLongLines));

    ErrorBoxQueue &boxes = console.form().errorBoxes();
    QVERIFY(boxes.currentBox());
    QCOMPARE(boxes.currentBox()->text(), QStringLiteral("Max line length exceeded."));
    // One box is up and none waits behind it, although 100 lines were refused.
    QCOMPARE(boxes.waiting(), 0);
    QVERIFY(console.client()->Connected());
}

void TestHostileWindow::stalledBlockGivesUp()
{
    // Half a block and then silence on an open connection: the window gives
    // up after the block time-out, says so once, and goes offline.
    ConsoleWindow &console = *m_console;
    auto *connection = console.form().findChild<AdminConnection *>(QStringLiteral("AdminConnection"));
    QVERIFY(connection);
    // Set before connecting, so the short time-out already applies when the block starts.
    connection->setBlockTimeout(std::chrono::milliseconds(300));
    LoopbackPeer peer;
    QVERIFY(connectTo(console, peer.port()));
    // The half block is all zeros, as is the buffer after init(). With this pattern in place, a
    // partial copy into RefreshBlock becomes visible.
    RefreshBlock.fill('\x5a');
    peer.send("REFRESH\r\n" + QByteArray(600, '\0'));
    QSignalSpy boxes(&console.form().errorBoxes(), &ErrorBoxQueue::shown);

    StallProbe probe;
    probe.start();
    QVERIFY(spinUntil([&] { return boxes.count() > 0; }, 5000));
    probe.stop();
    probe.report(QStringLiteral("window, block stalled half-way"));

    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.at(0).at(0).toString(), QStringLiteral("Timed out waiting for the status block."));
    QVERIFY(console.offlineLook());
    QVERIFY(!console.client()->Connected());
    QCOMPARE(console.players()->topLevelItemCount(), 0);
    QVERIFY(std::all_of(RefreshBlock.begin(), RefreshBlock.end(), [](char c) { return c == '\x5a'; }));
    // Once the connection has closed no further line can arrive, so last() is really the client's
    // final line.
    QVERIFY(spinUntil([&] { return peer.clientClosed(); }, 5000));
    QCOMPARE(peer.lines().last(), QByteArray("Admin disconnected"));
}

QTEST_MAIN(TestHostileWindow)
#include "tst_hostile_window.moc"
