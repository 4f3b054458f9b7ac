// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/Users.h"

#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>

namespace {

// Keeps the relay's users and their recovery codes through single SQL statements on the connection
// the caller passes in, with names and values bound, not pasted into the text. Changes report
// through UserResult, and those to a user row go through changeOneUser(), which turns an untouched
// table into an error. Lookups and the two take functions report a store failure through the error
// pointer, which must not be null and is written only on failure, so callers start with an empty
// string. The password hash and sealed secret pass through as they come; nothing is verified here.
Relay::UserResult failed(const QSqlQuery &query)
{
    return {false, query.lastError().text()};
}

// A user's recovery codes, all of them: with the user, or with the second factor.
bool deleteRecoveryCodes(QSqlQuery &query, const QString &name)
{
    query.prepare(QStringLiteral("DELETE FROM recovery_codes WHERE name = ?"));
    query.addBindValue(name);
    return query.exec();
}

// Runs a prepared change to the user `name`, which has to be there.
Relay::UserResult changeOneUser(QSqlQuery &query, const QString &name)
{
    if (!query.exec())
        return failed(query);
    // An UPDATE or DELETE that matches no row still succeeds in SQL, so a missing user shows only
    // in the row count.
    if (query.numRowsAffected() == 0)
        return {false, QStringLiteral("there is no user %1").arg(name)};
    return {true, {}};
}

// Reads by position, so the indexes 0 to 6 must follow the order of UserColumns. A NULL
// totp_secret comes out as an empty string, which is how User marks a missing second factor.
Relay::User userFrom(const QSqlQuery &query)
{
    return {query.value(0).toString(),   query.value(1).toString(),   query.value(2).toByteArray(),
            query.value(3).toLongLong(), query.value(4).toLongLong(), query.value(5).toString(),
            query.value(6).toLongLong()};
}

const QString UserColumns = QStringLiteral("name, role, password_hash, created, changed, totp_secret, totp_last_step");
// Five columns for the five placeholders in addUser(); the TOTP columns are left to the table's
// defaults.
const QString NewUserColumns = QStringLiteral("name, role, password_hash, created, changed");

}  // namespace

