// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/DemoServerProcess.h"

#include <QRegularExpression>
#include <QTest>

#include <algorithm>

namespace TestSupport {

// Runs the demo server as a child process and turns its standard output into a list of whole
// lines. start() spins the event loop so that onOutput() can fill that list, and finds the port in
// it; port() is meaningful only after start() has returned true.
DemoServerProcess::DemoServerProcess(Options options)
    : m_options(std::move(options))
{
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { onOutput(); });
    // Standard error goes straight to the test's own, so only standard output reaches the log.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

DemoServerProcess::~DemoServerProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

bool DemoServerProcess::start(const QStringList &extraArguments)
{
    // Port 0 leaves the choice of a free port to the system, so the real number has to come from
    // the server's "listening on" line.
    m_process.start(m_options.program,
                    QStringList{"--port", "0", "--seed", QString::number(m_options.seed), "--tick-ms", "0",
                                "--password", m_options.password}
                        + extraArguments);
    static const QRegularExpression listening(QStringLiteral("^listening on 127\\.0\\.0\\.1:(\\d+)$"));
    const bool up = QTest::qWaitFor(
        [&] {
            for (const QString &line : std::as_const(m_log)) {
                if (const auto match = listening.match(line); match.hasMatch()) {
                    m_port = quint16(match.captured(1).toUInt());
                    return true;
                }
            }
            // Stops waiting early if the server has quit. That also makes the wait succeed, which
            // is why the port is checked below.
            return m_process.state() == QProcess::NotRunning;
        },
        StartTimeout);
    return up && m_port != 0;
}

quint16 DemoServerProcess::port() const
{
    return m_port;
}

QProcess &DemoServerProcess::process()
{
    return m_process;
}

const QStringList &DemoServerProcess::log() const
{
    return m_log;
}

bool DemoServerProcess::logged(const QString &line) const
{
    return m_log.contains(line);
}

bool DemoServerProcess::logged(const QRegularExpression &line) const
{
    // The whole line has to match: the pattern "tick" does not find "tick 5".
    const QRegularExpression whole(QRegularExpression::anchoredPattern(line.pattern()));
    return std::any_of(m_log.cbegin(), m_log.cend(), [&](const QString &l) { return whole.match(l).hasMatch(); });
}

void DemoServerProcess::onOutput()
{
    // A read can end anywhere: "ab\ncd" logs "ab" and keeps "cd" for the next one. Decoding whole
    // lines also keeps a split UTF-8 character intact.
    m_pending += m_process.readAllStandardOutput();
    qsizetype lf;
    while ((lf = m_pending.indexOf('\n')) >= 0) {
        m_log.append(QString::fromUtf8(m_pending.left(lf)));
        m_pending.remove(0, lf + 1);
    }
}

}  // namespace TestSupport
