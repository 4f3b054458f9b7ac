// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/ServerOutput.h"

#include "cli/SignalWatcher.h"
#include "text/ControlPictures.h"
#include "text/Cp1252.h"
#include "version.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

QByteArray formatServerLine(const QByteArray &line, OutputStyle style, const QDateTime &now)
{
    QByteArray out;
    if (style.timestamps) {
        // With the offset, so a log stays right across a change of clocks.
        out = now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODate).toUtf8() + ' ';
    }
    out += style.raw ? line : Text::visibleControls(Text::Cp1252::toText(line)).toUtf8();
    out += '\n';
    return out;
}

ServerOutput::ServerOutput(OutputStyle style, int fd, QObject *parent)
    : QObject(parent)
    , m_style(style)
    , m_writer([fd](const QByteArray &bytes) { return writeAll(fd, bytes); })
{
}

void ServerOutput::printLine(const QByteArray &serverLine)
{
    write(formatServerLine(serverLine, m_style, QDateTime::currentDateTime()));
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
    while (done < bytes.size()) {
        // Told to end while the reader does not read: give up the rest.
        if (SignalWatcher::caughtAny())
            return EINTR;
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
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
