// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/Rows.h"

// Gives each audit event its fixed word, through a switch without a default so that a compiler can
// warn of an enumerator left out.
QString Relay::auditEventName(AuditEvent event)
{
    switch (event) {
    case AuditEvent::Login:
        return QStringLiteral("login");
    case AuditEvent::Logout:
        return QStringLiteral("logout");
    // The word need not follow the enumerator's name; changing one would split new rows from those
    // already stored.
    case AuditEvent::LoginFailed:
        return QStringLiteral("failure");
    case AuditEvent::LockedOut:
        return QStringLiteral("lockout");
    case AuditEvent::Denied:
        return QStringLiteral("denied");
    case AuditEvent::UserAdded:
        return QStringLiteral("user-added");
    case AuditEvent::PasswordChanged:
        return QStringLiteral("password-changed");
    case AuditEvent::UserRemoved:
        return QStringLiteral("user-removed");
    case AuditEvent::TotpChanged:
        return QStringLiteral("totp-changed");
    case AuditEvent::ScheduleRan:
        return QStringLiteral("schedule-ran");
    case AuditEvent::ScheduleFailed:
        return QStringLiteral("schedule-failed");
    case AuditEvent::AlertFired:
        return QStringLiteral("alert");
    case AuditEvent::StoreTrouble:
        return QStringLiteral("store");
    case AuditEvent::BanKick:
        return QStringLiteral("ban-kick");
    }
    // Reached by a value outside the enumerators, such as a cast integer; the caller gets a null
    // string.
    return {};
}
