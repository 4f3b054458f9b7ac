// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

namespace TestSupport {

// Measures how responsive the Qt event loop stays while a scenario runs: a
// 1 ms precise timer notes how late each of its ticks comes, and the longest
// lateness is the longest time the loop could not serve a click or a repaint.
// Also reads the process's peak resident memory.
//
// Measurements are reported, not asserted: a loaded build machine can stall
// any process.
class StallProbe final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StallProbe)

public:
    static constexpr int IntervalMs = 1;

    explicit StallProbe(QObject *parent = nullptr);

    // Starts measuring; also resets the kernel's peak-RSS mark where it can,
    // so that peakRssKiB() is the peak of this scenario alone.
    void start();
    void stop();

    double longestStallMs() const;
    qint64 ticks() const { return m_ticks; }

    // Resident memory at start(), and the peak since (KiB).
    qint64 startRssKiB() const { return m_startRssKiB; }
    qint64 peakRssKiB() const;
    // Whether the peak covers this scenario only (else: the whole process).
    bool peakIsScenarioOnly() const { return m_peakReset; }

    // "stall <scenario>: <ms> ms, peak RSS <KiB> KiB (+<KiB> KiB)", also
    // sent to qInfo().
    QString report(const QString &scenario) const;

    static qint64 currentRssKiB();
    static qint64 processPeakRssKiB();
    static bool resetPeakRss();

private:
    void onTick();

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_lastNs = 0;
    qint64 m_longestNs = 0;
    qint64 m_ticks = 0;
    bool m_running = false;
    qint64 m_startRssKiB = 0;
    bool m_peakReset = false;
};

}  // namespace TestSupport
