// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/PasswordVerifier.h"

#include "admin/Secret.h"
#include "relay/Config.h"
#include "relay/PasswordHash.h"
#include "relay/Store.h"
#include "relay/TeamLink.h"
#include "relay/Totp.h"
#include "relay/TotpSecrets.h"
#include "relay/Users.h"
#include "text/Cp1252.h"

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
        QString totpSecret;
        qint64 totpLastStep = 0;

        static Entry of(const User &user)
        {
            return {user.role, user.passwordHash, user.changed, user.totpSecret, user.totpLastStep};
        }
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
            fresh.insert(user.name, Entry::of(user));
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

// Whether the code is the user's now (or one of their recovery codes, where
// the code has a field of its own), taken in the store so that it is good
// once; StoreFailed when that cannot be known or recorded.
Relay::LoginCheck::Outcome takeCode(const Relay::DatabaseUrl &url, const Relay::SecondFactor &factor,
                                    const QString &name, const Relay::KnownUsers::Entry &user, const QByteArray &typed,
                                    bool fromMemory, Relay::LoginCheck *result)
{
    using Outcome = Relay::LoginCheck::Outcome;
    const bool isTotp = Relay::Totp::isCode(typed);
    std::optional<qint64> step;
    QString recoveryHash;
    if (isTotp) {
        Relay::TotpSecrets::KeyRead key = Relay::TotpSecrets::readKey(factor.keyFile);
        if (!key.key) {
            result->error = key.error;
            return Outcome::StoreFailed;
        }
        std::optional<QByteArray> secret = Relay::TotpSecrets::open(*key.key, name, user.totpSecret);
        Admin::wipe(*key.key);
        if (!secret) {
            result->error = QStringLiteral("the TOTP secret of %1 does not open with the key in %2 (another "
                                           "relay's key file?)")
                                .arg(name, factor.keyFile);
            return Outcome::StoreFailed;
        }
        step = Relay::Totp::matchingStep(*secret, typed, QDateTime::currentSecsSinceEpoch(), user.totpLastStep);
        Admin::wipe(*secret);
        if (!step)
            return Outcome::Rejected;
    } else {
        recoveryHash = Relay::TotpSecrets::recoveryCodeHash(name, QString::fromLatin1(typed));
    }
    if (fromMemory) {
        result->error = QStringLiteral("a code cannot be taken while the store cannot be read (%1)").arg(result->error);
        return Outcome::StoreFailed;
    }
    const Relay::StoreConnection connection(url, Relay::uniqueConnectionName(QStringLiteral("login-code")),
                                            Relay::StoreConnection::Opening::MustExist);
    if (!connection.isOpen()) {
        result->error = connection.error();
        return Outcome::StoreFailed;
    }
    QString error;
    const bool taken = isTotp ? Relay::takeTotpStep(connection.database(), name, *step, &error)
                              : Relay::takeRecoveryCode(connection.database(), name, recoveryHash, &error);
    if (!error.isEmpty()) {
        result->error = error;
        return Outcome::StoreFailed;
    }
    result->byRecoveryCode = taken && !isTotp;
    return taken ? Outcome::Accepted : Outcome::Rejected;
}

