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

// The relay's last line to an admin it cuts off, followed by why; a client
// that sees it knows that what it has not sent yet will not be taken.
inline const QByteArray RelayCutOffPrefix = QByteArrayLiteral("Cut off by the relay: ");

}  // namespace Admin::ProtocolLines
