// SPDX-License-Identifier: GPL-3.0-or-later
// The client-side reader of the admin protocol over a real loopback
// connection: what it makes of byte streams however TCP cuts them, and of a
// server that closes, resets or stalls.
#include "admin/AdminClient.h"
#include "admin/ProtocolReader.h"
#include "demo-server/RefreshBlockEncoder.h"
#include "support/AdminRig.h"
#include "support/EventLoopWait.h"
#include "support/LoopbackPeer.h"

#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

using Admin::AdminClient;
using Demo::BlockContent;
using Demo::encodeRefreshBlock;
using Demo::toBytes;
using TestSupport::ErrorKind;
using TestSupport::LoopbackPeer;
using TestSupport::spinUntil;

using namespace std::chrono_literals;
using Admin::Incoming;

namespace {

// Drives the reader with real sockets and compares what comes out with short text items. Bytes go
// from a LoopbackPeer through TCP into an AdminClient, and the ProtocolReader over that client
// turns them into lines, rejections, blocks and errors. Wire ties these together: open() must
// succeed before anything is sent or read, and send() returns only once the bytes have arrived, so
// a test decides exactly what the reader can see at each read. The tests then cover framing at
// chosen cuts, the end of a connection, the block time-out and the reset of the reader.
constexpr int WaitMs = 5000;
constexpr std::chrono::milliseconds ShortBlockTimeout{800};  // room for a busy machine between send and read

// A block whose bytes look like protocol: line feeds, CRs and "REFRESH"
// lines that must never be read as lines.
QByteArray trickyBlock()
{
    QByteArray bytes;
    while (bytes.size() < Admin::RefreshBlockSize)
        bytes += "REFRESH\r\nInvalid server password. Cannot login.\r\n\n";
    // The loop adds 50 bytes a turn and overshoots: 24 turns give 1200, cut here to the 1188 of a
    // block.
    bytes.truncate(Admin::RefreshBlockSize);
    return bytes;
}

// Gives the same bytes on each call, which lets blockName() recognise a received block by
// comparing it whole.
QByteArray sampleBlock()
{
    BlockContent content;
    content.players[0].name = "Ann";
    content.players[0].team = 2;
    content.map = "Harbor";
    content.mode = 3;
    return toBytes(encodeRefreshBlock(content));
}

QString escaped(const QByteArray &bytes)
{
    // Latin-1 maps each byte to one character, so no byte is lost. CR and LF become visible
    // escapes, the form in which the expected items spell them.
    QString text = QString::fromLatin1(bytes);
    text.replace(u'\r', QStringLiteral("\\r"));
    text.replace(u'\n', QStringLiteral("\\n"));
    return text;
}

// An AdminClient connected to a LoopbackPeer, with a reader over it; what
// the reader returns is written down as text ("line a", "block <hex>", ...).
class Wire final
{
public:
    bool open()
    {
        m_client.setHost(QStringLiteral("127.0.0.1"));
        m_client.setPort(m_peer.port());
        m_client.Connect();
        // Both ends must be ready: the client can count as connected before the peer has accepted,
        // and a send to a peer without a client would have nowhere to go.
        if (!spinUntil([&] { return m_client.Connected() && m_peer.hasClient(); }, WaitMs))
            return false;
        // The socket is looked up among the client's children because send() has to ask the system
        // about it directly. Without one, open() fails.
        m_socket = m_client.findChild<QTcpSocket *>();
        return m_socket != nullptr;
    }

    LoopbackPeer &peer() { return m_peer; }
    AdminClient &client() { return m_client; }
    Admin::ProtocolReader &reader() { return m_reader; }

