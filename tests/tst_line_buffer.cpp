// SPDX-License-Identifier: GPL-3.0-or-later
#include "admin/LineBuffer.h"

#include <QTest>

using Admin::LineBuffer;

namespace {

// The rows below are sized from the class's own limit, so they keep testing its edges if the limit
// changes.
constexpr qsizetype Max = LineBuffer::MaxLineLength;

// How an over-long line shows among the taken lines in the tables below.
const QByteArray TooLongMark = QByteArrayLiteral("<too long>");

// Takes lines until none is whole, the way the poll tick would over many ticks.
void drain(LineBuffer &buffer, QByteArrayList *taken)
{
    // Over-long lines go into the list as a mark in their place, so one comparison checks both the
    // order of the lines and how often a long one was reported.
    for (;;) {
        QByteArray line;
        const LineBuffer::Take take = buffer.takeLine(&line);
        if (take == LineBuffer::Take::None)
            return;
        *taken << (take == LineBuffer::Take::TooLong ? TooLongMark : line);
        if (taken->size() > 100000)
            return;  // a buffer that never runs dry; the comparison will tell
    }
}

// Accepts empty lines too, so that the runs give the same list as drain() and both can share one
// table.
LineBuffer::Pass takeEvery(QByteArrayView)
{
    return LineBuffer::Pass::Take;
}

// The same, taking the lines in runs as the relay does: each run is framed
// with CR LF after every line, and what stops a run (an over-long line) is
// taken one at a time.
void drainInRuns(LineBuffer &buffer, QByteArrayList *taken)
{
    // Each round takes one run and then a single line. The single take gets past an over-long line
    // that stopped the run, and its None is the normal way out; the bound only ends a buffer that
    // never runs dry.
    for (int rounds = 0; rounds < 100000; ++rounds) {
        QByteArray framed;
        const qsizetype count = buffer.takeLines(&framed, takeEvery);
        QByteArray reframed;
        // nextFramedLine() moves `at` past the line it returns, which is what ends this loop.
        for (qsizetype at = 0; at < framed.size();) {
            const QByteArray line = LineBuffer::nextFramedLine(framed, &at).toByteArray();
            *taken << line;
            reframed += line + "\r\n";
        }
        // Putting the lines together again must give the same bytes, otherwise the framing was
        // wrong. `taken` also holds lines from earlier runs, so the count is only checked as a
        // lower bound.
        if (reframed != framed || taken->size() < count) {
            *taken << "<misframed: " + framed + '>';
            // The mark matches no expected line, so the caller's comparison fails and shows the
            // framed bytes.
            return;
        }
        QByteArray line;
        const LineBuffer::Take take = buffer.takeLine(&line);
        if (take == LineBuffer::Take::None)
            return;
        *taken << (take == LineBuffer::Take::TooLong ? TooLongMark : line);
    }
}

QByteArray filler(qsizetype count, char c = 'a')
{
    return QByteArray(count, c);
}

}  // namespace

// Most tests here are tables: Qt Test runs the function once for each row its _data twin adds.
// They check the buffer through its results alone, by appending bytes, taking lines or raw bytes,
// and comparing what came out with what is left.
class TestLineBuffer final : public QObject
{
    Q_OBJECT

private slots:
    void framing_data();
    void framing();
    void oneLinePerTake();
    void runsStopWhereTheCallerSays_data();
    void runsStopWhereTheCallerSays();
    void takeBytes_data();
    void takeBytes();
    void clearEndsDiscarding();
};

