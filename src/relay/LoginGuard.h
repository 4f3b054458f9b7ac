// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>

// Failed logins by address: after MaxFailures within FailureWindowMs from
// one address (a group, as Admin::addressGroup() makes it), that address is
// locked out for LockOutMs and its logins are refused without a check.
// Times are milliseconds on any steady clock.
namespace Relay {

class LoginGuard final
{
public:
    static constexpr int MaxFailures = 5;
    static constexpr qint64 FailureWindowMs = 15 * 60 * 1000;
    static constexpr qint64 LockOutMs = 15 * 60 * 1000;

    bool lockedOut(const QByteArray &group, qint64 now) const;
    // True when this failure starts a lock-out.
    bool failed(const QByteArray &group, qint64 now);
    // A right password from the address forgets its failures.
    void succeeded(const QByteArray &group);
    // Refused while locked out, since the lock-out began (for the log).
    int refused(const QByteArray &group) const;
    void countRefused(const QByteArray &group);

    qsizetype tracked() const { return m_addresses.size(); }

private:
    struct Record
    {
        QList<qint64> failures;  // within the window, oldest first
        qint64 lockedUntil = -1;
        int refused = 0;
    };

    // Drops what no longer counts, so that the table holds only addresses
    // with recent failures.
    void forgetOld(qint64 now);

    QHash<QByteArray, Record> m_addresses;
};

}  // namespace Relay