QString Relay::userNameError(const QString &name)
{
    if (name.isEmpty())
        return QStringLiteral("a user name cannot be empty");
    // size() counts UTF-16 units: 64 pass and 65 are refused, and a character outside the basic
    // plane counts as two.
    if (name.size() > MaxUserNameLength)
        return QStringLiteral("a user name has at most %1 characters").arg(MaxUserNameLength);
    for (const QChar c : name) {
        // The format category catches invisible characters such as U+200B, which isSpace() lets
        // through and which would make two names look alike.
        if (c == u':' || c.isSpace() || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return QStringLiteral("a user name cannot hold ':', blanks or control characters: %1").arg(name);
    }
    return {};
}

Relay::UserResult Relay::addUser(QSqlDatabase database, const QString &name, const QString &role,
                                 const QByteArray &hash)
{
    QString error;
    if (findUser(database, name, &error))
        return {false, QStringLiteral("there is already a user %1 (user passwd changes the password)").arg(name)};
    // An empty result from findUser() means either no such user or a failed query; only the error
    // text tells them apart.
    if (!error.isEmpty())
        return {false, error};
    QSqlQuery query(database);
    query.prepare(QStringLiteral("INSERT INTO users (%1) VALUES (?, ?, ?, ?, ?)").arg(NewUserColumns));
    // Read once, so that a new user has equal created and changed times.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    query.addBindValue(name);
    query.addBindValue(role);
    query.addBindValue(QString::fromLatin1(hash));
    query.addBindValue(now);
    query.addBindValue(now);
    return query.exec() ? UserResult{true, {}} : failed(query);
}

Relay::UserResult Relay::setUserPassword(QSqlDatabase database, const QString &name, const QByteArray &hash)
{
    QSqlQuery query(database);
    query.prepare(QStringLiteral("UPDATE users SET password_hash = ?, changed = ? WHERE name = ?"));
    query.addBindValue(QString::fromLatin1(hash));
    query.addBindValue(QDateTime::currentMSecsSinceEpoch());
    query.addBindValue(name);
    return changeOneUser(query, name);
}

Relay::UserResult Relay::removeUser(QSqlDatabase database, const QString &name)
{
    QSqlQuery query(database);
    // Codes are tied to the user by name alone, so any left behind would pass to a later user of
    // the same name. They go even when the user turns out not to exist.
    if (!deleteRecoveryCodes(query, name))
        return failed(query);
    query.prepare(QStringLiteral("DELETE FROM users WHERE name = ?"));
    query.addBindValue(name);
    return changeOneUser(query, name);
}

Relay::UserResult Relay::setUserTotp(QSqlDatabase database, const QString &name, const QString &sealedSecret,
                                     const QStringList &recoveryCodeHashes)
{
    QSqlQuery query(database);
    // The last step returns to 0 so that steps taken with an earlier secret do not block codes of
    // the new one.
    query.prepare(QStringLiteral("UPDATE users SET totp_secret = ?, totp_last_step = 0, changed = ? WHERE name = ?"));
    query.addBindValue(sealedSecret);
    query.addBindValue(QDateTime::currentMSecsSinceEpoch());
    query.addBindValue(name);
    // Comes before the codes are touched, so an unknown name ends here with nothing changed.
    if (UserResult result = changeOneUser(query, name); !result.ok)
        return result;
    if (!deleteRecoveryCodes(query, name))
        return failed(query);
    query.prepare(QStringLiteral("INSERT INTO recovery_codes (name, code_hash) VALUES (?, ?)"));
    // Prepared once and run per hash: after exec() the next addBindValue() starts again at the
    // first placeholder. An empty list leaves the user without recovery codes.
    for (const QString &hash : recoveryCodeHashes) {
        query.addBindValue(name);
        query.addBindValue(hash);
        if (!query.exec())
            return failed(query);
    }
    return {true, {}};
}

Relay::UserResult Relay::removeUserTotp(QSqlDatabase database, const QString &name)
{
    QSqlQuery query(database);
    query.prepare(QStringLiteral("SELECT totp_secret FROM users WHERE name = ?"));
    query.addBindValue(name);
    if (!query.exec())
        return failed(query);
    if (!query.next())
        return {false, QStringLiteral("there is no user %1").arg(name)};
    if (query.value(0).isNull())
        return {false, QStringLiteral("%1 has no second factor").arg(name)};
    if (!deleteRecoveryCodes(query, name))
        return failed(query);
    // With the secret NULL, takeTotpStep() matches no row for this user.
    query.prepare(
        QStringLiteral("UPDATE users SET totp_secret = NULL, totp_last_step = 0, changed = ? WHERE name = ?"));
    query.addBindValue(QDateTime::currentMSecsSinceEpoch());
    query.addBindValue(name);
    return changeOneUser(query, name);
}

bool Relay::takeTotpStep(QSqlDatabase database, const QString &name, qint64 step, QString *error)
{
    // One statement: of two relays taking the same code at once, one wins.
    // users.changed stays: taking a code is no change of the user.
    QSqlQuery query(database);
    query.prepare(QStringLiteral("UPDATE users SET totp_last_step = ? WHERE name = ? AND totp_last_step < ? "
                                 "AND totp_secret IS NOT NULL"));
    query.addBindValue(step);
    query.addBindValue(name);
    query.addBindValue(step);
    if (!query.exec()) {
        *error = query.lastError().text();
        return false;
    }
    // With 100 stored, step 100 or 99 matches no row and gives false, while 101 is stored and
    // gives true.
    return query.numRowsAffected() == 1;
}

bool Relay::takeRecoveryCode(QSqlDatabase database, const QString &name, const QString &codeHash, QString *error)
{
    QSqlQuery query(database);
    // The delete is also the check, so a code cannot be found by two callers before either has
    // removed it.
    query.prepare(QStringLiteral("DELETE FROM recovery_codes WHERE name = ? AND code_hash = ?"));
    query.addBindValue(name);
    query.addBindValue(codeHash);
    if (!query.exec()) {
        *error = query.lastError().text();
        return false;
    }
    return query.numRowsAffected() == 1;
}

int Relay::recoveryCodesLeft(QSqlDatabase database, const QString &name, QString *error)
{
    QSqlQuery query(database);
    query.prepare(QStringLiteral("SELECT COUNT(*) FROM recovery_codes WHERE name = ?"));
    query.addBindValue(name);
    // COUNT(*) yields a row even for a user without codes, so 0 is a real answer and a missing row
    // counts as a failure.
    if (!query.exec() || !query.next()) {
        *error = query.lastError().text();
        return -1;
    }
    return query.value(0).toInt();
}

std::optional<Relay::User> Relay::findUser(QSqlDatabase database, const QString &name, QString *error)
{
    QSqlQuery query(database);
    query.prepare(QStringLiteral("SELECT %1 FROM users WHERE name = ?").arg(UserColumns));
    query.addBindValue(name);
    if (!query.exec()) {
        *error = query.lastError().text();
        return std::nullopt;
    }
    if (!query.next())
        return std::nullopt;
    return userFrom(query);
}

// An empty list can mean no users or a failed query; the error text decides.
QList<Relay::User> Relay::listUsers(QSqlDatabase database, QString *error)
{
    QList<User> users;
    QSqlQuery query(database);
    if (!query.exec(QStringLiteral("SELECT %1 FROM users ORDER BY name").arg(UserColumns))) {
        *error = query.lastError().text();
        return users;
    }
    while (query.next())
        users.append(userFrom(query));
    return users;
}