    // Sends bytes and waits until the client holds every one of them.
    bool send(const QByteArray &bytes)
    {
        // The system counts bytes over the whole life of the connection, so the expected figure is
        // a running total as well.
        m_sent += bytes.size();
        m_peer.send(bytes);
        // Three conditions together: the system has received everything sent so far, its receive
        // queue is empty, and the socket's own buffer is empty, so the client has taken the bytes
        // over. Without this wait a read could see less than the piece a test meant to deliver.
        return spinUntil(
            [&] { return receivedBytes() == m_sent && pendingInSystem() == 0 && m_socket->bytesAvailable() == 0; },
            WaitMs);
    }

    // Reads until the reader has nothing more for now.
    QStringList drain()
    {
        QStringList items;
        for (;;) {
            const Incoming in = m_reader.read();
            // Nothing and BlockPending end the pass without leaving an item, so expected lists do
            // not mention a block that is still on its way.
            if (in.kind == Incoming::Kind::Nothing || in.kind == Incoming::Kind::BlockPending)
                return items;
            items << describe(in);
            // After an over-long line the stream goes on with the next one, so reading continues.
            // Any other error ends the pass.
            if (in.kind == Incoming::Kind::Error && in.error.kind != ErrorKind::LineTooLong)
                return items;
        }
    }

    // The same, taking output lines in runs as the relay does (empty lines
    // are dropped there); what stops a run is read one at a time.
    QStringList drainInRuns()
    {
        QStringList items;
        for (;;) {
            QByteArray framed;
            m_reader.readLines(&framed);
            // nextFramedLine() moves the position forward by itself; the loop ends when the
            // position reaches the end of the run.
            for (qsizetype at = 0; at < framed.size();)
                items << QStringLiteral("line ")
                        + escaped(Admin::LineBuffer::nextFramedLine(framed, &at).toByteArray());
            // A run that is not empty must end in CR LF. The extra item matches no expected list,
            // so a badly framed run fails the comparison.
            if (!framed.isEmpty() && !framed.endsWith("\r\n"))
                items << QStringLiteral("misframed");
            // readLines() stops at whatever is not a plain line; a single read takes that item,
            // and the next turn goes back to runs.
            const Incoming in = m_reader.read();
            if (in.kind == Incoming::Kind::Nothing || in.kind == Incoming::Kind::BlockPending)
                return items;
            if (in.kind != Incoming::Kind::EmptyLine)
                items << describe(in);
            if (in.kind == Incoming::Kind::Error && in.error.kind != ErrorKind::LineTooLong)
                return items;
        }
    }

    QString describe(const Incoming &in) const
    {
        switch (in.kind) {
        case Incoming::Kind::Nothing:
            return QStringLiteral("nothing");
        case Incoming::Kind::EmptyLine:
            return QStringLiteral("empty line");
        case Incoming::Kind::Line:
            return QStringLiteral("line ") + escaped(in.line);
        case Incoming::Kind::Rejection:
            return QStringLiteral("rejection");
        case Incoming::Kind::BlockPending:
            return QStringLiteral("block pending");
        case Incoming::Kind::Block:
            // The block's content is not in the Incoming but in m_block, which the reader fills.
            // It has to be described before a further read can put another block there.
            return QStringLiteral("block ") + blockName(toBytes(m_block));
        case Incoming::Kind::Error:
            return QStringLiteral("error ")
                + QLatin1String(QMetaEnum::fromType<ErrorKind>().valueToKey(int(in.error.kind)));
        }
        return {};
    }

    static QString blockName(const QByteArray &bytes)
    {
        if (bytes == trickyBlock())
            return QStringLiteral("tricky");
        if (bytes == sampleBlock())
            return QStringLiteral("sample");
        return QStringLiteral("unknown");
    }

    const TRefreshBlock &block() const { return m_block; }

private:
    qint64 receivedBytes() const
    {
        // On failure the result is -1, which cannot equal the running total, so send() times out
        // and the test fails instead of reading too early.
        tcp_info info{};
        socklen_t size = sizeof info;
        if (::getsockopt(int(m_socket->socketDescriptor()), IPPROTO_TCP, TCP_INFO, &info, &size) != 0)
            return -1;
        return qint64(info.tcpi_bytes_received);
    }
    int pendingInSystem() const
    {
        // Starting at -1 keeps a failed ioctl from looking like an empty queue, since send() waits
        // for exactly 0.
        int bytes = -1;
        ::ioctl(int(m_socket->socketDescriptor()), FIONREAD, &bytes);
        return bytes;
    }

