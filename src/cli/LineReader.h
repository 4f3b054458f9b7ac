// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "admin/LineBuffer.h"

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>
#include <QString>

#include <memory>

namespace Cli {

// Lines from stdin for the shell, read without blocking the event loop, so
// that server lines keep coming while nothing is typed.
class LineReader : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LineReader)

public:
    // A terminal gets line editing and history; anything else is read as it is.
    static std::unique_ptr<LineReader> forStdin();

    ~LineReader() override = default;

    virtual void start() = 0;
    // While paused no line is read: input waits in the pipe (or the
    // terminal), which holds its writer back.
    virtual void setPaused(bool paused) = 0;
    // Writes bytes to stdout without tearing what is being typed: 0 or errno.
    virtual int printAbove(const QByteArray &bytes) = 0;
    // Ctrl-C: drops what is being typed and starts a fresh prompt, as bash
    // does; false where there is no prompt (a pipe).
    virtual bool clearLine() { return false; }

signals:
    void lineRead(const QString &line);
    void endOfInput();
    void lineTooLong(const QString &error);

protected:
    LineReader() = default;
};

// stdin that is no terminal (a pipe, a file): framed at LF like the server's
// lines, a CR before the LF dropped, the last line also without an LF.
class StreamLineReader final : public LineReader
{
    Q_OBJECT

public:
    explicit StreamLineReader(int fd = 0);

    void start() override;
    void setPaused(bool paused) override;
    int printAbove(const QByteArray &bytes) override;

private:
    void onReadable();
    void takeLines();
    void finish();

    int m_fd;
    std::unique_ptr<QSocketNotifier> m_notifier;
    Admin::LineBuffer m_input;
    bool m_paused = false;
    bool m_atEnd = false;  // the input has ended; lines may still wait in m_input
    bool m_finished = false;
};

}  // namespace Cli
