// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/PasswordVerifier.h"

#include "admin/Secret.h"
#include "relay/PasswordHash.h"
#include "relay/Store.h"
#include "relay/TeamLink.h"
#include "relay/Users.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QLoggingCategory>
#include <QMutex>

#include <memory>
#include <optional>

Q_LOGGING_CATEGORY(lcLogins, "vantor.relay.logins")

namespace {

// While the store cannot be read, one check in this long tries it again; the
// others are judged from memory at once instead of each waiting for the
// store's time-out (a database host that is down answers nothing for seconds).
constexpr qint64 StoreRetryMs = 5000;

}  // namespace

namespace Relay {

// The users as the store had them when it was last read, shared by the
// pool's threads.
class KnownUsers
{
public:
    struct Entry
    {
        QString role;
        QByteArray passwordHash;
        qint64 changed = 0;
    };

    // Whether this check reads the store, or goes by memory at once.
    bool shouldTryStore()
    {
        const QMutexLocker lock(&m_mutex);
        if (!m_failing || !m_sinceTried.isValid() || m_sinceTried.hasExpired(StoreRetryMs)) {
            m_sinceTried.start();
            return true;
        }
        return false;
    }

    void replace(const QList<User> &users)
    {
        QHash<QString, Entry> fresh;
        for (const User &user : users)
            fresh.insert(user.name, {user.role, user.passwordHash, user.changed});
        const QMutexLocker lock(&m_mutex);
        m_users = std::move(fresh);
        m_readAt = QDateTime::currentDateTimeUtc();
        m_readAtSteady = Relay::TeamLink::steadyMs();
        if (m_failing) {
            m_failing = false;
            qCWarning(lcLogins).noquote() << QStringLiteral("the store can be read again; logins are checked "
                                                            "against it");
        }
    }

    // nullopt when the store has never been read; else whether the name
    // was known, and as what.
    std::optional<std::optional<Entry>> recall(const QString &name, const QString &why, qint64 *readAt)
    {
        const QMutexLocker lock(&m_mutex);
        if (!m_readAt.isValid())
            return std::nullopt;
        if (!m_failing) {
            m_failing = true;
            qCWarning(lcLogins).noquote()
                << QStringLiteral("the store cannot be read (%1); logins are checked against the %2 users it had "
                                  "at %3, until it can be read again")
                       .arg(why)
                       .arg(m_users.size())
                       .arg(m_readAt.toString(Qt::ISODate));
        }
        *readAt = m_readAtSteady;
        const auto found = m_users.constFind(name);
        return found == m_users.cend() ? std::optional<Entry>() : std::optional<Entry>(*found);
    }

private:
    QMutex m_mutex;
    QElapsedTimer m_sinceTried;  // the last attempt to read the store
    QHash<QString, Entry> m_users;
    QDateTime m_readAt;  // invalid until the first read
    qint64 m_readAtSteady = 0;
    bool m_failing = false;
};

}  // namespace Relay

namespace {

// The users as the store has them now; the store's error otherwise.
std::optional<QList<Relay::User>> readUsers(const Relay::DatabaseUrl &url, QString *error)
{
    // A connection per read: opening one costs little beside Argon2id, and
    // nothing is left behind in a pool thread. Never one that creates the
    // store: an empty one would make every right password wrong.
    const Relay::StoreConnection connection(url, Relay::uniqueConnectionName(QStringLiteral("login")),
                                            Relay::StoreConnection::Opening::MustExist);
    if (!connection.isOpen()) {
        *error = connection.error();
        return std::nullopt;
    }
    QList<Relay::User> users = Relay::listUsers(connection.database(), error);
    if (!error->isEmpty())
        return std::nullopt;
    return users;
}

Relay::LoginCheck checkLogin(const Relay::DatabaseUrl &url, Relay::KnownUsers &known, const QString &name,
                             const QByteArray &password)
{
    Relay::LoginCheck result;
    result.name = name;
    std::optional<Relay::KnownUsers::Entry> user;
    QString error = QStringLiteral("the store was unreadable a moment ago");
    std::optional<QList<Relay::User>> users;
    if (known.shouldTryStore()) {
        error.clear();
        users = readUsers(url, &error);
    }
    if (users) {
        result.readAt = Relay::TeamLink::steadyMs();
        known.replace(*users);
        for (const Relay::User &each : *users) {
            if (each.name == name)
                user = Relay::KnownUsers::Entry{each.role, each.passwordHash, each.changed};
        }
    } else {
        const QString why = error.simplified();
        const auto recalled = known.recall(name, why, &result.readAt);
        if (!recalled) {
            result.outcome = Relay::LoginCheck::Outcome::StoreFailed;
            result.error = why;
            return result;
        }
        user = *recalled;
        result.fromMemory = true;
        result.error = why;
    }
    result.known = user.has_value();
    const bool right = Relay::verifyPassword(user ? user->passwordHash : Relay::decoyHash(), password);
    if (user && right) {
        result.outcome = Relay::LoginCheck::Outcome::Accepted;
        result.role = user->role;
        result.changed = user->changed;
    }
    return result;
}

}  // namespace

Relay::PasswordVerifier::PasswordVerifier(const DatabaseUrl &url, QObject *parent)
    : QObject(parent)
    , m_url(url)
    , m_known(std::make_shared<KnownUsers>())
{
    qRegisterMetaType<Relay::LoginCheck>();
    m_pool.setMaxThreadCount(MaxConcurrentChecks);
    // Read now, so that the users are known should the store go away before
    // anyone has logged in, and now and then, so that a user removed when
    // nobody logs in is not let in from memory during a later outage.
    const auto refresh = [this] {
        m_pool.start([url = m_url, known = m_known] {
            QString error;
            if (!known->shouldTryStore())
                return;
            if (const std::optional<QList<User>> users = readUsers(url, &error))
                known->replace(*users);
        });
    };
    refresh();
    m_refresh.setInterval(RefreshInterval);
    connect(&m_refresh, &QTimer::timeout, this, refresh);
    m_refresh.start();
}

Relay::PasswordVerifier::~PasswordVerifier()
{
    m_pool.clear();
    m_pool.waitForDone();
}

void Relay::PasswordVerifier::check(quint64 ticket, const QString &name, QByteArray password)
{
    ++m_pending;
    // A copy of our own for the pool thread, shared with nobody, so that it
    // can be wiped there; the argument is wiped here when it was moved in.
    auto secret = std::make_shared<QByteArray>(password.constData(), password.size());
    Admin::wipe(password);
    m_pool.start([this, ticket, name, secret] {
        const LoginCheck result = checkLogin(m_url, *m_known, name, *secret);
        Admin::wipe(*secret);
        QMetaObject::invokeMethod(
            this,
            [this, ticket, result] {
                --m_pending;
                emit checked(ticket, result);
            },
            Qt::QueuedConnection);
    });
}