    // The order of these members matters: the reader is built from the client and the block, so
    // both must be declared before it. Destruction runs in reverse and takes the reader down
    // first.
    LoopbackPeer m_peer;
    AdminClient m_client;
    TRefreshBlock m_block{};
    Admin::ProtocolReader m_reader{m_client, m_block};
    // Not owned here: it is a child of m_client and is valid only after open() has succeeded.
    QTcpSocket *m_socket = nullptr;
    qint64 m_sent = 0;
};

}  // namespace

class TestProtocolReader final : public QObject
{
    Q_OBJECT

private slots:
    void streams_data();
    void streams();
    void closeResetAndLoss_data();
    void closeResetAndLoss();
    void blockSettlesWhenWhole();
    void blockTimeOut_data();
    void blockTimeOut();
    void resetForgetsAPendingBlock();
};

void TestProtocolReader::streams_data()
{
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QList<qsizetype>>("cuts");  // each tried as the one cut; empty: every position
    QTest::addColumn<QStringList>("items");

    const QByteArray tricky = trickyBlock();
    const QByteArray sample = sampleBlock();
    // Gives five cuts for each point, from two bytes before to two after: 9 yields 7, 8, 9, 10 and
    // 11. Cuts outside the stream may appear, such as -1 and 0 for point 1; streams() skips them.
    const auto around = [](std::initializer_list<qsizetype> points) {
        QList<qsizetype> cuts;
        for (const qsizetype at : points) {
            for (qsizetype c = at - 2; c <= at + 2; ++c)
                cuts << c;
        }
        return cuts;
    };

    QTest::newRow("CR LF and LF alone end a line")
        << QByteArray("one\r\ntwo\n") << QList<qsizetype>{} << QStringList{"line one", "line two"};
    // Only the one CR directly before the LF belongs to the line end. So "c" with two CRs keeps
    // one, and two CRs alone give a line holding a single CR, not an empty one.
    QTest::newRow("a CR elsewhere stays") << QByteArray("a\rb\r\nc\r\r\n\r\n\r\r\n") << QList<qsizetype>{}
                                          << QStringList{"line a\\rb", "line c\\r", "empty line", "line \\r"};
    QTest::newRow("empty lines are taken one by one")
        << QByteArray("\r\n\n\r\nx\n") << QList<qsizetype>{}
        << QStringList{"empty line", "empty line", "empty line", "line x"};
    QTest::newRow("the rejection, byte for byte")
        << QByteArray("Invalid server password. Cannot login.\r\n") << QList<qsizetype>{} << QStringList{"rejection"};
    // The first line ends at byte 40 and the stream at 81, so cuts 39 and 80 fall between a CR and
    // its LF. The differences from the real message are only letter case and one trailing blank.
    QTest::newRow("variants of the rejection are lines")
        << QByteArray("invalid server password. cannot login.\r\nInvalid server password. Cannot login. \r\n")
        << QList<qsizetype>{{1, 38, 39, 40, 41, 42, 80, 81}}
        << QStringList{"line invalid server password. cannot login.", "line Invalid server password. Cannot login. "};
    QTest::newRow("variants of REFRESH are lines")
        << QByteArray("refresh\r\nREFRESH \r\n REFRESH\r\nREFRESHED\n") << QList<qsizetype>{}
        << QStringList{"line refresh", "line REFRESH ", "line  REFRESH", "line REFRESHED"};
    // "REFRESH" and its line end take 9 bytes, so the block fills bytes 9 to 1196 and the next
    // line starts at 1197. The cuts crowd around these borders, plus some in the middle of the
    // block.
    QTest::newRow("REFRESH, a block, a line")
        << "REFRESH\r\n" + sample + "after\r\n"
        << around({1, 7, 8, 9, 10, 600, 9 + 1188, 9 + 1188 + 5}) << QStringList{"block sample", "line after"};
    QTest::newRow("REFRESH with LF alone")
        << "REFRESH\n" + sample << around({7, 8, 9, 8 + 1188}) << QStringList{"block sample"};
    QTest::newRow("a block is opaque, whatever its bytes") << "REFRESH\r\n" + tricky
            + "x\r\n" << around({9, 10, 20, 62, 9 + 1188}) << QStringList{"block tricky", "line x"};
    // The second "REFRESH" starts at 1197 and its block at 1206. The reader must return to reading
    // lines after exactly 1188 bytes, or it would miss that word.
    QTest::newRow("two blocks back to back")
        << "REFRESH\r\n" + sample + "REFRESH\r\n" + tricky << around({9, 1197, 1200, 1206, 1207, 1900})
        << QStringList{"block sample", "block tricky"};
    const QByteArray longest(16384, 'a');
    QTest::newRow("the longest line") << longest + "\nnext\r\n"
                                      << around({1, 16383, 16384, 16385})
                                      << QStringList{"line " + QString(longest), "line next"};
    // The limit counts the bytes before the LF, CR included: 16384 letters and a CR make 16385,
    // one over. The row above has the same letters with LF alone and passes.
    QTest::newRow("a CR makes it one too long")
        << longest + "\r\nnext\r\n"
        << around({1, 16384, 16385, 16386}) << QStringList{"error LineTooLong", "line next"};
    QTest::newRow("lines, a block and lines in one piece")
        << "one\r\ntwo\n\r\nREFRESH\r\n" + tricky + "three\r\nInvalid server password. Cannot login.\r\nfour\r\n"
        << around({5, 9, 20, 28, 30, 1216, 1222, 1262})
        << QStringList{"line one", "line two", "empty line", "block tricky", "line three", "rejection", "line four"};
    // Cut at 16386, the first piece is already too long without its LF. The error must still come
    // once over both pieces, with the rest of the line dropped up to the LF.
    QTest::newRow("over-long without a line feed yet")
        << QByteArray(20000, 'b') + "\nnext\r\n"
        << around({16384, 16385, 16386, 20000, 20001}) << QStringList{"error LineTooLong", "line next"};
}

