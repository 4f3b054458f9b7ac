// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/ServerOutput.h"

#include "cli/SignalWatcher.h"
#include "cli/StatusText.h"
#include "text/ControlPictures.h"
#include "text/Cp1252.h"
#include "version.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Cli {

// Turns server lines and ready-made text into bytes for a replaceable writer, by default a loop
// over a file descriptor. Only printLine() applies the style; printText() and printBytes() pass
// their content on as it is. All three meet in write(), where the first error sets m_broken: later
// output is dropped, so closed() and failed() together come at most once. printError() goes
// straight to standard error, untouched by that state.
QByteArray formatServerLine(const QByteArray &line, const OutputStyle &style, const QDateTime &now, bool replayed)
{
    // With the offset, so a log stays right across a change of clocks.
    const auto time = [&] { return now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODateWithMs).toUtf8(); };
    // JSON is looked at first, so raw and timestamps have no effect on it: the time is present
    // either way.
    if (style.json) {
        QByteArray out = "{";
        if (!style.server.isEmpty())
            out += "\"server\":" + jsonText(style.server) + ',';
        out += "\"time\":\"" + time() + "\",\"line\":" + jsonText(Text::Cp1252::toText(line));
        if (replayed)
            out += ",\"replayed\":true";
        out += "}\n";
        return out;
    }
    QByteArray out;
    if (!style.server.isEmpty())
        out = style.server.toUtf8() + ": ";
    if (style.timestamps)
        out += time() + ' ';
    // Raw spares only the line itself: a server name and a time still go before it.
    out += style.raw ? line : Text::visibleControls(Text::Cp1252::toText(line)).toUtf8();
    out += '\n';
    return out;
}

QByteArray prefixedLines(const QString &text, const QString &server)
{
    if (server.isEmpty())
        return text.toUtf8();
    QByteArray out;
    const QByteArray prefix = server.toUtf8() + ": ";
    const QStringList lines = text.split(u'\n');
    // The text ends in a line feed: the last, empty piece is no line.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i)
        out += prefix + lines[i].toUtf8() + '\n';
    return out;
}

ServerOutput::ServerOutput(OutputStyle style, int fd, QObject *parent)
    : QObject(parent)
    , m_style(style)
    , m_writer([fd](const QByteArray &bytes) { return writeAll(fd, bytes); })
{
}

void ServerOutput::printLine(const QByteArray &serverLine, bool replayed)
{
    write(formatServerLine(serverLine, m_style, QDateTime::currentDateTime(), replayed));
}

void ServerOutput::printText(const QString &text)
{
    write(text.toUtf8());
}

void ServerOutput::printBytes(const QByteArray &bytes)
{
    write(bytes);
}

int ServerOutput::writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    // A write may take less than asked: if the first takes 4 of 10 bytes, the next starts at 4
    // with 6 left.
    while (done < bytes.size()) {
        // Told to end while the reader does not read: give up the rest.
        if (SignalWatcher::caughtAny())
            return EINTR;
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        // Back to the check above: a caught signal ends the loop, another interruption only
        // repeats the write.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        done += n;
    }
    return 0;
}

QString ServerOutput::writeErrorText(int error)
{
    return QStringLiteral("Cannot write the output: %1").arg(QString::fromLocal8Bit(strerror(error)));
}

void ServerOutput::write(const QByteArray &bytes)
{
    if (m_broken)
        return;
    const int error = m_writer(bytes);
    if (error == 0)
        return;
    // Set before the signals are emitted, so a slot that prints again returns at once.
    m_broken = true;
    // A signal: what it means is up to its own handling, which comes next.
    if (error == EINTR)
        return;
    if (error == EPIPE)
        emit closed();
    else
        emit failed(writeErrorText(error));
}

void printError(const QString &message)
{
    ServerOutput::writeAll(STDERR_FILENO,
                           (QLatin1String(AppInfo::CliExecutable) + QStringLiteral(": ") + message + u'\n').toUtf8());
}

}  // namespace Cli
