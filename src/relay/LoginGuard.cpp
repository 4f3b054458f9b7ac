// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/LoginGuard.h"

namespace {

// Works for each of the three tables, since their values are all Records. Failures are appended as
// they come, so the oldest are first and trimming can stop at the first one still inside the
// window.
template <typename Table>
void forgetOldIn(Table &table, qint64 now)
{
    for (auto record = table.begin(); record != table.end();) {
        // A failure exactly FailureWindowMs old is dropped: at now = 900000 one from 0 goes, one
        // from 1 stays.
        while (!record->failures.isEmpty() && record->failures.first() <= now - Relay::LoginGuard::FailureWindowMs)
            record->failures.removeFirst();
        // An empty list alone is not enough: count() clears it when it starts a lock-out, and
        // erasing the record then would lift the lock.
        if (record->failures.isEmpty() && record->lockedUntil <= now)
            record = table.erase(record);
        else
            ++record;
    }
}

}  // namespace

// Looks up with constFind, so asking about a name adds no record. A lock-out ends at lockedUntil
// itself, even while its record is still in the table.
Relay::LoginGuard::Lock Relay::LoginGuard::lockedOut(const QByteArray &group, const QString &name, qint64 now) const
{
    if (const auto address = m_addresses.constFind(group); address != m_addresses.cend() && address->lockedUntil > now)
        return Lock::Address;
    if (const auto named = m_names.constFind(NameKey{group, name}); named != m_names.cend() && named->lockedUntil > now)
        return Lock::Name;
    if (const auto codes = m_codes.constFind(name); codes != m_codes.cend() && codes->lockedUntil > now)
        return Lock::Code;
    return Lock::None;
}

Relay::LoginGuard::Lock Relay::LoginGuard::failed(const QByteArray &group, const QString &knownName, qint64 now,
                                                  bool wrongCode)
{
    // Must come before counting: count() looks only at the list's length, not at the times in it.
    forgetOld(now);
    Lock started = Lock::None;
    // The empty check comes first because operator[] would insert a record for the empty name.
    if (!knownName.isEmpty() && count(m_names[NameKey{group, knownName}], MaxFailures, now))
        started = Lock::Name;
    if (wrongCode && !knownName.isEmpty() && count(m_codes[knownName], MaxCodeFailures, now))
        started = Lock::Code;
    // Counted last, so it decides what is reported: a failure that is both the name's 5th and the
    // address's 30th locks both but returns Address.
    if (count(m_addresses[group], MaxAddressFailures, now))
        started = Lock::Address;
    return started;
}

void Relay::LoginGuard::succeeded(const QByteArray &group, const QString &name)
{
    // The whole record goes, with any lockedUntil in it.
    m_names.remove(NameKey{group, name});
}

bool Relay::LoginGuard::count(Record &record, int limit, qint64 now)
{
    record.failures.append(now);
    if (record.failures.size() < limit)
        return false;
    // Starting afresh means that after the lock-out it again takes `limit` failures to start
    // another.
    record.failures.clear();
    record.lockedUntil = now + LockOutMs;
    return true;
}

void Relay::LoginGuard::forgetOld(qint64 now)
{
    forgetOldIn(m_addresses, now);
    forgetOldIn(m_names, now);
    forgetOldIn(m_codes, now);
}

QString Relay::lockOutDetail(LoginGuard::Lock lock, const QString &name)
{
    const qint64 windowMin = LoginGuard::FailureWindowMs / 60000;
    const qint64 lockMin = LoginGuard::LockOutMs / 60000;
    switch (lock) {
    case LoginGuard::Lock::None:
        break;
    case LoginGuard::Lock::Name:
        // The single arg(name) fills both places of %2.
        return QStringLiteral("%1 failed logins as %2 within %3 min; %2 locked out from there for %4 min")
            .arg(LoginGuard::MaxFailures)
            .arg(name)
            .arg(windowMin)
            .arg(lockMin);
    case LoginGuard::Lock::Address:
        return QStringLiteral("%1 failed logins within %2 min; the address locked out for %3 min")
            .arg(LoginGuard::MaxAddressFailures)
            .arg(windowMin)
            .arg(lockMin);
    case LoginGuard::Lock::Code:
        return QStringLiteral("%1 wrong TOTP codes for %2 within %3 min, from any address; %2 locked out everywhere "
                              "for %4 min")
            .arg(LoginGuard::MaxCodeFailures)
            .arg(name)
            .arg(windowMin)
            .arg(lockMin);
    }
    return {};
}
