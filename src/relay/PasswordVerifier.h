// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "relay/DatabaseUrl.h"

#include <QObject>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>

#include <chrono>

#include <memory>
#include <optional>

namespace Relay {

struct LoginCheck
{
    enum class Outcome {
        Accepted,
        Rejected,
        StoreFailed,
        // The password is right and a TOTP code is needed; only when the
        // code has a field of its own (LoginCode::separate) and none came.
        CodeNeeded,
        // The password is right, the user's role requires TOTP and the user
        // has none yet: no way in before `user totp NAME`.
        EnrolmentNeeded,
    };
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
    // Rejected with the password right: the code was wrong, missing or used before.
    bool wrongCode = false;
    bool byRecoveryCode = false;  // accepted with a recovery code, now used up
};

// Where a login's second factor is.
struct LoginCode
{
    // false, the line protocol: the six digits of the code end the password
    // of a user who has TOTP ("NAME:PASSWORD123456"), as VPN and RADIUS
    // systems take them, so that any client that sends what is typed can
    // log in. true, the web page: the code (or a recovery code) in a field
    // of its own, none before the page has asked for it.
    bool separate = false;
    std::optional<QByteArray> code;
};

// What the second factor needs beyond the store: the key file that opens
// the users' sealed secrets, and the roles that require one.
struct SecondFactor
{
    QString keyFile;
    QStringList requiredBy;
};

// What a user told EnrolmentNeeded is told, on either front.
QByteArray enrolmentNeededLine(const QString &name);
// Why a Rejected login was refused, for the log and the audit of every front.
QString whyRejected(const LoginCheck &result);

// The roles of the configuration that require a second factor, and its key.
struct Config;
SecondFactor secondFactor(const Config &config);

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
//
// A user with a TOTP secret (or of a role that requires one) needs the code
// too, checked here, on the pool, after the password: a wrong or missing
// code is a rejection like a wrong password, and nothing about the code is
// said before the password is right. A code is taken in the store, once (no
// second login with it, on any relay of the store), so while the store
// cannot be read such users cannot log in (StoreFailed): a code taken from
// memory could be replayed.
class PasswordVerifier final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PasswordVerifier)

public:
    static constexpr int MaxConcurrentChecks = 2;
    // How often the users are read again while nobody logs in.
    static constexpr std::chrono::seconds RefreshInterval{60};

    explicit PasswordVerifier(const DatabaseUrl &url, SecondFactor secondFactor = {}, QObject *parent = nullptr);
    // Waits for the checks that are running; their results are not delivered.
    ~PasswordVerifier() override;

    // The password is wiped once copied (move it in so that nothing else
    // holds it), the copy once checked. checked(ticket, ...) follows, on this
    // object's thread, never from within check().
    // The code, if any, is wiped alike.
    void check(quint64 ticket, const QString &name, QByteArray password, LoginCode code = {});

    int pending() const { return m_pending; }
    // A ticket no other user of this verifier holds: the line protocol and
    // the web page check through one verifier and each take only their own.
    quint64 newTicket() { return ++m_lastTicket; }

signals:
    void checked(quint64 ticket, const Relay::LoginCheck &result);

private:
    DatabaseUrl m_url;
    SecondFactor m_secondFactor;
    std::shared_ptr<KnownUsers> m_known;
    QThreadPool m_pool;
    QTimer m_refresh;
    int m_pending = 0;
    quint64 m_lastTicket = 0;
};

}  // namespace Relay

Q_DECLARE_METATYPE(Relay::LoginCheck)
