// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "relay/DatabaseUrl.h"

#include <QObject>
#include <QThreadPool>
#include <QTimer>

#include <chrono>

#include <memory>

namespace Relay {

struct LoginCheck
{
    enum class Outcome { Accepted, Rejected, StoreFailed };
    Outcome outcome = Outcome::Rejected;
    QString name;   // as typed
    QString role;   // when accepted
    QString error;  // why the store failed (also when fromMemory); never holds the password
    // The store could not be read, and the login was judged (Accepted or
    // Rejected) against the users the relay had read from it last.
    bool fromMemory = false;
    bool known = false;  // the name is a user's (the password may still be wrong)
    // When accepted: the user's users.changed as read, and when it was read
    // (TeamLink::steadyMs()), so that a change seen since ends the session.
    qint64 changed = 0;
    qint64 readAt = 0;
};

class KnownUsers;

// Checks NAME:PASSWORD logins off the event loop. Each check reads the users
// from the store (so `user add` and `user remove` take effect at the next
// login) and runs Argon2id on a small pool of its own, so that at most
// MaxConcurrentChecks run at once whatever the number of admins knocking;
// the rest wait in line. A name that does not exist costs as much as one
// that does, so timing tells nobody which names exist.
//
// What was read last (names, roles, hashes; read at the start, at every
// check and every RefreshInterval) is kept, so that while the store cannot be read (a database
// server down, an SQLite file deleted) the team still gets in: such checks
// are judged against it and say so (fromMemory); meanwhile one check every
// few seconds tries the store again, so that a store that answers nothing
// does not make every login wait for its time-out. The store is never
// created here: a missing one is a failure, never an empty list of users.
class PasswordVerifier final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PasswordVerifier)

public:
    static constexpr int MaxConcurrentChecks = 2;
    // How often the users are read again while nobody logs in.
    static constexpr std::chrono::seconds RefreshInterval{60};

    explicit PasswordVerifier(const DatabaseUrl &url, QObject *parent = nullptr);
    // Waits for the checks that are running; their results are not delivered.
    ~PasswordVerifier() override;

    // The password is wiped once copied (move it in so that nothing else
    // holds it), the copy once checked. checked(ticket, ...) follows, on this
    // object's thread, never from within check().
    void check(quint64 ticket, const QString &name, QByteArray password);

    int pending() const { return m_pending; }
    // A ticket no other user of this verifier holds: the line protocol and
    // the web page check through one verifier and each take only their own.
    quint64 newTicket() { return ++m_lastTicket; }

signals:
    void checked(quint64 ticket, const Relay::LoginCheck &result);

private:
    DatabaseUrl m_url;
    std::shared_ptr<KnownUsers> m_known;
    QThreadPool m_pool;
    QTimer m_refresh;
    int m_pending = 0;
    quint64 m_lastTicket = 0;
};

}  // namespace Relay

Q_DECLARE_METATYPE(Relay::LoginCheck)
