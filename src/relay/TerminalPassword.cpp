// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/TerminalPassword.h"

#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

namespace {

// Longer than any sane password; a paste of a log stops here.
constexpr qsizetype MaxLineBytes = 16384;

struct termios savedTerminal;

// Ctrl-C at the prompt must not leave the terminal without echo.
extern "C" void restoreTerminalAndDie(int signalNumber)
{
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
    [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, "\n", 1);
    std::signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

}  // namespace

std::optional<QByteArray> Relay::askOnTerminal(const QString &prompt)
{
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &savedTerminal) != 0)
        return std::nullopt;
    struct termios quiet = savedTerminal;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    quiet.c_lflag |= ECHONL;

    struct sigaction restore = {};
    restore.sa_handler = restoreTerminalAndDie;
    sigemptyset(&restore.sa_mask);
    struct sigaction oldInt, oldTerm, oldHup;
    sigaction(SIGINT, &restore, &oldInt);
    sigaction(SIGTERM, &restore, &oldTerm);
    sigaction(SIGHUP, &restore, &oldHup);

    std::fputs(prompt.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    // Reserved up front so that the password is never copied by a reallocation
    // into memory that would be freed unwiped.
    QByteArray line;
    line.reserve(MaxLineBytes);
    char c;
    ssize_t got;
    while ((got = read(STDIN_FILENO, &c, 1)) == 1 && c != '\n' && line.size() < MaxLineBytes)
        line.append(c);
    c = 0;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    sigaction(SIGHUP, &oldHup, nullptr);

    if (got < 0 || (got == 0 && line.isEmpty()))
        return std::nullopt;
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}
