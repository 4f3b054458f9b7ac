// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/RelayProcess.h"

#include <QFile>
#include <QTcpServer>
#include <QTest>

#include <algorithm>

namespace TestSupport {

namespace {

// A port nothing listens on right now. The relay binds it a moment later;
// on a test machine nothing else takes it in between.
quint16 freePort()
{
    // Port 0 makes the kernel choose. The server closes on return, which frees the port for the
    // relay; a result of 0 means that none was had.
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

}  // namespace

RelayProcess::RelayProcess(const QString &program)
    : m_program(program)
{
    // Keeps standard output apart, so that m_log holds standard error alone.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    QObject::connect(&m_process, &QProcess::readyReadStandardError, [this] { onOutput(); });
}

RelayProcess::~RelayProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        // Done in the body, while m_log and m_pending still exist: waiting can deliver last output
        // to onOutput(), and both are destroyed before m_process. It also ends the relay before
        // the rig's scratch folder goes.
        m_process.kill();
        m_process.waitForFinished();
    }
}

bool RelayProcess::configure(quint16 serverPort, const QByteArray &serverPassword, int pollSeconds,
                             const QString &moreToml)
{
    // Chosen here, so port() is known before the relay runs. Each call picks afresh.
    m_port = freePort();
    QFile config(m_rig.configPath());
    if (m_port == 0 || !config.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // This replaces the configuration that RelayRig wrote, so call it before addUser() and
    // start(), which use the file. moreToml is filled in last, so a "%1" inside it stays as it is.
    // It follows the deny key: keys placed before its first table header belong to
    // roles.moderator.
    config.write(QStringLiteral("[server]\nport = %1\npassword_file = \"%2\"\n"
                                "[listen]\nport = %3\n"
                                "[store]\ndatabase = \"sqlite://%4\"\npoll_seconds = %5\n"
                                "[roles.moderator]\ndeny = [\"SHUTDOWN\"]\n%6")
                     .arg(serverPort)
                     .arg(m_rig.passwordFile(serverPassword))
                     .arg(m_port)
                     .arg(m_rig.url().path)
                     .arg(pollSeconds)
                     .arg(moreToml)
                     .toUtf8());
    return true;
}

bool RelayProcess::addUser(const QString &name, const QString &role, const QString &password)
{
    // The password goes through a file, so the command has no need to prompt. run() adds the
    // --config option, which leads the command to the same store the relay will use.
    const RelayRig::Output output =
        m_rig.run({QStringLiteral("user"), QStringLiteral("add"), name, QStringLiteral("--role"), role,
                   QStringLiteral("--password-file"), m_rig.passwordFile(password.toUtf8())});
    if (output.code != 0)
        qWarning("user add %s: %s", qPrintable(name), qPrintable(output.err));
    return output.code == 0;
}

bool RelayProcess::start()
{
    m_process.start(m_program, {QStringLiteral("run"), QStringLiteral("--config"), m_rig.configPath()});
    return waitForLog(QRegularExpression(QStringLiteral("^listening for admins on ")));
}

int RelayProcess::count(const QRegularExpression &line) const
{
    return int(std::count_if(m_log.cbegin(), m_log.cend(), [&](const QString &l) { return line.match(l).hasMatch(); }));
}

bool RelayProcess::waitForLog(const QRegularExpression &line, int timeout)
{
    // A relay that exits ends the wait early, so a bad start does not cost the whole time-out. The
    // second count tells a found line from an exit or a time-out.
    return QTest::qWaitFor([&] { return count(line) > 0 || m_process.state() == QProcess::NotRunning; }, timeout)
        && count(line) > 0;
}

void RelayProcess::onOutput()
{
    m_pending += m_process.readAllStandardError();
    qsizetype lf;
    // For "a\nb" the log gets "a", and "b" stays pending until its line feed comes. Decoding whole
    // lines keeps a UTF-8 character that was split between two reads intact.
    while ((lf = m_pending.indexOf('\n')) >= 0) {
        m_log.append(QString::fromUtf8(m_pending.left(lf)));
        m_pending.remove(0, lf + 1);
    }
}

}  // namespace TestSupport
