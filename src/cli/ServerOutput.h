// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>

namespace Cli {

struct OutputStyle
{
    bool raw = false;         // the server's bytes unchanged
    bool timestamps = false;  // each line begins with the local time
    bool json = false;        // each line a JSON object: {"time": ..., "line": ...}
    QString server{};         // with several servers: whose line it is ("NAME: ", or a "server" key)
};

// A server line as it goes to a terminal or a file: Windows-1252 decoded to
// UTF-8 with control characters made visible (so a server cannot drive the
// operator's terminal), or the bytes unchanged when raw; with its LF. With
// json, one object on one line, the text decoded and nothing else done to it
// (controls written as JSON escapes), the time ISO 8601 with milliseconds.
// A replayed line (said before this login, which a relay repeats) carries
// "replayed":true in JSON, its time being when it arrived here, not when it
// was said.
QByteArray formatServerLine(const QByteArray &line, const OutputStyle &style, const QDateTime &now,
                            bool replayed = false);

// Our own text (a status table) as it goes out for one of several servers:
// each line begun with "NAME: ".
QByteArray prefixedLines(const QString &text, const QString &server);

// Where the server's lines go: stdout (or another descriptor), or above the
// prompt of an interactive shell. A reader that has gone away (EPIPE, e.g.
// "| head"; SIGPIPE is ignored for that) is reported once through closed(),
// any other write error once through failed(); after a signal nothing more is
// written, even to a reader that has stopped reading.
class ServerOutput final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ServerOutput)

public:
    // Returns 0 or the errno of the failed write.
    using Writer = std::function<int(const QByteArray &bytes)>;

    explicit ServerOutput(OutputStyle style, int fd = 1, QObject *parent = nullptr);

    const OutputStyle &style() const { return m_style; }

    void printLine(const QByteArray &serverLine, bool replayed = false);
    void printText(const QString &text);  // our own text, UTF-8
    void printBytes(const QByteArray &bytes);
    // The shell's terminal reader prints around its prompt.
    void setWriter(Writer writer) { m_writer = std::move(writer); }

    // Whole bytes to a file descriptor, despite short writes: 0, or the
    // errno of the write that failed (EINTR once a signal has come).
    static int writeAll(int fd, const QByteArray &bytes);
    // What failed() says for the errno of a failed write.
    static QString writeErrorText(int error);

signals:
    void closed();
    void failed(const QString &error);

private:
    void write(const QByteArray &bytes);

    OutputStyle m_style;
    Writer m_writer;
    bool m_broken = false;
};

// Our own messages and warnings, "vantor-admin-cli: " first.
void printError(const QString &message);

}  // namespace Cli