void TestProtocolReader::streams()
{
    QFETCH(QByteArray, wire);
    QFETCH(QList<qsizetype>, cuts);
    QFETCH(QStringList, items);

    // An empty list stands for every inner position, which is affordable for the short streams
    // that use it.
    if (cuts.isEmpty()) {
        for (qsizetype at = 1; at < wire.size(); ++at)
            cuts << at;
    }
    // Item by item, as the console reads, and in runs of lines, as the
    // relay reads: the same items, but for the empty lines a run drops.
    QStringList inRuns = items;
    // The run-wise reading drops empty lines, so they are taken out of what is expected from it.
    inRuns.removeAll(QStringLiteral("empty line"));
    for (const bool runs : {false, true}) {
        const QStringList &want = runs ? inRuns : items;
        Wire w;
        QVERIFY(w.open());
        const auto drain = [&] { return runs ? w.drainInRuns() : w.drain(); };
        // Whole, then cut in two at each position; the stream always ends with
        // an item complete, so one connection serves every cut.
        QVERIFY(w.send(wire));
        QCOMPARE(drain(), want);
        for (const qsizetype at : std::as_const(cuts)) {
            if (at <= 0 || at >= wire.size())
                continue;
            QVERIFY(w.send(wire.left(at)));
            // Reading between the two pieces is the point of the test: the reader has to carry a
            // half line or half block over to the next read.
            QStringList got = drain();
            QVERIFY(w.send(wire.mid(at)));
            got += drain();
            QVERIFY2(got == want,
                     qPrintable(QStringLiteral("%1, cut at %2: %3")
                                    .arg(runs ? QStringLiteral("in runs") : QStringLiteral("one by one"))
                                    .arg(at)
                                    .arg(got.join(u'|'))));
        }
        // Over-long lines and rejections among the rows must not have cost the connection.
        QVERIFY(w.client().Connected());
    }
}

