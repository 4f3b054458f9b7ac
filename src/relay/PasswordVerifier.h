// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "relay/DatabaseUrl.h"

#include <QObject>
#include <QThreadPool>

namespace Relay {

struct LoginCheck
{
    enum class Outcome { Accepted, Rejected, StoreFailed };
    Outcome outcome = Outcome::Rejected;
    QString name;        // as typed
    QString role;        // when accepted
    QString error;       // when the store failed; never holds the password
    bool known = false;  // the name is a user's (the password may still be wrong)
};

// Checks NAME:PASSWORD logins off the event loop. Each check looks the user
// up in the store (so `user add` and `user remove` take effect at the next
// login) and runs Argon2id on a small pool of its own, so that at most
// MaxConcurrentChecks run at once whatever the number of admins knocking;
// the rest wait in line. A name that does not exist costs as much as one
// that does, so timing tells nobody which names exist.
class PasswordVerifier final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PasswordVerifier)

public:
    static constexpr int MaxConcurrentChecks = 2;

    explicit PasswordVerifier(const DatabaseUrl &url, QObject *parent = nullptr);
    // Waits for the checks that are running; their results are not delivered.
    ~PasswordVerifier() override;

    // The password is wiped once copied (move it in so that nothing else
    // holds it), the copy once checked. checked(ticket, ...) follows, on this
    // object's thread, never from within check().
    void check(quint64 ticket, const QString &name, QByteArray password);

    int pending() const { return m_pending; }

signals:
    void checked(quint64 ticket, const Relay::LoginCheck &result);

private:
    DatabaseUrl m_url;
    QThreadPool m_pool;
    int m_pending = 0;
};

}  // namespace Relay

Q_DECLARE_METATYPE(Relay::LoginCheck)
