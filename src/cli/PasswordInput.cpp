// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/PasswordInput.h"

#include <QFile>
#include <QFileInfo>

#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace PasswordInput {

namespace {

// Longer than any sane password, short enough that a wrong file (a log,
// /dev/zero) cannot fill memory.
constexpr qint64 MaxLineBytes = 16384;

const char Prompt[] = "Password: ";

// The terminal's settings while echo is off, for the signal handler to put
// back before the process dies.
struct termios savedTerminal;

extern "C" void restoreTerminalAndDie(int signalNumber)
{
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
    [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, "\n", 1);
    std::signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

QString chompLine(QByteArray line)
{
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    return QString::fromLocal8Bit(line);
}

}  // namespace

Result fromFile(const QString &path)
{
    Result result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = QStringLiteral("Cannot read the password file %1: %2").arg(path, file.errorString());
        return result;
    }
    const QFileInfo info(path);
    if (info.isFile() && (info.permissions() & (QFile::ReadGroup | QFile::ReadOther))) {
        result.warning = QStringLiteral("warning: the password file %1 can be read by others than its owner "
                                        "(chmod 600 %1)")
                             .arg(path);
    }
    result.password = chompLine(file.readLine(MaxLineBytes));
    return result;
}

std::optional<QString> takeFromEnvironment()
{
    char *value = std::getenv(EnvironmentVariable);
    if (!value)
        return std::nullopt;
    const QString password = QString::fromLocal8Bit(value);
    // The bytes of the process's first environment stay readable in
    // /proc/<pid>/environ even after unsetenv(): wipe them in place too.
    explicit_bzero(value, std::strlen(value));
    unsetenv(EnvironmentVariable);
    return password;
}

std::optional<QString> askOnTerminal()
{
    if (!isatty(STDIN_FILENO))
        return std::nullopt;
    struct termios quiet;
    if (tcgetattr(STDIN_FILENO, &savedTerminal) != 0)
        return std::nullopt;
    quiet = savedTerminal;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    quiet.c_lflag |= ECHONL;

    // Ctrl-C at the prompt must not leave the terminal without echo.
    struct sigaction restore = {};
    restore.sa_handler = restoreTerminalAndDie;
    sigemptyset(&restore.sa_mask);
    struct sigaction oldInt, oldTerm, oldHup;
    sigaction(SIGINT, &restore, &oldInt);
    sigaction(SIGTERM, &restore, &oldTerm);
    sigaction(SIGHUP, &restore, &oldHup);

    std::fputs(Prompt, stderr);
    std::fflush(stderr);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    QByteArray line;
    char c;
    ssize_t got;
    while ((got = read(STDIN_FILENO, &c, 1)) == 1 && c != '\n' && line.size() < MaxLineBytes)
        line.append(c);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);

    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    sigaction(SIGHUP, &oldHup, nullptr);
    // An error, or end of input (Ctrl-D) before anything was typed: no password.
    if (got < 0 || (got == 0 && line.isEmpty()))
        return std::nullopt;
    const QString password = chompLine(line);
    explicit_bzero(line.data(), size_t(line.size()));
    return password;
}

Result obtain(const QString &passwordFile)
{
    if (!passwordFile.isEmpty())
        return fromFile(passwordFile);
    Result result;
    result.password = takeFromEnvironment();
    if (!result.password)
        result.password = askOnTerminal();
    if (!result.password) {
        result.error =
            QStringLiteral("No password. Give it in one of three ways: --password-file FILE (the file's first line), "
                           "the environment variable %1, or run on a terminal to be asked for it.")
                .arg(QLatin1String(EnvironmentVariable));
    }
    return result;
}

}  // namespace PasswordInput