void TestProtocolReader::closeResetAndLoss_data()
{
    QTest::addColumn<QByteArray>("wire");  // sent before the end, then the end at once
    QTest::addColumn<bool>("abortive");
    QTest::addColumn<QStringList>("items");  // everything the reader returns from then on

    const QByteArray sample = sampleBlock();
    QTest::newRow("close, nothing unread") << QByteArray() << false << QStringList{"error ClosedInOrder"};
    QTest::newRow("close after lines") << QByteArray("a\r\n\r\nb\n") << false
                                       << QStringList{"line a", "empty line", "line b", "error ClosedInOrder"};
    // A line without its LF is not reported when the connection ends, and neither is a block short
    // of its full size, as the rows with 600 and 1187 block bytes expect.
    QTest::newRow("close mid-line drops it")
        << QByteArray("a\r\nhalf") << false << QStringList{"line a", "error ClosedInOrder"};
    QTest::newRow("close right after REFRESH")
        << QByteArray("REFRESH\r\n") << false << QStringList{"error ClosedInOrder"};
    QTest::newRow("close mid-block") << "x\r\nREFRESH\r\n" + sample.left(600) << false
                                     << QStringList{"line x", "error ClosedInOrder"};
    QTest::newRow("close after a whole block")
        << "REFRESH\r\n" + sample << false << QStringList{"block sample", "error ClosedInOrder"};
    QTest::newRow("reset, nothing unread") << QByteArray() << true << QStringList{"error Reset"};
    // Complete lines that arrived before the reset still come out, and ahead of the error.
    QTest::newRow("reset after lines") << QByteArray("a\r\nb\r\nhalf") << true
                                       << QStringList{"line a", "line b", "error Reset"};
    QTest::newRow("reset mid-block") << "REFRESH\r\n" + sample.left(1187) << true << QStringList{"error Reset"};
}

void TestProtocolReader::closeResetAndLoss()
{
    QFETCH(QByteArray, wire);
    QFETCH(bool, abortive);
    QFETCH(QStringList, items);

    Wire w;
    QVERIFY(w.open());
    w.reader().setBlockTimeout(1min);  // not what this is about
    QSignalSpy disconnected(&w.client(), &AdminClient::disconnected);
    // No event loop runs between the two: the bytes and the end arrive together.
    w.peer().send(wire);
    abortive ? w.peer().resetClient() : w.peer().closeClient();
    // Only the client's notice of the end is awaited here; what arrived before it is still unread
    // and has to be returned first.
    QVERIFY(spinUntil([&] { return w.client().peerGone(); }, WaitMs));

    QStringList got;
    // One pass may end with nothing to report before the end is noticed, so passes repeat until
    // the last expected item shows up. The bound of 20 stops a reader that does not deliver it.
    for (int reads = 0; reads < 20 && !got.contains(items.constLast()); ++reads)
        got += w.drain();
    QCOMPARE(got, items);
    // Reported once; then nothing more, and the connection is closed.
    QCOMPARE(w.reader().read().kind, Incoming::Kind::Nothing);
    QVERIFY(!w.client().Connected());
    QVERIFY(!w.reader().awaitingBlock());
    // The farewell is tried after an orderly close (it goes nowhere), never after a reset.
    QCOMPARE(disconnected.size(), abortive ? 0 : 1);
}

