// SPDX-License-Identifier: GPL-3.0-or-later
#include "admin/SecretInput.h"

#include "admin/Secret.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace Admin {

namespace {

constexpr char ControllingTerminal[] = "/dev/tty";

// The terminal and its settings while echo is off, for the signal handler
// to put back before the process dies.
int terminalFd = -1;
struct termios savedTerminal;

extern "C" void restoreTerminalAndDie(int signalNumber)
{
    tcsetattr(terminalFd, TCSAFLUSH, &savedTerminal);
    [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, "\n", 1);
    std::signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

void writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += n;
    }
}

}  // namespace

QByteArray firstSecretLine(const QByteArray &bytes)
{
    qsizetype end = bytes.indexOf('\n');
    if (end < 0)
        end = bytes.size();
    end = std::min<qsizetype>(end, MaxSecretLineBytes);
    if (end > 0 && bytes.at(end - 1) == '\r')
        --end;
    return QByteArray(bytes.constData(), end);
}

bool readableByOthers(int fd)
{
    struct stat info
    {
    };
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & (S_IRGRP | S_IROTH));
}

SecretFile readSecretFile(const QString &path)
{
    SecretFile result;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        result.error = errno;
        return result;
    }
    result.readableByOthers = readableByOthers(fd);
    struct stat info
    {
    };
    result.readableByAll = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IROTH);
    // Room for the longest line and its end at once: growing would leave copies behind.
    QByteArray bytes(MaxSecretLineBytes + 2, Qt::Uninitialized);
    qsizetype got = 0;
    while (got < bytes.size() && !QByteArrayView(bytes.constData(), got).contains('\n')) {
        const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            result.error = errno;
            break;
        }
        if (n == 0)
            break;
        got += n;
    }
    ::close(fd);
    if (result.error == 0)
        result.line = firstSecretLine(QByteArray::fromRawData(bytes.constData(), got));
    wipe(bytes);
    return result;
}

std::optional<QByteArray> takeSecretFromEnvironment(const char *variable)
{
    char *value = std::getenv(variable);
    if (!value)
        return std::nullopt;
    const size_t length = std::strlen(value);
    QByteArray bytes(value, qsizetype(length));
    explicit_bzero(value, length);
    ::unsetenv(variable);
    return bytes;
}

std::optional<QByteArray> readHiddenLine(const QString &prompt, Terminal terminal)
{
    int fd = STDIN_FILENO;
    bool opened = false;
    if (!isatty(STDIN_FILENO)) {
        if (terminal == Terminal::Stdin)
            return std::nullopt;
        fd = ::open(ControllingTerminal, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            return std::nullopt;
        opened = true;
    }
    if (tcgetattr(fd, &savedTerminal) != 0) {
        if (opened)
            ::close(fd);
        return std::nullopt;
    }
    terminalFd = fd;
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

    // Echo goes off before the prompt shows: what is typed once it shows
    // must not be flushed with the type-ahead. The prompt goes to the
    // terminal itself when stdin and stdout may be pipes.
    tcsetattr(fd, TCSAFLUSH, &quiet);
    writeAll(opened ? fd : STDERR_FILENO, prompt.toLocal8Bit());
    // Reserved up front so that the password is never copied by a
    // reallocation into memory that would be freed unwiped.
    QByteArray line;
    line.reserve(MaxSecretLineBytes + 1);
    char c;
    ssize_t got;
    while ((got = read(fd, &c, 1)) == 1 && c != '\n' && line.size() < MaxSecretLineBytes)
        line.append(c);
    c = 0;
    tcsetattr(fd, TCSAFLUSH, &savedTerminal);
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    sigaction(SIGHUP, &oldHup, nullptr);
    if (opened)
        ::close(fd);
    terminalFd = -1;

    if (got < 0 || (got == 0 && line.isEmpty())) {
        wipe(line);
        return std::nullopt;
    }
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

}  // namespace Admin
