// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <optional>

// The relay's admins, in the store's users table: a name, a role and an
// Argon2id hash of the password (see PasswordHash.h). Nothing here hashes:
// callers pass hashes in, so that these stay quick database calls.
namespace Relay {

struct User
{
    QString name;
    QString role;
    QByteArray passwordHash;
    qint64 created = 0;  // ms since 1970 UTC
    qint64 changed = 0;
    // The TOTP secret as TotpSecrets::seal() made it; empty: no second factor.
    QString totpSecret;
    qint64 totpLastStep = 0;  // the last step whose code was taken
};

// Why a name cannot be a user's, or empty. A name is what the admin types
// before the ':' of NAME:PASSWORD, so it holds no ':', no blanks, no control
// characters, and is at most MaxUserNameLength characters.
inline constexpr int MaxUserNameLength = 64;
QString userNameError(const QString &name);

struct UserResult
{
    bool ok = false;
    QString error;
};

UserResult addUser(QSqlDatabase database, const QString &name, const QString &role, const QByteArray &hash);
UserResult setUserPassword(QSqlDatabase database, const QString &name, const QByteArray &hash);
UserResult removeUser(QSqlDatabase database, const QString &name);
// A second factor for the user, replacing any other: the sealed secret and
// the hashes of the new recovery codes. Changes users.changed, so that the
// user's sessions end everywhere, as a new password does.
UserResult setUserTotp(QSqlDatabase database, const QString &name, const QString &sealedSecret,
                       const QStringList &recoveryCodeHashes);
UserResult removeUserTotp(QSqlDatabase database, const QString &name);
// Takes the code of `step` for the user, once: false (error empty) when
// that step or a later one was taken before, by this relay or another.
bool takeTotpStep(QSqlDatabase database, const QString &name, qint64 step, QString *error);
// Uses up one recovery code: false (error empty) when the user has none by that hash.
bool takeRecoveryCode(QSqlDatabase database, const QString &name, const QString &codeHash, QString *error);
// How many unused recovery codes the user has; -1 when the store failed.
int recoveryCodesLeft(QSqlDatabase database, const QString &name, QString *error);

// nullopt when there is no such user; error set when the store failed.
std::optional<User> findUser(QSqlDatabase database, const QString &name, QString *error);
QList<User> listUsers(QSqlDatabase database, QString *error);

}  // namespace Relay
