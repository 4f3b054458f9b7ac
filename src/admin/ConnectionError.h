// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

namespace Admin {

// Why the admin connection failed, or could not be made, next to the text
// the operator sees. Programs decide by the kind (whether the connection is
// gone, which exit code) and show the text; the texts come from one table,
// errorNumber() and errorDescription(), and nowhere else.
struct ConnectionError
{
    Q_GADGET

public:
    enum class Kind {
        // Socket errors, each shown as "Socket Error # <number>" and its
        // description, numbered as on the server's own platform.
        Refused,             // nothing listens at the address
        HostNotFound,        // the name does not resolve
        HostUnreachable,     // no route to the host (also an ICMP "host unreachable")
        HostDown,            // the host does not answer on its network
        NetworkUnreachable,  // no route to the host's network
        NetworkDown,         // our own network is down
        Reset,               // the server tore the connection down
        Aborted,             // our own system gave the connection up
        TimedOut,            // the server stopped answering (keep-alive, or data unacknowledged)
        AccessDenied,        // a firewall or the system forbade the connection
        NoBufferSpace,       // out of sockets or memory
        AddressInUse,
        AddressNotAvailable,
        AddressFamilyNotSupported,
        // The protocol's own.
        ClosedInOrder,    // the server closed the connection; every line before it was taken
        LineTooLong,      // a line over the limit was skipped; the connection stays
        BlockTimedOut,    // a status block did not arrive in time
        ConnectTimedOut,  // the caller's bound on connecting passed
        // A socket error the system described in words the table does not know.
        Other,
    };
    Q_ENUM(Kind)

    Kind kind = Kind::Other;
    QString text;

    // The error with its text from the table. Other has no text of its own:
    // use systemError().
    static ConnectionError of(Kind kind);
    // ConnectTimedOut, naming where it tried to go.
    static ConnectionError connectTimedOut(const QString &host, quint16 port);
    // An error the table cannot name, in the system's own words.
    static ConnectionError systemError(const QString &description);
};

// The socket error number of a kind ("Socket Error # 10054"), 0 for the kinds
// that are not socket errors.
int errorNumber(ConnectionError::Kind kind);
// The socket error's description, or the protocol error's whole text.
QString errorDescription(ConnectionError::Kind kind);

}  // namespace Admin
