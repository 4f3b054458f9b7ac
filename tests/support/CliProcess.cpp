// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/CliProcess.h"

#include <QTest>

namespace TestSupport {

// Runs a program with a private environment and gathers its two output streams as the event loop
// delivers them. The environment can be changed until start() hands it to the process;
// waitForExit() then spins the loop until the end, after which the exit code and output are
// complete.
CliProcess::CliProcess(const QString &program, const QString &password)
    : m_program(program)
    , m_environment(QProcessEnvironment::systemEnvironment())
{
    m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_configHome.path());
    m_environment.remove(QStringLiteral("VANTOR_ADMIN_PASSWORD"));
    // A null password leaves the variable unset, even if the test run inherited one; an empty
    // password sets it to empty.
    if (!password.isNull())
        m_environment.insert(QStringLiteral("VANTOR_ADMIN_PASSWORD"), password);
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput,
                     [this] { m_out += m_process.readAllStandardOutput(); });
    QObject::connect(&m_process, &QProcess::readyReadStandardError,
                     [this] { m_err += m_process.readAllStandardError(); });
}

CliProcess::~CliProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        // Ended here while m_out and m_err still exist: they are declared after m_process, so they
        // are destroyed before it, and the output handlers append to them.
        m_process.kill();
        m_process.waitForFinished();
    }
}

void CliProcess::start(const QStringList &arguments, const QByteArray &input, bool keepInputOpen)
{
    m_out.clear();
    m_err.clear();
    m_process.setProcessEnvironment(m_environment);
    m_process.start(m_program, arguments);
    m_process.write(input);
    // The channel closes once the input is written, so the program sees end of input instead of
    // waiting for more.
    if (!keepInputOpen)
        m_process.closeWriteChannel();
}

bool CliProcess::run(const QStringList &arguments, const QByteArray &input)
{
    start(arguments, input);
    return waitForExit();
}

// False means only that the time ran out, with the process left running; a failing exit code still
// returns true.
bool CliProcess::waitForExit(int timeout)
{
    const bool ended = QTest::qWaitFor([this] { return m_process.state() == QProcess::NotRunning; }, timeout);
    // Takes whatever the output handlers have not yet picked up.
    m_out += m_process.readAllStandardOutput();
    m_err += m_process.readAllStandardError();
    return ended;
}

int CliProcess::exitCode() const
{
    // Death by a signal shows as 128 + its number, as a shell would say it.
    if (m_process.exitStatus() == QProcess::CrashExit)
        return 128 + m_process.exitCode();
    return m_process.exitCode();
}

QStringList cliTarget(quint16 port, int waitMs)
{
    return {QStringLiteral("-H"),  QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
            QString::number(port), QStringLiteral("--wait"),    QString::number(waitMs)};
}

QStringList cliArgs(std::initializer_list<const char *> list)
{
    QStringList result;
    for (const char *item : list)
        result.append(QString::fromUtf8(item));
    return result;
}

}  // namespace TestSupport
