// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/LoginGuard.h"

bool Relay::LoginGuard::lockedOut(const QByteArray &group, qint64 now) const
{
    const auto found = m_addresses.constFind(group);
    return found != m_addresses.cend() && found->lockedUntil > now;
}

bool Relay::LoginGuard::failed(const QByteArray &group, qint64 now)
{
    forgetOld(now);
    Record &record = m_addresses[group];
    record.failures.append(now);
    if (record.failures.size() < MaxFailures)
        return false;
    record.failures.clear();
    record.lockedUntil = now + LockOutMs;
    record.refused = 0;
    return true;
}

void Relay::LoginGuard::succeeded(const QByteArray &group)
{
    m_addresses.remove(group);
}

int Relay::LoginGuard::refused(const QByteArray &group) const
{
    return m_addresses.value(group).refused;
}

void Relay::LoginGuard::countRefused(const QByteArray &group)
{
    if (const auto found = m_addresses.find(group); found != m_addresses.end())
        ++found->refused;
}

void Relay::LoginGuard::forgetOld(qint64 now)
{
    for (auto record = m_addresses.begin(); record != m_addresses.end();) {
        while (!record->failures.isEmpty() && record->failures.first() <= now - FailureWindowMs)
            record->failures.removeFirst();
        if (record->failures.isEmpty() && record->lockedUntil <= now)
            record = m_addresses.erase(record);
        else
            ++record;
    }
}
