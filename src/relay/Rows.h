// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <variant>

// What the relay keeps, one struct per kind of row. Times are milliseconds
// since 1970 UTC (QDateTime::currentMSecsSinceEpoch()). Lines and names are
// kept as bytes; in the text fields a NUL character is stored as U+2400 (␀).
namespace Relay {

struct ServerLine
{
    qint64 at = 0;
    QByteArray line;  // as the server sent it, without the line end
};

struct AdminLine
{
    qint64 at = 0;
    QString admin;    // the user's name, or "schedule:NAME" for the relay's own
    QByteArray line;  // as sent upstream (never a login line)
};

enum class AuditEvent {
    Login,
    Logout,
    LoginFailed,
    LockedOut,
    Denied,
    UserAdded,
    PasswordChanged,
    UserRemoved,
    TotpChanged,     // a user's second factor enrolled (detail "enrolled") or removed
    ScheduleRan,     // admin "schedule:NAME", detail which due time or who ran it
    ScheduleFailed,  // could not run or was missed; detail the reason
    AlertFired,      // admin "alert:NAME", detail what fired it and how its command and post ended
    StoreTrouble,    // the store's file was deleted or replaced under the relay; detail what was done
    BanKick,         // admin "ban:ADMIN" (who made the ban), detail the player and the ban
};

struct AuditEntry
{
    qint64 at = 0;
    AuditEvent event = AuditEvent::Login;
    QString admin;    // empty when nobody is known (a failure with an unknown name)
    QString address;  // the peer's address; empty for the user commands
    QString detail;   // the denied line, the reason, who changed a user; never a password
};

struct PlayerSighting
{
    qint64 at = 0;
    QByteArray name;       // the status block's bytes
    QString address;       // dotted decimal
    bool arrived = false;  // absent from the block before: counts as one more time seen
};

using StoreRow = std::variant<ServerLine, AdminLine, AuditEntry, PlayerSighting>;

// As stored in audit_events.event and printed by `audit`.
QString auditEventName(AuditEvent event);

}  // namespace Relay