void TestProtocolReader::blockSettlesWhenWhole()
{
    Wire w;
    QVERIFY(w.open());
    QSignalSpy settled(&w.reader(), &Admin::ProtocolReader::blockSettled);
    const QByteArray sample = sampleBlock();
    QVERIFY(w.send("REFRESH\r\n" + sample.left(100)));
    const Incoming first = w.reader().read();
    QCOMPARE(first.kind, Incoming::Kind::BlockPending);
    QVERIFY(w.reader().awaitingBlock());
    // 100 bytes were sent before, so these 1087 bring the block to 1187 of 1188. It must still be
    // pending, with no signal given.
    QVERIFY(w.send(sample.mid(100, 1087)));  // one byte short
    QCOMPARE(w.reader().read().kind, Incoming::Kind::BlockPending);
    QCOMPARE(settled.size(), 0);
    QVERIFY(w.send(sample.mid(1187) + "line\r\n"));
    // No read has happened since the last byte was sent: the signal comes while send() runs the
    // event loop, so a caller can wait for it instead of polling.
    QCOMPARE(settled.size(), 1);  // the moment its last byte is in
    QCOMPARE(w.drain(), (QStringList{"block sample", "line line"}));
    QVERIFY(!w.reader().awaitingBlock());
}

void TestProtocolReader::blockTimeOut_data()
{
    QTest::addColumn<bool>("asked");  // the time-out runs from the request, not from "REFRESH"
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QStringList>("before");  // read before the time-out

    QTest::newRow("REFRESH and part of a block") << false << "REFRESH\r\n" + sampleBlock().left(500) << QStringList{};
    // An ordinary line is passed on but does not count as the answer, so the time-out that was
    // started by the request keeps running.
    QTest::newRow("asked, answered only by lines") << true << QByteArray("busy\r\n") << QStringList{"line busy"};
    QTest::newRow("asked, REFRESH and no block") << true << QByteArray("REFRESH\r\n") << QStringList{};
}

void TestProtocolReader::blockTimeOut()
{
    QFETCH(bool, asked);
    QFETCH(QByteArray, wire);
    QFETCH(QStringList, before);

    Wire w;
    QVERIFY(w.open());
    w.reader().setBlockTimeout(ShortBlockTimeout);
    QSignalSpy settled(&w.reader(), &Admin::ProtocolReader::blockSettled);
    // The clock starts here, before anything is sent, so the send and the first drain below have
    // to fit into the 800 ms.
    if (asked)
        w.reader().expectBlock();
    QVERIFY(w.send(wire));
    QCOMPARE(w.drain(), before);
    // The same signal announces a finished block and a failed one; only the read that follows
    // tells which it was.
    QVERIFY(settled.wait(WaitMs));
    QCOMPARE(w.drain(), QStringList{"error BlockTimedOut"});
    // The caller ends the connection; until then the reader says nothing more.
    QVERIFY(w.client().Connected());
    QCOMPARE(w.reader().read().kind, Incoming::Kind::Nothing);
    QCOMPARE(settled.size(), 1);
}

void TestProtocolReader::resetForgetsAPendingBlock()
{
    Wire w;
    QVERIFY(w.open());
    w.reader().setBlockTimeout(ShortBlockTimeout);
    QVERIFY(w.send("REFRESH\r\n" + sampleBlock().left(10)));
    QCOMPARE(w.reader().read().kind, Incoming::Kind::BlockPending);
    w.client().Disconnect();
    w.reader().reset();
    QVERIFY(!w.reader().awaitingBlock());
    // The spy is set up after the reset, so it records only what a leftover timer would cause.
    // Waiting 1600 ms, twice the time-out, gives such a timer time to fire.
    QSignalSpy settled(&w.reader(), &Admin::ProtocolReader::blockSettled);
    QVERIFY(!settled.wait(int(ShortBlockTimeout.count()) * 2));
    QCOMPARE(w.reader().read().kind, Incoming::Kind::Nothing);
}

// Sockets, timers and signal waits need an event loop, hence a main with a core application,
// though without a GUI.
QTEST_GUILESS_MAIN(TestProtocolReader)
#include "tst_protocol_reader.moc"
