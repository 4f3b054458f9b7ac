// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/PasswordVerifier.h"

#include "relay/PasswordHash.h"
#include "relay/Store.h"
#include "relay/Users.h"

#include <memory>

namespace {

Relay::LoginCheck checkLogin(const Relay::DatabaseUrl &url, const QString &name, const QByteArray &password)
{
    Relay::LoginCheck result;
    result.name = name;
    std::optional<Relay::User> user;
    {
        // A connection per check: opening one costs little beside Argon2id,
        // and nothing is left behind in a pool thread.
        const Relay::StoreConnection connection(url, Relay::uniqueConnectionName(QStringLiteral("login")));
        if (!connection.isOpen()) {
            result.outcome = Relay::LoginCheck::Outcome::StoreFailed;
            result.error = connection.error();
            return result;
        }
        QString error;
        user = Relay::findUser(connection.database(), name, &error);
        if (!error.isEmpty()) {
            result.outcome = Relay::LoginCheck::Outcome::StoreFailed;
            result.error = error;
            return result;
        }
    }
    result.known = user.has_value();
    const bool right = Relay::verifyPassword(user ? user->passwordHash : Relay::decoyHash(), password);
    if (user && right) {
        result.outcome = Relay::LoginCheck::Outcome::Accepted;
        result.role = user->role;
    }
    return result;
}

}  // namespace

Relay::PasswordVerifier::PasswordVerifier(const DatabaseUrl &url, QObject *parent)
    : QObject(parent)
    , m_url(url)
{
    qRegisterMetaType<Relay::LoginCheck>();
    m_pool.setMaxThreadCount(MaxConcurrentChecks);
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
    wipe(password);
    m_pool.start([this, ticket, name, secret] {
        const LoginCheck result = checkLogin(m_url, name, *secret);
        wipe(*secret);
        QMetaObject::invokeMethod(
            this,
            [this, ticket, result] {
                --m_pending;
                emit checked(ticket, result);
            },
            Qt::QueuedConnection);
    });
}
