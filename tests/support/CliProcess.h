// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <initializer_list>

namespace TestSupport {

// One run of the command-line client as a separate process, as a script
// would run it: arguments, stdin (a pipe, never a terminal), the password in
// the environment unless the test says otherwise, and a configuration folder
// of its own so no real admin.ini is read. Waits spin the event loop, so a
// loopback peer in the test keeps serving meanwhile.
class CliProcess final
{
    Q_DISABLE_COPY_MOVE(CliProcess)

public:
    static constexpr int ExitTimeout = 20000;  // ms

    explicit CliProcess(const QString &program, const QString &password = QStringLiteral("s3cret"));
    ~CliProcess();  // kills a client still running

    QProcessEnvironment &environment() { return m_environment; }
    QProcess &process() { return m_process; }

    // Starts it; input goes to stdin, which is then closed unless keepInputOpen.
    void start(const QStringList &arguments, const QByteArray &input = {}, bool keepInputOpen = false);
    // Starts it and waits for its end.
    bool run(const QStringList &arguments, const QByteArray &input = {});
    bool waitForExit(int timeout = ExitTimeout);

    int exitCode() const;
    QByteArray out() const { return m_out; }
    QByteArray err() const { return m_err; }

private:
    QString m_program;
    QTemporaryDir m_configHome;
    QProcessEnvironment m_environment;
    QProcess m_process;
    QByteArray m_out;
    QByteArray m_err;
};

// Arguments written as UTF-8 literals.
QStringList cliArgs(std::initializer_list<const char *> list);

// "-H 127.0.0.1 -p <port>" and a wait short enough for tests.
QStringList cliTarget(quint16 port, int waitMs = 300);

}  // namespace TestSupport
