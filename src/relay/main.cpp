// SPDX-License-Identifier: GPL-3.0-or-later
// vantor-admin-relay: one admin seat on a game server shared by a team, with
// the server's log, the players and the admins' actions kept in a store.
// See --help and vantor-admin-relay(1).

#include "admin/Secret.h"
#include "admin/SecretInput.h"
#include "relay/Commands.h"
#include "relay/PasswordHash.h"
#include "web/Console.h"

#include <QCoreApplication>

#include <unistd.h>

#include <csignal>
#include <cstdio>

int main(int argc, char *argv[])
{
    // It holds passwords: no core dumps, no ptrace by other processes of the user.
    Admin::keepOutOfCoreDumps();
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
    // Asked only on a terminal that is stdin: the relay is run by hand for
    // the commands that ask, and a pipe into it is a script that should say so.
    const auto askOnStdin = [](const QString &prompt) { return Admin::readHiddenLine(prompt, Admin::Terminal::Stdin); };
    Relay::CommandIo io{out, err, askOnStdin};
    io.logFd = STDERR_FILENO;
    io.webFront = Web::startWebFront;
    const int code = Relay::runCommand(QCoreApplication::arguments(), io);
    out.flush();
    err.flush();
    return code;
}