void TestLineBuffer::framing_data()
{
    QTest::addColumn<QByteArrayList>("pieces");  // appended one by one, lines taken after each
    QTest::addColumn<QByteArrayList>("lines");
    QTest::addColumn<int>("waiting");  // bytes still buffered at the end

    QTest::newRow("LF") << QByteArrayList{"text\n"} << QByteArrayList{"text"} << 0;
    QTest::newRow("CR LF") << QByteArrayList{"text\r\n"} << QByteArrayList{"text"} << 0;
    QTest::newRow("CR inside a line kept") << QByteArrayList{"a\rb\n"} << QByteArrayList{"a\rb"} << 0;
    // Only the one CR directly before the LF belongs to the line end; the CR before that is
    // content.
    QTest::newRow("double CR keeps one") << QByteArrayList{"a\r\r\n"} << QByteArrayList{"a\r"} << 0;
    QTest::newRow("CR at the start kept") << QByteArrayList{"\rab\n"} << QByteArrayList{"\rab"} << 0;
    // A list holding one empty line, which is not the same as an empty list: a blank line must be
    // delivered.
    QTest::newRow("empty line") << QByteArrayList{"\n"} << QByteArrayList{""} << 0;
    QTest::newRow("empty line with CR") << QByteArrayList{"\r\n"} << QByteArrayList{""} << 0;
    // After the first piece the CR may still be content, so nothing is taken until the LF decides
    // it.
    QTest::newRow("CR and LF in separate pieces") << QByteArrayList{"text\r", "\n"} << QByteArrayList{"text"} << 0;
    // A CR alone ends nothing, so all 7 + 5 = 12 bytes stay buffered.
    QTest::newRow("no LF yet") << QByteArrayList{"partial", "\rmore"} << QByteArrayList{} << 12;
    // The sizes are given because the data starts with a NUL, where a plain C string would end.
    QTest::newRow("bytes kept as they are")
        << QByteArrayList{QByteArray("\x00\xFF\x80 x\n", 6)} << QByteArrayList{QByteArray("\x00\xFF\x80 x", 5)} << 0;

    // 23 pieces of one byte, with a drain after each: the first 22 drains must give nothing and
    // the last one the whole line.
    QByteArrayList split;
    for (char c : QByteArray("a line in many pieces\r\n"))
        split << QByteArray(1, c);
    QTest::newRow("line split into single bytes comes out once, whole")
        << split << QByteArrayList{"a line in many pieces"} << 0;

    QTest::newRow("several lines in one piece")
        << QByteArrayList{"one\r\ntwo\n\nthree\r\n"} << QByteArrayList{"one", "two", "", "three"} << 0;
    QTest::newRow("lines spanning pieces")
        << QByteArrayList{"on", "e\ntw", "o\nthr", "ee\n"} << QByteArrayList{"one", "two", "three"} << 0;

    // The limit counts the bytes before the LF, a CR included.
    QTest::newRow("exactly the maximum with LF is read")
        << QByteArrayList{filler(Max) + '\n', "next\n"} << QByteArrayList{filler(Max), "next"} << 0;
    // Max - 1 bytes and the CR make exactly Max before the LF, which is still allowed; one more
    // byte, as in the next row, is too long.
    QTest::newRow("one below the maximum with CR LF is read")
        << QByteArrayList{filler(Max - 1) + "\r\n"} << QByteArrayList{filler(Max - 1)} << 0;
    QTest::newRow("maximum with CR LF is too long, next line flows")
        << QByteArrayList{filler(Max) + "\r\nnext\r\n"} << QByteArrayList{TooLongMark, "next"} << 0;
    // An LF could still follow and make this a legal line, so it must not be reported yet.
    QTest::newRow("maximum buffered without LF is still waiting")
        << QByteArrayList{filler(Max)} << QByteArrayList{} << int(Max);
    // The CR is byte Max + 1, so the line is too long before its LF arrives. That LF then ends the
    // dropping and must not come out as an empty line.
    QTest::newRow("maximum then a CR arriving alone is too long")
        << QByteArrayList{filler(Max), "\r", "\nnext\n"} << QByteArrayList{TooLongMark, "next"} << 0;
    QTest::newRow("over-long line with its LF in one piece")
        << QByteArrayList{filler(3 * Max) + "\nnext\n"} << QByteArrayList{TooLongMark, "next"} << 0;

    // Ten pieces of 5000 bytes, each of its own letter, so bytes that wrongly survive show which
    // piece they came from. The buffer is drained after each piece, yet the mark may appear only
    // once.
    QByteArrayList pieces;
    for (int k = 0; k < 10; ++k)
        pieces << filler(5000, char('a' + k));
    pieces << QByteArray("tail of the long line\nnext\r\n");
    QTest::newRow("over-long line in pieces: reported once, rest dropped to its LF")
        << pieces << QByteArrayList{TooLongMark, "next"} << 0;

    QTest::newRow("over-long line ending at the start of a piece")
        << QByteArrayList{filler(Max + 1), "\nnext\n"} << QByteArrayList{TooLongMark, "next"} << 0;
    // Zero bytes waiting shows that the rest of the line is dropped as it comes, so a line without
    // an end cannot fill memory.
    QTest::newRow("over-long line still going holds no bytes")
        << QByteArrayList{filler(Max + 1), "more", "more"} << QByteArrayList{TooLongMark} << 0;
    QTest::newRow("line after an over-long one split over pieces")
        << QByteArrayList{filler(Max + 1), "rest\nne", "xt\r", "\n"} << QByteArrayList{TooLongMark, "next"} << 0;
    QTest::newRow("line before an over-long one comes first")
        << QByteArrayList{"first\n" + filler(Max + 10), "x\nnext\n"} << QByteArrayList{"first", TooLongMark, "next"}
        << 0;
    // The first line's LF must end the dropping fully, or the second line would vanish into the
    // first without its own report.
    QTest::newRow("two over-long lines, each reported")
        << QByteArrayList{filler(Max + 1), "\n", filler(Max + 1), "\nnext\n"}
        << QByteArrayList{TooLongMark, TooLongMark, "next"} << 0;

    // The limit is per line, not on what is buffered.
    QByteArray many;
    QByteArrayList manyLines;
    for (int k = 0; k < 3000; ++k) {
        manyLines << "line " + QByteArray::number(k);
        many += manyLines.back() + "\r\n";
    }
    QTest::newRow("many short lines beyond the maximum in total") << QByteArrayList{many} << manyLines << 0;
}

