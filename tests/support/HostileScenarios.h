// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "support/AdminRig.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

namespace TestSupport {

// The scenarios of a slow, broken or hostile server that both the tests and
// the benchmark run against the windowless console (AdminRig). Each returns
// what the console showed and did, and how the event loop and the memory
// fared; the tests assert on the former and print the latter.

// Runs a poll tick on every pass of the event loop instead of every 500 ms:
// the console takes one line per tick, so this is as fast as it can go.
class FastTicker final
{
    Q_DISABLE_COPY_MOVE(FastTicker)

public:
    explicit FastTicker(std::function<void()> tick);
    void stop() { m_timer.stop(); }

private:
    QTimer m_timer;
};

struct Measured
{
    QString scenario;
    double stallMs = 0;  // longest gap of the event loop
    qint64 peakRssKiB = 0;
    qint64 startRssKiB = 0;
    bool peakIsScenarioOnly = false;  // else the process's peak so far
    double seconds = 0;               // how long the scenario ran
};

// 1,000,000 lines (or count) "line <i>" as fast as TCP lets them go, the
// console ticking as fast as it can for at most budgetMs.
struct FloodOutcome
{
    Measured measured;
    qint64 sent = 0;             // lines the server wrote
    qint64 shown = 0;            // lines shown, each checked against its number
    bool inOrder = true;         // every shown line was the next one, once
    qsizetype mostBuffered = 0;  // the console's input buffer, at its fullest
    QStringList errors;
    QString firstWrong;  // the first line out of order, if any
};
FloodOutcome runLineFlood(qint64 count, int budgetMs);

// A line without LF for `bytes` bytes, then its end and three lines.
struct EndlessLineOutcome
{
    Measured measured;
    QStringList console;
    QStringList errors;
    ErrorKinds errorKinds;
    qsizetype mostBuffered = 0;
    qint64 sent = 0;
    bool stillConnected = false;
};
EndlessLineOutcome runEndlessLine(qint64 bytes, int budgetMs);
inline const QStringList EndlessLineTail{QStringLiteral("after 1"), QStringLiteral("after 2"),
                                         QStringLiteral("after 3")};

// "REFRESH", a status block and one more line, byte by byte over totalMs.
struct DripOutcome
{
    Measured measured;
    QByteArray sentBlock;
    QList<Admin::DecodedBlock> blocks;
    TRefreshBlock finalBlock{};
    QStringList console;
    QStringList errors;
};
DripOutcome runDrip(int totalMs);
inline const QString DripTailLine = QStringLiteral("after the drip");

// A connect to a listener that never accepts (or, refused, to a closed
// port), held for holdMs; then a second click aimed at a live server.
struct ConnectOutcome
{
    Measured measured;
    bool backlogFull = false;       // the never-accepting listener was really full
    bool pendingAfterHold = false;  // connecting() after holdMs
    bool connectedAfterHold = false;
    bool offlineLookKept = false;
    QStringList errorsAfterHold;
    bool secondClickConnecting = false;  // connecting() right after the new click
    bool secondAttemptLoggedIn = false;  // the live server got the password
    int liveConnections = 0;             // connections the live server saw
};
enum class ConnectTarget { NeverAccepts, Refuses };
ConnectOutcome runStuckConnect(ConnectTarget target, int holdMs);

// One recorded session of lines and status blocks, and what the console must
// make of it whatever the segmentation.
struct RecordedSession
{
    QByteArray wire;              // every byte the server sends, the end line last
    QStringList console;          // the lines shown, in order
    QList<TRefreshBlock> blocks;  // the blocks decoded, in order
    ErrorKinds errorKinds;        // errors reported, in order

    static RecordedSession build();
};
inline const QByteArray SessionEndLine = "end of the recorded session";

// The wire cut into random segments: many of a few bytes, some of hundreds,
// a few of thousands.
QList<QByteArray> cutIntoSegments(const QByteArray &wire, quint32 seed);

// A block as comparable text: rows (raw name in hex, caption, sub-items) and labels.
QStringList describe(const Admin::DecodedBlock &block);

struct ReplayOutcome
{
    Measured measured;
    int segments = 0;
    QStringList console;
    QList<QStringList> blocks;  // describe()d
    TRefreshBlock finalBlock{};
    QStringList errors;
    ErrorKinds errorKinds;
    bool finished = false;  // the end line was shown
};
ReplayOutcome runSegmentedReplay(const RecordedSession &session, quint32 seed, int budgetMs);

}  // namespace TestSupport
