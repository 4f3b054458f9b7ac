// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/PasswordInput.h"

#include "admin/Secret.h"
#include "admin/SecretInput.h"
#include "cli/ExitCode.h"
#include "text/Cp1252.h"

#include <QFile>
#include <QStringDecoder>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Cli {

namespace PasswordInput {

namespace {

// Gets the admin password from a file, stdin, the environment or a hidden prompt, and converts it
// to the server's encoding. For a file, FileReader gathers bytes as they arrive, fromFileBytes()
// turns the first line into a Result, and finish() emits it. Without a file, obtain() tries the
// environment and then the terminal. Byte buffers are wiped once their text has been decoded,
// while the decoded password passes to the caller.
constexpr qsizetype ReadChunk = 4096;

// --password-file names stdin so.
const QString StdinName = QStringLiteral("-");
const QString StdinShown = QStringLiteral("(stdin)");

}  // namespace

Result fromFileBytes(const QByteArray &bytes, const QString &path)
{
    Result result;
    // Assume failure, so both early returns carry the code; it is reset to 0 on success.
    result.exitCode = ExitCode::Usage;
    // A copy of its own, wiped below whatever happens to bytes.
    QByteArray line = Admin::firstSecretLine(bytes);
    if (line.isEmpty()) {
        result.error = QStringLiteral("The password file %1 holds no password: its first line is empty").arg(path);
        return result;
    }
    // Stateless makes a sequence cut off at the end of the line an error, where a stateful decoder
    // would wait for more bytes.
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
    , m_path(path == StdinName ? StdinShown : path)
    , m_stdin(path == StdinName)
{
    // The timer is only set up here; start() runs it, so the time-out covers the reading and not
    // the time before it.
    m_timer.setSingleShot(true);
    m_timer.setInterval(timeout);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        Result result;
        result.exitCode = ExitCode::TimedOut;
        result.error = QStringLiteral("Timed out reading the password file %1").arg(m_path);
        finish(result);
    });
}

// Wipes again for a reader destroyed before finish() ran. For stdin, m_fd is the duplicate, so
// closing it leaves the real stdin open.
FileReader::~FileReader()
{
    Admin::wipe(m_bytes);
    if (m_fd >= 0)
        ::close(m_fd);
}

void FileReader::start()
{
    // Non-blocking, so that opening a FIFO does not wait for its writer.
    // stdin is read through a descriptor of our own, a byte at a time, so
    // that what follows the first line stays there for the shell.
    m_fd = m_stdin ? ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)
                   : ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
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
    // The warning is only kept here; finish() adds it to whichever result comes, success or
    // failure.
    if (!m_stdin && Admin::readableByOthers(m_fd)) {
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
    // With "abc" and an LF on stdin this takes four calls, and the byte after the LF is left
    // unread.
    const ssize_t got = ::read(m_fd, chunk, m_stdin ? 1 : sizeof chunk);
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
    // A plain memset of a buffer about to go out of scope may be optimised away; explicit_bzero is
    // not.
    explicit_bzero(chunk, sizeof chunk);
    // Go on only while there is no LF, the limit is not reached and the input has not ended. A
    // file holding "abc" without an LF is thus completed by the read that returns 0.
    if (got > 0 && !m_bytes.contains('\n') && m_bytes.size() < Admin::MaxSecretLineBytes)
        return;
    finish(fromFileBytes(m_bytes, m_path));
}

void FileReader::finish(Result result)
{
    // The time-out, a read and a failed open can each end up here; the first one wins, which keeps
    // finished() to a single emission.
    if (m_finished)
        return;
    m_finished = true;
    m_timer.stop();
    // Disabled and not deleted, because this may be running inside the notifier's own signal.
    if (m_notifier)
        m_notifier->setEnabled(false);
    Admin::wipe(m_bytes);
    result.warning = m_warning;
    emit finished(result);
}

std::optional<QString> takeFromEnvironment()
{
    std::optional<QByteArray> value = Admin::takeSecretFromEnvironment();
    if (!value)
        return std::nullopt;
    // Decoded in the locale's encoding, unlike a password file, which must be UTF-8.
    QString password = QString::fromLocal8Bit(*value);
    Admin::wipe(*value);
    return password;
}

std::optional<QString> askOnTerminal(const QString &prompt)
{
    std::optional<QByteArray> line = Admin::readHiddenLine(prompt, Admin::Terminal::StdinOrControlling);
    if (!line)
        return std::nullopt;
    QString password = QString::fromLocal8Bit(*line);
    Admin::wipe(*line);
    return password;
}

std::optional<QByteArray> toServerBytes(const QString &password)
{
    // For example, "€" has a byte in Windows-1252 and is converted, while "Ω" has none and gives
    // nullopt.
    return Text::Cp1252::fromTextExactly(password);
}

Result obtain(const QString &prompt)
{
    Result result;
    result.password = takeFromEnvironment();
    // The prompt appears only when the environment gave nothing, so a script that sets the
    // variable is not stopped by a question.
    if (!result.password)
        result.password = askOnTerminal(prompt);
    if (!result.password) {
        result.error =
            QStringLiteral("No password. Give it in one of four ways: --password-file FILE (the file's first line; "
                           "- for stdin), the environment variable %1, password_file in servers.toml, or run on a "
                           "terminal to be asked for it.")
                .arg(QLatin1String(Admin::PasswordVariable));
        result.exitCode = ExitCode::Usage;
    }
    return result;
}

}  // namespace PasswordInput

}  // namespace Cli