void TestLineBuffer::framing()
{
    QFETCH(QByteArrayList, pieces);
    QFETCH(QByteArrayList, lines);
    QFETCH(int, waiting);

    // One line per take, as the console does, and in runs, as the relay does.
    for (const auto drainNow : {drain, drainInRuns}) {
        // A new buffer for each way of draining, so the second pass starts without leftovers of
        // the first.
        LineBuffer buffer;
        QByteArrayList taken;
        for (const QByteArray &piece : pieces) {
            buffer.append(piece);
            // Draining between the pieces makes the buffer carry an unfinished or dropped line
            // from one append to the next.
            drainNow(buffer, &taken);
        }
        QCOMPARE(taken, lines);
        QCOMPARE(buffer.size(), qsizetype(waiting));
    }
}

void TestLineBuffer::oneLinePerTake()
{
    // The poll tick relies on each call taking one line and leaving the rest.
    LineBuffer buffer;
    buffer.append("one\r\ntwo\nthree\r\nfour\nfive\n");

    const QByteArrayList expected = {"one", "two", "three", "four", "five"};
    for (const QByteArray &want : expected) {
        QByteArray line;
        QCOMPARE(buffer.takeLine(&line), LineBuffer::Take::Line);
        QCOMPARE(line, want);
    }
    QByteArray line;
    QCOMPARE(buffer.takeLine(&line), LineBuffer::Take::None);
}

void TestLineBuffer::runsStopWhereTheCallerSays_data()
{
    QTest::addColumn<QByteArray>("buffered");
    QTest::addColumn<QByteArray>("framed");
    QTest::addColumn<int>("count");
    QTest::addColumn<QByteArray>("left");  // what stays for takeLine()

    QTest::newRow("CR LF lines as they came")
        << QByteArray("a\r\nb\r\n") << QByteArray("a\r\nb\r\n") << 2 << QByteArray();
    QTest::newRow("LF alone gets its CR")
        << QByteArray("a\nb\r\nc\n") << QByteArray("a\r\nb\r\nc\r\n") << 3 << QByteArray();
    QTest::newRow("a CR of the line's own stays")
        << QByteArray("a\r\r\n\rb\n") << QByteArray("a\r\r\n\rb\r\n") << 2 << QByteArray();
    // The two blank lines are neither framed nor counted, but they are removed: nothing is left
    // for takeLine().
    QTest::newRow("skipped lines leave nothing")
        << QByteArray("a\r\n\r\n\nb\r\n") << QByteArray("a\r\nb\r\n") << 2 << QByteArray();
    // The stopping line stays with its own line end, unframed, so it can be taken later as if the
    // run had never looked at it.
    QTest::newRow("a stop leaves it and all after it")
        << QByteArray("a\r\nSTOP\r\nb\r\n") << QByteArray("a\r\n") << 1 << QByteArray("STOP\r\nb\r\n");
    QTest::newRow("a stop first takes nothing")
        << QByteArray("STOP\nb\n") << QByteArray() << 0 << QByteArray("STOP\nb\n");
    QTest::newRow("an unfinished line stays") << QByteArray("a\r\nb") << QByteArray("a\r\n") << 1 << QByteArray("b");
    // The run ends in front of the long line without reporting it; that report is left to
    // takeLine().
    QTest::newRow("an over-long line stays for takeLine") << "a\n" + filler(Max + 1) + "\nb\n"
                                                          << QByteArray("a\r\n") << 1 << filler(Max + 1) + "\nb\n";
}

