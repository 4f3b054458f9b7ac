// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

// Failed logins, counted per name and address and per address. A user's own
// typos lock only that user's name, and only from that address: after
// MaxFailures for one known name from one address (a group, as
// Admin::addressGroup() makes it) within FailureWindowMs, that name's logins
// from there are refused without a check for LockOutMs. Admins behind one
// address (an SSH tunnel makes them all 127.0.0.1) do not lock each other
// out. Guessing across names is caught by the address's own count, which
// every failure from it adds to, a name the relay does not know only to it:
// after MaxAddressFailures within the window the whole address is locked
// out. A right login forgets its own name's failures from its address, not
// the address's count, so that one known password does not open the way to
// guessing the others. A wrong TOTP code comes after a right password, from
// someone who has it: those are counted per name from every address too, so
// that guessing codes from many addresses is stopped after MaxCodeFailures,
// for that name from everywhere (a right login does not forget them). Times
// are milliseconds on any clock that does not jump.
namespace Relay {

class LoginGuard final
{
public:
    static constexpr int MaxFailures = 5;
    static constexpr int MaxAddressFailures = 30;
    static constexpr int MaxCodeFailures = 10;
    static constexpr qint64 FailureWindowMs = 15 * 60 * 1000;
    static constexpr qint64 LockOutMs = 15 * 60 * 1000;

    enum class Lock {
        None,
        Name,     // this name from this address
        Address,  // every login from this address
        Code,     // this name from every address: too many wrong codes
    };

    // Whether a login of `name` from `group` is refused without a check.
    Lock lockedOut(const QByteArray &group, const QString &name, qint64 now) const;
    // A failed login; `knownName` empty when the name is no user's,
    // `wrongCode` when the password was right and the code was not. Returns
    // the lock-out this failure starts, None when it starts none.
    Lock failed(const QByteArray &group, const QString &knownName, qint64 now, bool wrongCode = false);
    // A right password forgets that name's failures from that address.
    void succeeded(const QByteArray &group, const QString &name);

    qsizetype tracked() const { return m_addresses.size() + m_names.size() + m_codes.size(); }

private:
    struct Record
    {
        QList<qint64> failures;  // within the window, oldest first
        qint64 lockedUntil = -1;
    };
    using NameKey = std::pair<QByteArray, QString>;

    // True when the failure starts a lock-out of the record.
    static bool count(Record &record, int limit, qint64 now);
    // Drops what no longer counts, so that the tables hold only recent failures.
    void forgetOld(qint64 now);

    QHash<QByteArray, Record> m_addresses;
    QHash<NameKey, Record> m_names;
    QHash<QString, Record> m_codes;  // wrong codes per name, from any address
};

// What a lock-out that `name`'s failure started is, for the log and the
// audit of every front; empty for Lock::None.
QString lockOutDetail(LoginGuard::Lock lock, const QString &name);

}  // namespace Relay
