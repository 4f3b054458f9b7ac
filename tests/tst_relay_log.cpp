// SPDX-License-Identifier: GPL-3.0-or-later
// The relay's log writer against a reader that stops reading: the relay's
// side never waits, and what was dropped is said.

#include "relay/LogWriter.h"

#include <QTest>

#include <fcntl.h>
#include <unistd.h>

#include <memory>

using Relay::LogWriter;

namespace {

constexpr qsizetype SmallBuffer = 16 * 1024;
constexpr int Timeout = 10000;  // ms

// Everything the pipe holds now, without waiting for more.
QByteArray drain(int fd)
{
    QByteArray all;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        all.append(buffer, n);
    return all;
}

}  // namespace

class TestRelayLog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void linesComeOutInOrder();
    void aStalledReaderCostsLinesNotTime();

private:
    int m_pipe[2] = {-1, -1};
};

void TestRelayLog::init()
{
    QVERIFY(::pipe2(m_pipe, O_CLOEXEC) == 0);
    // The test's own end never waits; the writer's end blocks, as stderr would.
    QVERIFY(::fcntl(m_pipe[0], F_SETFL, O_NONBLOCK) == 0);
}

void TestRelayLog::cleanup()
{
    for (int &fd : m_pipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void TestRelayLog::linesComeOutInOrder()
{
    QByteArray read;
    {
        LogWriter log(m_pipe[1]);
        log.write(QStringLiteral("one"));
        log.write(QStringLiteral("two, ünïcode"));
        QVERIFY(QTest::qWaitFor(
            [&] {
                read += drain(m_pipe[0]);
                return read.endsWith('\n') && read.count('\n') == 2;
            },
            Timeout));
    }
    QCOMPARE(read, QStringLiteral("one\ntwo, ünïcode\n").toUtf8());
}

// The pipe (64 KiB) and the buffer fill; further lines are dropped at once,
// and once the reader reads again the next line is preceded by their count.
void TestRelayLog::aStalledReaderCostsLinesNotTime()
{
    auto log = std::make_unique<LogWriter>(m_pipe[1], SmallBuffer);
    const QString line = QStringLiteral("a log line ") + QString(100, u'x');
    constexpr int Lines = 10000;  // about 1 MB: 16 times pipe and buffer together
    for (int i = 0; i < Lines; ++i)
        log->write(line);  // a write that waited for the reader would hang the test here

    QByteArray read;
    int probes = 0;
    QVERIFY(QTest::qWaitFor(
        [&] {
            read += drain(m_pipe[0]);
            log->write(QStringLiteral("after the stall"));
            ++probes;
            return read.contains("after the stall\n");
        },
        Timeout));
    log.reset();  // what still waits goes out, and the count of the last drops
    read += drain(m_pipe[0]);

    // Every line is either in the log or counted as dropped.
    qint64 dropped = 0;
    qint64 kept = 0;
    for (const QByteArray &l : read.split('\n')) {
        if (l.endsWith("log lines were dropped: whatever reads the relay's log did not keep up"))
            dropped += l.left(l.indexOf(' ')).toLongLong();
        else if (l == line.toUtf8() || l == "after the stall")
            ++kept;
        else
            QVERIFY2(l.isEmpty(), l.constData());
    }
    QVERIFY(dropped > 0);
    QCOMPARE(dropped + kept, qint64(Lines + probes));
}

QTEST_GUILESS_MAIN(TestRelayLog)
#include "tst_relay_log.moc"