void TestLineBuffer::runsStopWhereTheCallerSays()
{
    QFETCH(QByteArray, buffered);
    QFETCH(QByteArray, framed);
    QFETCH(int, count);
    QFETCH(QByteArray, left);

    LineBuffer buffer;
    buffer.append(buffered);
    QByteArray got;
    // One callback covers all three answers: blank lines are skipped, "STOP" ends the run and
    // anything else is taken.
    const auto emptySkippedStopAtStop = [](QByteArrayView line) {
        if (line.isEmpty())
            return LineBuffer::Pass::Skip;
        return line == "STOP" ? LineBuffer::Pass::Stop : LineBuffer::Pass::Take;
    };
    QCOMPARE(buffer.takeLines(&got, emptySkippedStopAtStop), qsizetype(count));
    QCOMPARE(got, framed);
    // The size comes first: takeBytes() below reads only as many bytes as expected and would not
    // notice more behind them.
    QCOMPARE(buffer.size(), left.size());
    QByteArray rest(left.size(), '?');
    QVERIFY(buffer.takeBytes(rest.data(), rest.size()));
    QCOMPARE(rest, left);
}

void TestLineBuffer::takeBytes_data()
{
    QTest::addColumn<QByteArray>("buffered");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("nextLine");  // what a line read finds afterwards

    QByteArray block(1188, '\0');
    // The values repeat every 256 bytes, so an LF stands at 10, 266, 522, 778 and 1034. A raw take
    // that minded line ends would stop at one of them.
    for (int k = 0; k < block.size(); ++k)
        block[k] = char(k % 256);  // LF and CR bytes among them, not lines

    QTest::newRow("exactly the block, line after it stays") << block + "next\r\n"
                                                            << 1188 << true << block << QByteArray("next");
    QTest::newRow("exactly all that is there") << block << 1188 << true << block << QByteArray();
    QTest::newRow("one byte short: nothing taken") << block.left(1187) << 1188 << false << QByteArray() << QByteArray();
    // The LF after "ab" is left at the front, so the next line is empty. It is written as
    // QByteArray(""), which is not null; a null nextLine means that no line is expected at all.
    QTest::newRow("a few bytes, rest left")
        << QByteArray("ab\ncd\n") << 2 << true << QByteArray("ab") << QByteArray("");
}

void TestLineBuffer::takeBytes()
{
    QFETCH(QByteArray, buffered);
    QFETCH(int, count);
    QFETCH(bool, taken);
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, nextLine);

    LineBuffer buffer;
    buffer.append(buffered);
    QByteArray out(count, '?');
    QCOMPARE(buffer.takeBytes(out.data(), count), taken);
    if (!taken) {
        // A short read must leave the buffer as it was, so the caller can try again when more has
        // arrived.
        QCOMPARE(buffer.size(), buffered.size());
        return;
    }
    QCOMPARE(out, bytes);
    QCOMPARE(buffer.size(), buffered.size() - count);

    QByteArray line;
    const LineBuffer::Take take = buffer.takeLine(&line);
    // isNull() and not isEmpty(), since an empty line is a valid result here.
    QCOMPARE(take, nextLine.isNull() ? LineBuffer::Take::None : LineBuffer::Take::Line);
    QCOMPARE(line, nextLine);
}

void TestLineBuffer::clearEndsDiscarding()
{
    // A new connection must not lose its first line to the rest of an
    // over-long line from the last one.
    LineBuffer buffer;
    buffer.append(filler(Max + 1));
    QByteArray line;
    QCOMPARE(buffer.takeLine(&line), LineBuffer::Take::TooLong);

    // Without this reset the buffer would still be dropping up to the next LF and would swallow
    // "hello" as the tail of the long line.
    buffer.clear();
    buffer.append("hello\r\n");
    QCOMPARE(buffer.takeLine(&line), LineBuffer::Take::Line);
    QCOMPARE(line, QByteArray("hello"));
}

// No application object is needed, as the tests use neither an event loop nor widgets.
QTEST_APPLESS_MAIN(TestLineBuffer)

#include "tst_line_buffer.moc"
