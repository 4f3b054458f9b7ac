// SPDX-License-Identifier: GPL-3.0-or-later
#include "admin/ConnectionError.h"

#include <algorithm>
#include <array>

namespace Admin {

namespace {

using Kind = ConnectionError::Kind;

// One row per kind that has a fixed text; a kind without a row gets number 0 and an empty
// description from the lookups below.
struct Wording
{
    Kind kind;
    int number;  // 0: not a socket error
    // May hold %1 and %2, which stay in the text until connectTimedOut() fills them.
    const char *description;
};

// Every text the console and the client show for a failed connection. The
// numbers are the ones operators know from the server's platform (Winsock),
// each with its own description, so that a number never comes with the text
// of another.
constexpr std::array Table{
    Wording{Kind::Refused, 10061, "Connection refused."},
    Wording{Kind::HostNotFound, 11001, "Host not found."},
    Wording{Kind::HostUnreachable, 10065, "No route to host."},
    Wording{Kind::HostDown, 10064, "Host is down."},
    Wording{Kind::NetworkUnreachable, 10051, "Network is unreachable."},
    Wording{Kind::NetworkDown, 10050, "Network is down."},
    Wording{Kind::Reset, 10054, "Connection reset by peer."},
    Wording{Kind::Aborted, 10053, "Software caused connection abort."},
    Wording{Kind::TimedOut, 10060, "Connection timed out."},
    Wording{Kind::AccessDenied, 10013, "Permission denied."},
    Wording{Kind::NoBufferSpace, 10055, "No buffer space available."},
    Wording{Kind::AddressInUse, 10048, "Address already in use."},
    Wording{Kind::AddressNotAvailable, 10049, "Cannot assign requested address."},
    Wording{Kind::AddressFamilyNotSupported, 10047, "Address family not supported by protocol family."},
    Wording{Kind::ClosedInOrder, 0, "Connection Closed Gracefully."},
    Wording{Kind::LineTooLong, 0, "Max line length exceeded."},
    Wording{Kind::BlockTimedOut, 0, "Timed out waiting for the status block"},
    Wording{Kind::ConnectTimedOut, 0, "Timed out connecting to %1 port %2"},
};

// Linear search by kind. The pointer leads into the constant table, so it stays valid; it is null
// for Other, the one kind without a row.
const Wording *find(Kind kind)
{
    const auto it = std::find_if(Table.begin(), Table.end(), [kind](const Wording &w) { return w.kind == kind; });
    return it == Table.end() ? nullptr : &*it;
}

// Reset, for instance, gives "Socket Error # 10054", a line break, then "Connection reset by
// peer."
QString socketErrorText(int number, const QString &description)
{
    return QStringLiteral("Socket Error # %1\n%2").arg(number).arg(description);
}

}  // namespace

int errorNumber(ConnectionError::Kind kind)
{
    const Wording *wording = find(kind);
    // 0 therefore means either a row without a socket number or no row at all.
    return wording ? wording->number : 0;
}

QString errorDescription(ConnectionError::Kind kind)
{
    const Wording *wording = find(kind);
    return wording ? QString::fromLatin1(wording->description) : QString();
}

ConnectionError ConnectionError::of(Kind kind)
{
    const int number = errorNumber(kind);
    const QString description = errorDescription(kind);
    // The number picks the form: Refused (10061) gets the socket error heading, while LineTooLong
    // (0) shows its description alone. ConnectTimedOut would keep its bare place markers here, so
    // it is built by connectTimedOut().
    return {kind, number != 0 ? socketErrorText(number, description) : description};
}

ConnectionError ConnectionError::connectTimedOut(const QString &host, quint16 port)
{
    // Each arg() fills the lowest marker left, so host must come before port: "example.org" and
    // 23073 give "Timed out connecting to example.org port 23073".
    return {Kind::ConnectTimedOut, errorDescription(Kind::ConnectTimedOut).arg(host).arg(port)};
}

ConnectionError ConnectionError::systemError(const QString &description)
{
    // The text is kept as given, with no number or heading added.
    return {Kind::Other, description};
}

}  // namespace Admin