Relay::LoginCheck checkLogin(const Relay::DatabaseUrl &url, const Relay::SecondFactor &factor, Relay::KnownUsers &known,
                             const QString &name, const QByteArray &password, const Relay::LoginCode &code)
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
                user = Relay::KnownUsers::Entry::of(each);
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
    const bool hasTotp = user && !user->totpSecret.isEmpty();
    // On the line protocol the code ends the password: only a user who has
    // TOTP sends one, so only theirs is split.
    QByteArrayView typedPassword = password;
    std::optional<QByteArray> typedCode = code.code;
    // Whatever the way out, the copies made here are wiped.
    const std::unique_ptr<std::optional<QByteArray>, void (*)(std::optional<QByteArray> *)> wipeCode(
        &typedCode, [](std::optional<QByteArray> *copy) {
            if (*copy)
                Admin::wipe(**copy);
        });
    // Apps show "123 456"; a recovery code is read off paper in groups.
    if (typedCode) {
        typedCode->replace(' ', QByteArray());
        typedCode->replace('\t', QByteArray());
    }
    if (!code.separate && hasTotp) {
        const QByteArrayView tail = password.size() >= Relay::Totp::Digits
            ? QByteArrayView(password).last(Relay::Totp::Digits)
            : QByteArrayView();
        if (Relay::Totp::isCode(tail)) {
            typedPassword = QByteArrayView(password).chopped(Relay::Totp::Digits);
            typedCode = tail.toByteArray();
        }
    }
    QByteArray passwordPart(typedPassword.data(), typedPassword.size());
    const bool right = Relay::verifyPassword(user ? user->passwordHash : Relay::decoyHash(), passwordPart);
    Admin::wipe(passwordPart);
    if (!user || !right)
        return result;
    result.role = user->role;
    result.changed = user->changed;
    if (!hasTotp && !factor.requiredBy.contains(user->role)) {
        result.outcome = Relay::LoginCheck::Outcome::Accepted;
        return result;
    }
    if (!hasTotp) {
        result.outcome = Relay::LoginCheck::Outcome::EnrolmentNeeded;
        return result;
    }
    if (code.separate && !typedCode) {
        result.outcome = Relay::LoginCheck::Outcome::CodeNeeded;
        return result;
    }
    result.wrongCode = true;  // until the code is taken
    if (!typedCode || typedCode->isEmpty())
        return result;
    result.outcome = takeCode(url, factor, name, *user, *typedCode, result.fromMemory, &result);
    if (result.outcome == Relay::LoginCheck::Outcome::Accepted)
        result.wrongCode = false;
    return result;
}

}  // namespace

QByteArray Relay::enrolmentNeededLine(const QString &name)
{
    return Text::Cp1252::fromText(QStringLiteral("Your role requires a TOTP code, and you have none yet: ask an "
                                                 "operator to run \"vantor-admin-relay user totp %1\".")
                                      .arg(name));
}

QString Relay::whyRejected(const LoginCheck &result)
{
    if (result.wrongCode)
        return QStringLiteral("wrong, missing or used TOTP code");
    return result.known ? QStringLiteral("wrong password") : QStringLiteral("unknown name");
}

Relay::SecondFactor Relay::secondFactor(const Config &config)
{
    SecondFactor factor;
    factor.keyFile = config.store.totpKeyFile;
    for (const Role &role : config.roles) {
        if (role.requireTotp)
            factor.requiredBy.append(role.name);
    }
    return factor;
}

Relay::PasswordVerifier::PasswordVerifier(const DatabaseUrl &url, SecondFactor secondFactor, QObject *parent)
    : QObject(parent)
    , m_url(url)
    , m_secondFactor(std::move(secondFactor))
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

void Relay::PasswordVerifier::check(quint64 ticket, const QString &name, QByteArray password, LoginCode code)
{
    ++m_pending;
    // A copy of our own for the pool thread, shared with nobody, so that it
    // can be wiped there; the argument is wiped here when it was moved in.
    auto secret = std::make_shared<QByteArray>(password.constData(), password.size());
    Admin::wipe(password);
    auto typedCode = std::make_shared<LoginCode>();
    typedCode->separate = code.separate;
    if (code.code) {
        typedCode->code = QByteArray(code.code->constData(), code.code->size());
        Admin::wipe(*code.code);
    }
    m_pool.start([this, ticket, name, secret, typedCode] {
        const LoginCheck result = checkLogin(m_url, m_secondFactor, *m_known, name, *secret, *typedCode);
        Admin::wipe(*secret);
        if (typedCode->code)
            Admin::wipe(*typedCode->code);
        QMetaObject::invokeMethod(
            this,
            [this, ticket, result] {
                --m_pending;
                emit checked(ticket, result);
            },
            Qt::QueuedConnection);
    });
}
