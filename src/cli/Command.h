// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cli/Session.h"

#include <QObject>
#include <QTimer>

#include <chrono>

namespace Cli {

class ServerOutput;

// One run of a command over a session, from connecting to the exit code.
// The base does what every command shares: the server's lines to the output,
// the rejection, failures and time-outs to stderr with their exit codes, and
// leaving with the farewell. A command says what to send once logged in and
// when it is done.
class Command : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Command)

public:
    ~Command() override = default;

    void run();
    // SIGINT or SIGTERM: leave now, with the farewell; one that comes while
    // the farewell is still going out ends at once.
    void interrupt(int signalNumber);

signals:
    // Once the connection is closed and what was sent has gone out.
    void finished(int exitCode);

protected:
    Command(Session &session, ServerOutput &output, std::chrono::milliseconds wait);

    virtual void start() = 0;  // logged in: send what the command sends
    // A line of the server's (or the relay's), to print; replaying() tells
    // whether it was said before this login.
    virtual void onLine(const QByteArray &line);
    // The relay's answer to a line sent ("Not allowed for ...", "Not
    // sent, ...", "No status: ..."), with the exit code it means: printed
    // as a line, and the command ends with that code instead of 0.
    virtual void onRelayAnswer(int exitCode, const QByteArray &line);
    // "Held status from <time>: <why>": the next block is the relay's last,
    // not the server's now. Printed as a line.
    virtual void onHeldStatus(const QByteArray &line);
    virtual void onBlock(const TRefreshBlock &block);
    virtual void onServerClosed(const QString &error);
    // A signal the command handles itself, without ending (the shell's
    // Ctrl-C on a terminal); true when taken.
    virtual bool takeSignal(int signalNumber);

    bool replaying() const { return m_replaying; }
    // Everything is sent: from here a signal ends the command as done.
    void markSent() { m_sent = true; }
    // Once every line sent has left this process, prints what the server
    // still says for --wait, then finishes.
    void finishAfterWait();
    void finish(int exitCode);
    void fail(int exitCode, const QString &error);

    Session &m_session;
    ServerOutput &m_output;

private:
    void takeLine(const QByteArray &line);
    void endEarly(int exitCode, const QString &error);

    QTimer m_waitTimer;
    QByteArray m_lastLine;  // the server's latest line, for why it closed
    bool m_sent = false;
    bool m_waitAfterWrite = false;  // finishAfterWait() called, lines still queued here
    bool m_finished = false;
    int m_exitCode = 0;
    int m_relayVerdict = 0;          // the worst of the relay's answers, else 0
    bool m_loggedInToRelay = false;  // the relay said the login was right
    bool m_replaying = false;        // between the relay's replay markers
    QByteArray m_cutOff;             // the relay's line before it cut us off
};

}  // namespace Cli
