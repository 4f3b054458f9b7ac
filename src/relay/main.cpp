// SPDX-License-Identifier: GPL-3.0-or-later
// vantor-admin-relay: one admin seat on a game server shared by a team, with
// the server's log, the players and the admins' actions kept in a store.
// See --help and vantor-admin-relay(1).

#include "relay/Commands.h"
#include "relay/PasswordHash.h"
#include "relay/TerminalPassword.h"

#include <QCoreApplication>

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

int main(int argc, char *argv[])
{
    // It holds passwords: no core dumps, no ptrace by other processes of the user.
    prctl(PR_SET_DUMPABLE, 0);
    // A query whose reader has gone (log | head) ends quietly with 0: the
    // write fails with EPIPE and the listing stops. The running relay is not
    // killed by a log reader that went away either.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vantor-admin-relay"));
    if (!Relay::initialiseSodium()) {
        std::fputs("vantor-admin-relay: libsodium cannot start\n", stderr);
        return Relay::ExitCode::Failed;
    }
    QTextStream out(stdout);
    QTextStream err(stderr);
    Relay::CommandIo io{out, err, Relay::askOnTerminal};
    io.logFd = STDERR_FILENO;
    const int code = Relay::runCommand(QCoreApplication::arguments(), io);
    out.flush();
    err.flush();
    return code;
}
