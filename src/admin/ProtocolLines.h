// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>

// The lines of the admin protocol that either side acts on, byte for byte.
// The console and the demo server both speak from this one list.
namespace Admin::ProtocolLines {

inline const QByteArray Refresh = QByteArrayLiteral("REFRESH");
inline const QByteArray Shutdown = QByteArrayLiteral("SHUTDOWN");
inline const QByteArray Rejection = QByteArrayLiteral("Invalid server password. Cannot login.");
inline const QByteArray Farewell = QByteArrayLiteral("Admin disconnected");

// Each followed by a player's name as the status block gave it.
inline const QByteArray KickPrefix = QByteArrayLiteral("/kick ");
inline const QByteArray BanPrefix = QByteArrayLiteral("/ban ");
inline const QByteArray AdminPrefix = QByteArrayLiteral("/adm ");

// What the relay says to its admins that the client acts on: the relay
// speaks from these and the client recognises them, so the texts cannot
// drift apart.

// A login turned away for a reason other than a wrong password; the
// connection closes after the line.
inline const QByteArray RelayLockedOut = QByteArrayLiteral("Too many failed logins. Try again later.");
inline const QByteArray RelayCrowded = QByteArrayLiteral("Too many pending logins. Try again later.");
inline const QByteArray RelayCannotCheck =
    QByteArrayLiteral("The relay cannot check logins right now. Try again later.");
inline const QByteArray RelayStopping = QByteArrayLiteral("The relay is stopping.");

// "Not allowed for <role>: <command>": the role may not send the command.
inline const QByteArray RelayNotAllowedPrefix = QByteArrayLiteral("Not allowed for ");
// "Not sent, the game server is unreachable: <command>".
inline const QByteArray RelayNotSentPrefix = QByteArrayLiteral("Not sent, the game server is unreachable: ");
inline const QByteArray RelayUnreachable =
    QByteArrayLiteral("The relay cannot reach the game server; commands are not sent until it is back.");
inline const QByteArray RelayBack = QByteArrayLiteral("The relay has reached the game server again.");
// A REFRESH the relay can answer with no block at all.
inline const QByteArray RelayNoStatus =
    QByteArrayLiteral("No status: the game server is unreachable and the relay holds no status yet.");

// "Held status from <ISO 8601 time>: <why>", the line before a status block
// that the relay answers from the last one it holds, not from the server:
// the time is when that block arrived, in UTC with milliseconds
// ("2026-01-02T03:04:05.678Z"; no ": " inside it).
inline const QByteArray RelayHeldStatusPrefix = QByteArrayLiteral("Held status from ");
inline const QByteArray RelayHeldUnreachable = QByteArrayLiteral("the game server is unreachable.");
inline const QByteArray RelayHeldLate = QByteArrayLiteral("the game server did not answer in time.");

// Around what the game server said before the admin logged in, which the
// relay replays at each login: the lines between them are not new. The
// first also tells the admin that the login was right.
inline const QByteArray RelayReplayStart =
    QByteArrayLiteral("Logged in to the relay. What the game server said before you logged in:");
inline const QByteArray RelayReplayEnd =
    QByteArrayLiteral("End of what the game server said before; new lines follow.");

// The relay's last line to an admin it cuts off, followed by why; a client
// that sees it knows that what it has not sent yet will not be taken.
inline const QByteArray RelayCutOffPrefix = QByteArrayLiteral("Cut off by the relay: ");

}  // namespace Admin::ProtocolLines
