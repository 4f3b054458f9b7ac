// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/PasswordInput.h"

#include "admin/Secret.h"
#include "cli/ExitCode.h"
#include "text/Cp1252.h"

#include <QFile>
#include <QStringDecoder>

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace PasswordInput {

namespace {

// Longer than any sane password, short enough that a wrong file (a log,
// /dev/zero) cannot fill memory.
constexpr qint64 MaxLineBytes = 16384;
constexpr qsizetype ReadChunk = 4096;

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
    const QString text = QString::fromLocal8Bit(line);
    Admin::wipe(line);
    return text;
}

}  // namespace

Result fromFileBytes(const QByteArray &bytes, const QString &path)
{
    Result result;
    result.exitCode = ExitCode::Usage;
    const qsizetype end = bytes.indexOf('\n');
    // A copy of its own, wiped below whatever happens to bytes.
    QByteArray line(bytes.constData(), end < 0 ? bytes.size() : end);
    if (line.endsWith('\r'))
        line.chop(1);
    if (line.isEmpty()) {
        result.error = QStringLiteral("The password file %1 holds no password: its first line is empty").arg(path);
        return result;
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString password = utf8.decode(line);
    Admin::wipe(line);
    if (utf8.hasError()) {
        Admin::wipe(password);
        result.error = QStringLiteral("The password file %1 is not UTF-8 text").arg(path);
        return result;
    }
    result.exitCode = 0;
    result.password = std::move(password);
    return result;
}

FileReader::FileReader(const QString &path, std::chrono::milliseconds timeout, QObject *parent)
    : QObject(parent)
    , m_path(path)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(timeout);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        Result result;
        result.exitCode = ExitCode::TimedOut;
        result.error = QStringLiteral("Timed out reading the password file %1").arg(m_path);
        finish(result);
    });
}

FileReader::~FileReader()
{
    Admin::wipe(m_bytes);
    if (m_fd >= 0)
        ::close(m_fd);
}

void FileReader::start()
{
    // Non-blocking, so that opening a FIFO does not wait for its writer.
    m_fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0) {
        Result result;
        result.exitCode = ExitCode::Usage;
        result.error = QStringLiteral("Cannot read the password file %1: %2")
                           .arg(m_path, QString::fromLocal8Bit(std::strerror(errno)));
        // Reported from the event loop, as every other outcome.
        QMetaObject::invokeMethod(
            this, [this, result] { finish(result); }, Qt::QueuedConnection);
        return;
    }
    struct stat info
    {
    };
    if (::fstat(m_fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & (S_IRGRP | S_IROTH))) {
        m_warning = QStringLiteral("warning: the password file %1 can be read by others than its owner "
                                   "(chmod 600 %1)")
                        .arg(m_path);
    }
    m_timer.start();
    // A FIFO nobody has opened for writing reports nothing until a writer comes.
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &FileReader::onReadable);
}

void FileReader::onReadable()
{
    char chunk[ReadChunk];
    const ssize_t got = ::read(m_fd, chunk, sizeof chunk);
    if (got < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (got < 0) {
        Result result;
        result.exitCode = ExitCode::Usage;
        result.error = QStringLiteral("Cannot read the password file %1: %2")
                           .arg(m_path, QString::fromLocal8Bit(std::strerror(errno)));
        finish(result);
        return;
    }
    m_bytes.append(chunk, got);
    explicit_bzero(chunk, sizeof chunk);
    if (got > 0 && !m_bytes.contains('\n') && m_bytes.size() < MaxLineBytes)
        return;
    if (m_bytes.size() > MaxLineBytes)
        m_bytes.truncate(MaxLineBytes);
    finish(fromFileBytes(m_bytes, m_path));
}

void FileReader::finish(Result result)
{
    if (m_finished)
        return;
    m_finished = true;
    m_timer.stop();
    if (m_notifier)
        m_notifier->setEnabled(false);
    Admin::wipe(m_bytes);
    result.warning = m_warning;
    emit finished(result);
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
    // Room for the longest line at once: growing would leave copies behind.
    line.reserve(MaxLineBytes + 1);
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

std::optional<QByteArray> toServerBytes(const QString &password)
{
    QByteArray bytes = Text::Cp1252::fromText(password);
    if (Text::Cp1252::toText(bytes) == password)
        return bytes;
    Admin::wipe(bytes);
    return std::nullopt;
}

Result obtain()
{
    Result result;
    result.password = takeFromEnvironment();
    if (!result.password)
        result.password = askOnTerminal();
    if (!result.password) {
        result.error =
            QStringLiteral("No password. Give it in one of three ways: --password-file FILE (the file's first line), "
                           "the environment variable %1, or run on a terminal to be asked for it.")
                .arg(QLatin1String(EnvironmentVariable));
        result.exitCode = ExitCode::Usage;
    }
    return result;
}

}  // namespace PasswordInput
