// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/HostileScenarios.h"

#include "demo-server/RefreshBlockEncoder.h"
#include "support/EventLoopWait.h"
#include "support/LoopbackPeer.h"
#include "support/NeverAcceptingListener.h"
#include "support/StallProbe.h"
#include "support/StreamPeer.h"
#include "text/Cp1252.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTcpServer>

#include <algorithm>
#include <memory>

namespace TestSupport {

namespace {

// Plays a server that floods, never ends a line, drips, leaves a connect hanging or refused, or
// cuts its stream at random, and records what the console makes of it. A run connects an AdminRig
// to a peer first and starts its Measurement after that, so the connect is not measured, except
// where the connect is the scenario. A FastTicker then drives the rig while spinUntil() or
// spinFor() keeps the event loop going. The ticker stops before the measurement is finished and
// the rig's view is copied into the outcome.
constexpr qsizetype StreamChunk = 64 * 1024;

// Starts the probe and the clock; finish() stops both and fills in Measured.
class Measurement final
{
public:
    explicit Measurement(const QString &scenario)
        : m_scenario(scenario)
    {
        m_probe.start();
        m_clock.start();
    }

    // The probe stops before its figures are read, and the clock is read last, so seconds covers
    // slightly more than the probe saw.
    Measured finish()
    {
        m_probe.stop();
        Measured measured;
        measured.scenario = m_scenario;
        measured.stallMs = m_probe.longestStallMs();
        measured.peakRssKiB = m_probe.peakRssKiB();
        measured.startRssKiB = m_probe.startRssKiB();
        measured.peakIsScenarioOnly = m_probe.peakIsScenarioOnly();
        measured.seconds = double(m_clock.nsecsElapsed()) / 1e9;
        m_probe.report(m_scenario);
        return measured;
    }

private:
    QString m_scenario;
    StallProbe m_probe;
    QElapsedTimer m_clock;
};

// Connects the rig for a scenario; a failure is the scenario's one error.
bool connectOrNote(AdminRig &rig, quint16 port, QStringList *errors)
{
    if (connectRig(rig, port))
        return true;
    *errors << QStringLiteral("could not connect");
    return false;
}

}  // namespace

FastTicker::FastTicker(std::function<void()> tick)
{
    // An interval of 0 fires whenever the event loop has dealt with its pending events.
    m_timer.setInterval(0);
    // The connection lasts as long as the timer, so whatever tick captures by reference must
    // outlive the ticker; the scenarios declare the ticker after the rig for that.
    QObject::connect(&m_timer, &QTimer::timeout, std::move(tick));
    m_timer.start();
}

FloodOutcome runLineFlood(qint64 count, int budgetMs)
{
    FloodOutcome out;
    StreamPeer peer(StreamPeer::numberedLines(count, "line "));
    AdminRig rig;
    if (!connectOrNote(rig, peer.port(), &out.errors))
        return out;
    Measurement measurement(QStringLiteral("flood of %1 lines").arg(count));
    FastTicker ticker([&] {
        rig.tick();
        // Sampled after the tick, so this is what the tick left in the buffer, not a peak inside
        // it.
        out.mostBuffered = std::max(out.mostBuffered, rig.client.bufferedBytes());
    });
    // Checks the lines shown so far and lets them go: the console's memory
    // is what is measured, not the test's record of it.
    const auto check = [&] {
        for (const QString &line : std::as_const(rig.view.console)) {
            if (out.inOrder && line != QStringLiteral("line ") + QString::number(out.shown)) {
                out.inOrder = false;
                out.firstWrong = line.left(80);
            }
            ++out.shown;
        }
        rig.view.console.clear();
        return out.shown >= count || !out.inOrder || !rig.view.errors.isEmpty();
    };
    // check() consumes the console at each call. The last call, made by spinUntil() after its loop
    // ends, still counts the lines that came after the last poll.
    spinUntil(check, budgetMs);
    ticker.stop();
    out.measured = measurement.finish();
    out.sent = peer.bytesSent();
    out.errors = rig.view.errors;
    return out;
}

EndlessLineOutcome runEndlessLine(qint64 bytes, int budgetMs)
{
    EndlessLineOutcome out;
    const QByteArray filler(StreamChunk, 'x');
    // The state lives in the lambda: chunks until left is used up, then the tail once, then empty
    // arrays. With 100000 bytes it hands out 65536, then 34464, then the tail.
    StreamPeer peer([filler, bytes, left = bytes, tailSent = false]() mutable -> QByteArray {
        if (left > 0) {
            const qsizetype size = qsizetype(std::min<qint64>(left, filler.size()));
            left -= size;
            return size == filler.size() ? filler : filler.left(size);
        }
        if (tailSent)
            return {};
        tailSent = true;
        // This text has no line feed before it, so it closes the line the filler began; the lines
        // after it show whether the console found its way back.
        QByteArray tail = "end of the long line\n";
        for (const QString &line : EndlessLineTail)
            tail += line.toLatin1() + "\r\n";
        return tail;
    });
    AdminRig rig;
    if (!connectOrNote(rig, peer.port(), &out.errors))
        return out;
    Measurement measurement(QStringLiteral("%1 MB without a line feed").arg(bytes / 1000000));
    FastTicker ticker([&] {
        rig.tick();
        out.mostBuffered = std::max(out.mostBuffered, rig.client.bufferedBytes());
    });
    // A single error does not end the wait, because a line over the length limit is expected to be
    // reported once. A second error does.
    spinUntil([&] { return rig.view.console.size() >= EndlessLineTail.size() || rig.view.errors.size() > 1; },
              budgetMs);
    ticker.stop();
    out.measured = measurement.finish();
    out.sent = peer.bytesSent();
    out.console = rig.view.console;
    out.errors = rig.view.errors;
    out.errorKinds = rig.view.errorKinds;
    out.stillConnected = rig.client.Connected();
    return out;
}

DripOutcome runDrip(int totalMs)
{
    DripOutcome out;
    Demo::BlockContent content;
    content.players[0] = {.name = "Drip", .team = 1, .score = 3, .ping = 40, .number = 1, .ip = {10, 0, 0, 1}};
    content.players[7] = {.name = "Slow Poke", .team = 3, .score = 65535, .deaths = 9, .number = 8};
    content.map = "Trickle";
    content.timeTotal = 7200;
    content.timeCount = 3600;
    content.scoreLimit = 30;
    content.mode = 2;
    // The raw bytes are kept so that the caller can compare them with finalBlock.
    out.sentBlock = Demo::toBytes(Demo::encodeRefreshBlock(content));

    LoopbackPeer peer;
    AdminRig rig;
    if (!connectOrNote(rig, peer.port(), &out.errors))
        return out;
    // Divided as floating point, so that 2500 ms reads 2.5 s and not 2 s.
    Measurement measurement(QStringLiteral("block dripped over %1 s").arg(totalMs / 1000.0));
    FastTicker ticker([&] { rig.tick(); });
    peer.drip("REFRESH\r\n" + out.sentBlock + DripTailLine.toLatin1() + "\r\n", totalMs);
    // The tail line follows the block on the wire, so the first console line means the block's
    // bytes have gone by. The 5000 ms are slack on top of the drip: 3000 ms of dripping may take
    // up to 8000.
    spinUntil([&] { return !rig.view.console.isEmpty() || !rig.view.errors.isEmpty(); }, totalMs + 5000);
    spinFor(50);  // a second decode, if there were one, would show by now
    ticker.stop();
    out.measured = measurement.finish();
    out.blocks = rig.view.blocks;
    out.finalBlock = rig.block;
    out.console = rig.view.console;
    out.errors = rig.view.errors;
    return out;
}

ConnectOutcome runStuckConnect(ConnectTarget target, int holdMs)
{
    ConnectOutcome out;
    std::unique_ptr<NeverAcceptingListener> listener;
    quint16 port = 0;
    if (target == ConnectTarget::NeverAccepts) {
        // Owned outside this branch, so the listener keeps its port through the hold and the
        // second click.
        listener = std::make_unique<NeverAcceptingListener>();
        out.backlogFull = listener->full();
        port = listener->port();
    } else {
        QTcpServer closed;
        // Without a port number the system picks a free one, which is noted before the socket
        // closes at the end of the block.
        closed.listen(QHostAddress::LocalHost);
        port = closed.serverPort();
    }  // closed again: nothing listens there now

    AdminRig rig;
    rig.view.port = QString::number(port);
    rig.view.pass = QStringLiteral("pw");
    Measurement measurement(target == ConnectTarget::NeverAccepts ? QStringLiteral("connect never completing")
                                                                  : QStringLiteral("connect refused"));
    FastTicker ticker([&] { rig.tick(); });
    rig.connection.ConnectClick();
    // The state below is read only after the full hold, with the first attempt left alone until
    // then.
    spinFor(holdMs);
    out.pendingAfterHold = rig.client.connecting();
    out.connectedAfterHold = rig.client.Connected();
    out.offlineLookKept = rig.view.offlineLook();
    out.errorsAfterHold = rig.view.errors;

    LoopbackPeer live;
    rig.view.port = QString::number(live.port());
    // Clicked without a disconnect in between, so a first attempt that is still pending has to
    // give way to this one.
    rig.connection.ConnectClick();
    // Read before the event loop runs again; a connect that is already complete counts too.
    out.secondClickConnecting = rig.client.connecting() || rig.client.Connected();
    // constFirst() needs a line to be there, which the wait on its left has made sure of when it
    // returns true.
    out.secondAttemptLoggedIn =
        spinUntil([&] { return !live.lines().isEmpty() && rig.view.onlineLook(); }, AdminRig::ConnectTimeoutMs)
        && live.lines().constFirst() == "pw";
    // Gives a surplus connection time to arrive before they are counted.
    spinFor(50);
    out.liveConnections = live.connectionCount();
    ticker.stop();
    out.measured = measurement.finish();
    return out;
}

// Writes the wire and the expected result side by side: each helper below appends the bytes to
// send and, in the same step, what the console must make of them, so the two stay in the same
// order.
RecordedSession RecordedSession::build()
{
    RecordedSession session;
    // A line as it goes over the wire, terminator included.
    const auto line = [&](const QByteArray &wire) {
        session.wire += wire;
        // Takes off the LF and then at most one CR, so \"\\r\\r\\n\" leaves a lone CR, which is
        // expected as a line. A line with nothing left is not expected in the console at all.
        QByteArray shown = wire.chopped(1);
        if (shown.endsWith('\r'))
            shown.chop(1);
        if (!shown.isEmpty())
            session.console << Text::Cp1252::toText(shown);
    };
    const auto block = [&](const Demo::BlockContent &content) {
        const TRefreshBlock encoded = Demo::encodeRefreshBlock(content);
        session.wire += "REFRESH\r\n" + Demo::toBytes(encoded);
        session.blocks << encoded;
    };
    // An over-long line is expected to give an error and no console line.
    const auto overLong = [&](const QByteArray &wire) {
        session.wire += wire;
        session.errorKinds << ErrorKind::LineTooLong;
    };

    line("Welcome, admin.\r\n");
    line("\r\n");
    line("LF alone ends a line\n");
    line("inner\rCR stays\r\n");
    line("second CR stays\r\r\n");
    line("\r\r\n");
    // The explicit length keeps the NUL and what follows it.
    line(QByteArray("NUL\0inside", 10) + "\r\n");
    line("high bytes \x80\x9f\xa0\xff Zo\xeb\r\n");
    // This line and the next differ from the block marker by case and by a trailing space, so they
    // must show as text and not start a block.
    line("refresh\r\n");
    line("REFRESH \r\n");

    Demo::BlockContent first;
    first.players[0] = {
        .name = "Ann", .team = 2, .score = 17, .deaths = 4, .ping = 95, .number = 7, .ip = {192, 168, 0, 12}};
    first.players[5] = {.name = "Zo\xeb Quill", .team = 0, .score = 3};
    first.players[31] = {.name = QByteArray(24, 'L'), .team = 4, .score = 65535};
    first.map = "Harbor";
    first.teamScores = {1, 2, 3, 4};
    first.timeTotal = 36000;
    first.timeCount = -3600;
    first.scoreLimit = 50;
    first.mode = 3;
    block(first);
    line("after the first block\r\n");

    Demo::BlockContent empty;  // every slot empty, an unknown mode
    empty.map = QByteArray(16, 'M');
    // Claims far more than the 16 bytes the map name has; the nameLength of 255 further down does
    // the same to a six-byte name.
    empty.mapLength = 200;
    empty.mode = 9;
    block(empty);
    Demo::BlockContent hostile;  // right behind the one before, no line between
    hostile.players[0] = {.name = QByteArray("\0\r\n<b>", 6), .team = 1};
    hostile.players[1] = {.name = "\x80\xff\xfe", .team = 3};
    hostile.players[31] = {.name = "run-on", .nameLength = 255, .team = 0};
    hostile.map = "<i>map</i>";
    hostile.mode = 5;
    block(hostile);

    line(QByteArray(16384, 'a') + "\n");        // the longest line there may be
    overLong(QByteArray(16384, 'b') + "\r\n");  // one byte too long, the CR counted
    line("after the first over-long line\r\n");
    overLong(QByteArray(20000, 'c') + "\n");
    line("<b>markup</b> stays text\r\n");
    line(SessionEndLine + "\r\n");
    return session;
}

// The same seed gives the same cuts, so a failing replay can be repeated.
QList<QByteArray> cutIntoSegments(const QByteArray &wire, quint32 seed)
{
    QRandomGenerator random(seed);
    QList<QByteArray> segments;
    for (qsizetype at = 0; at < wire.size();) {
        const quint32 kind = random.bounded(100u);
        // Of 100 draws, 40 give 1 to 8 bytes, 45 give 9 to 200 and 15 give 201 to 4200. No size is
        // 0, so the loop always moves on.
        const qsizetype size = kind < 40 ? 1 + random.bounded(8)
            : kind < 85                  ? 9 + random.bounded(192)
                                         : 201 + random.bounded(4000);
        // mid() stops at the end of the wire, so the last segment may be shorter than the size
        // drawn.
        segments << wire.mid(at, size);
        at += size;
    }
    return segments;
}

QStringList describe(const Admin::DecodedBlock &block)
{
    QStringList text;
    // The name goes in as hex too, so names whose bytes differ stay different even if their
    // captions look alike.
    for (const Admin::PlayerRow &row : block.rows)
        text << QString::fromLatin1(row.name.toHex()) + u'|' + row.caption + u'|' + row.subItems.join(u'|');
    text << block.mapName << block.teamScores[0] << block.teamScores[1] << block.teamScores[2] << block.teamScores[3]
         << block.time << block.limit << block.gameMode.value_or(QStringLiteral("(game mode unchanged)"));
    return text;
}

ReplayOutcome runSegmentedReplay(const RecordedSession &session, quint32 seed, int budgetMs)
{
    ReplayOutcome out;
    LoopbackPeer peer;
    AdminRig rig;
    if (!connectOrNote(rig, peer.port(), &out.errors))
        return out;
    const QList<QByteArray> segments = cutIntoSegments(session.wire, seed);
    out.segments = int(segments.size());
    // A second generator with another seed, so that drawing pauses does not depend on how the wire
    // was cut.
    QRandomGenerator pause(~seed);
    Measurement measurement(QStringLiteral("segmented replay, seed %1").arg(seed));
    FastTicker ticker([&] { rig.tick(); });
    for (const QByteArray &segment : segments) {
        peer.send(segment);
        // About one segment in three is followed by a 1 ms wait, the others by one pass over
        // pending events, so the console reads between sends and meets the cuts in varied places.
        spinFor(pause.bounded(3) == 0 ? 1 : 0);
    }
    // Compares the console's last line only, so the end line must be the last thing shown.
    out.finished = spinUntil([&] { return rig.view.console.endsWith(QString::fromLatin1(SessionEndLine)); }, budgetMs);
    ticker.stop();
    out.measured = measurement.finish();
    out.console = rig.view.console;
    // Described after the measurement is finished, so this work is not counted in it.
    for (const Admin::DecodedBlock &block : std::as_const(rig.view.blocks))
        out.blocks << describe(block);
    out.finalBlock = rig.block;
    out.errors = rig.view.errors;
    out.errorKinds = rig.view.errorKinds;
    return out;
}

}  // namespace TestSupport
