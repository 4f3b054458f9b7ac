// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/StallProbe.h"

#include <QFile>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace TestSupport {

namespace {

constexpr qint64 IntervalNs = qint64(StallProbe::IntervalMs) * 1000 * 1000;

// A "Vm...:  <n> kB" field of /proc/self/status, or -1.
qint64 statusField(const char *name)
{
    // Opened anew for each call, as the kernel produces the values when the file is read.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly | QIODevice::Text))
        return -1;
    const QByteArray key = QByteArray(name) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        // For "VmRSS:   5120 kB" the key is cut off, the blanks are trimmed and the first word
        // gives 5120. The colon in the key keeps a longer field name from matching.
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

}  // namespace

StallProbe::StallProbe(QObject *parent)
    : QObject(parent)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(IntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &StallProbe::onTick);
}

void StallProbe::start()
{
    // Done before the start value is read, so that peak and start describe the same stretch.
    m_peakReset = resetPeakRss();
    m_startRssKiB = currentRssKiB();
    m_longestNs = 0;
    m_ticks = 0;
    m_running = true;
    m_clock.start();
    // Zero is the moment the clock started, so a stall before the first tick is measured as well.
    m_lastNs = 0;
    m_timer.start();
}

void StallProbe::stop()
{
    // Without this a second stop() would count the time since the first one as a stall.
    if (!m_running)
        return;
    onTick();  // a stall running up to now counts too
    m_timer.stop();
    m_running = false;
}

double StallProbe::longestStallMs() const
{
    return double(m_longestNs) / 1e6;
}

qint64 StallProbe::peakRssKiB() const
{
    // Read when asked, not at stop(): memory used between stop() and this call can still raise it.
    return processPeakRssKiB();
}

QString StallProbe::report(const QString &scenario) const
{
    const qint64 peak = peakRssKiB();
    // The plus sign is added by hand for a difference of zero or more; a negative one brings its
    // own minus. The closing remark appears when the peak could not be reset at start().
    const QString text = QStringLiteral("stall %1: %2 ms, peak RSS %3 KiB (%4%5 KiB over the start%6)")
                             .arg(scenario)
                             .arg(longestStallMs(), 0, 'f', 1)
                             .arg(peak)
                             .arg(peak >= m_startRssKiB ? "+" : "")
                             .arg(peak - m_startRssKiB)
                             .arg(m_peakReset ? "" : ", process-wide peak");
    qInfo("%s", qPrintable(text));
    return text;
}

qint64 StallProbe::currentRssKiB()
{
    return statusField("VmRSS");
}

qint64 StallProbe::processPeakRssKiB()
{
    // VmHWM is the mark resetPeakRss() lowers; getrusage() steps in when the field cannot be read.
    const qint64 hwm = statusField("VmHWM");
    if (hwm >= 0)
        return hwm;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;  // KiB on Linux
}

bool StallProbe::resetPeakRss()
{
    // "5" resets VmHWM to the current RSS (Linux 4.0 and later).
    const int fd = ::open("/proc/self/clear_refs", O_WRONLY);
    // A kernel or sandbox that denies the file is no error: the result merely tells report() how
    // to label the peak.
    if (fd < 0)
        return false;
    const bool done = ::write(fd, "5", 1) == 1;
    ::close(fd);
    return done;
}

void StallProbe::onTick()
{
    const qint64 now = m_clock.nsecsElapsed();
    ++m_ticks;
    // The lateness is the gap since the previous tick less the interval: ticks at 5 ms and 12 ms
    // give 7 - 1 = 6 ms. A tick that comes early gives a negative value, which max() ignores.
    m_longestNs = std::max(m_longestNs, now - m_lastNs - IntervalNs);
    m_lastNs = now;
}

}  // namespace TestSupport
