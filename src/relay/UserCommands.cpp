// SPDX-License-Identifier: GPL-3.0-or-later
// The relay's users: add, passwd, remove, list. Every change is audited in
// the transaction that makes it, and ends the changed user's open sessions:
// at once through the local relay's control socket, and at every relay on
// the same database through the store (see TeamLink).
#include "relay/CommandSupport.h"

#include "admin/Secret.h"
#include "relay/ControlChannel.h"
#include "relay/PasswordHash.h"
#include "relay/ServerPassword.h"
#include "relay/TeamLink.h"
#include "relay/Users.h"
#include "text/Cp1252.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QSqlError>

#include <algorithm>
#include <functional>

namespace Relay::Commands {

namespace {

// Short passwords fall to guessing even through Argon2id.
constexpr int MinPasswordLength = 8;

// A new password as the server will receive it (Windows-1252), from a file or
// typed twice; nullopt after an error has been printed, with the exit code.
std::optional<QByteArray> newPassword(const Invocation &run, const QString &user, int *exitCode)
{
    *exitCode = ExitCode::Failed;
    QByteArray local;
    if (run.parser.isSet(PasswordFileOption)) {
        // A warning is printed but does not stop the command; only a failed read does.
        Relay::SecretRead read = Relay::readSecretFile(run.parser.value(PasswordFileOption));
        if (!read.warning.isEmpty())
            run.io.err << Program << ": warning: " << read.warning << Qt::endl;
        if (!read.ok) {
            fail(run.io, read.error);
            return std::nullopt;
        }
        local = std::move(read.secret);
    } else {
        // askPassword may be empty, which counts like getting no answer: both end with the usage
        // exit code instead of the plain failure set at the top.
        std::optional<QByteArray> first =
            run.io.askPassword ? run.io.askPassword(QStringLiteral("Password for %1: ").arg(user)) : std::nullopt;
        if (!first) {
            *exitCode = fail(run.io, QStringLiteral("no terminal to ask for the password on: use --password-file FILE"),
                             ExitCode::Usage);
            return std::nullopt;
        }
        std::optional<QByteArray> second = run.io.askPassword(QStringLiteral("The same again: "));
        // No second answer counts as a different one, so breaking off at the second prompt changes
        // nothing.
        const bool same = second && *first == *second;
        // Wiped as soon as it has been compared, whatever the result; the first is wiped too
        // unless it goes on as the password.
        if (second)
            Admin::wipe(*second);
        if (!same) {
            Admin::wipe(*first);
            fail(run.io, QStringLiteral("the two passwords differ; nothing changed"));
            return std::nullopt;
        }
        local = std::move(*first);
    }

    // The bytes are in the local encoding and are turned into the server's by way of QString. With
    // a UTF-8 locale "é" comes in as two bytes and goes out as one.
    QString text = QString::fromLocal8Bit(local);
    Admin::wipe(local);
    std::optional<QByteArray> password = Text::Cp1252::fromTextExactly(text);
    // Taken before the wipe and counted in characters of the text, not in bytes typed: "é" counts
    // once towards the minimum.
    const qsizetype length = text.size();
    Admin::wipe(text);
    if (!password || length < MinPasswordLength) {
        // A password that converted but is too short must be wiped as well; one that did not
        // convert left nothing here to wipe.
        if (password)
            Admin::wipe(*password);
        fail(run.io,
             !password
                 ? QStringLiteral("the password holds characters that the console cannot send (it sends "
                                  "Windows-1252); nothing changed")
                 : QStringLiteral("a password needs at least %1 characters; nothing changed").arg(MinPasswordLength));
        return std::nullopt;
    }
    // The plain password now belongs to the caller, who hands it to hashed() to be wiped.
    return password;
}

}  // namespace

// A change to the users and its audit entry, in one transaction: no change
// without its record.
int changeUsers(const Invocation &run, const Relay::StoreConnection &store,
                const std::function<Relay::UserResult(QSqlDatabase)> &change, Relay::AuditEvent event,
                const QString &user, const QString &detail)
{
    QSqlDatabase database = store.database();
    if (!database.transaction())
        return fail(run.io, database.lastError().text());
    // The change runs inside the transaction opened above and must use the database it is given.
    // It neither commits nor rolls back itself; its result decides that below.
    Relay::UserResult result = change(database);
    if (result.ok) {
        Relay::RowInserter inserter(database, run.config.server.name);
        const QString by = QStringLiteral("by %1").arg(operatorName());
        // With the detail "role mod" and the operator "ann" the entry reads "role mod by ann";
        // without a detail just "by ann". A failed insert turns the result into a failure, so the
        // change is undone with it.
        if (!inserter.insert(Relay::AuditEntry{
                QDateTime::currentMSecsSinceEpoch(), event, user, {}, detail.isEmpty() ? by : detail + u' ' + by}))
            result = {false, inserter.lastError().text()};
    }
    // Told to every relay on the database as the change commits, and only then.
    if (result.ok) {
        // An announcement that fails also undoes the change, since other relays would otherwise
        // keep sessions open under the old state.
        if (const QString error = Relay::announceChange(database, Relay::UsersChannel); !error.isEmpty())
            result = {false, error};
    }
    // One way out for all three steps: change, audit entry and announcement. The error text was
    // copied into the result before the rollback.
    if (!result.ok) {
        database.rollback();
        return fail(run.io, result.error);
    }
    if (!database.commit())
        return fail(run.io, database.lastError().text());
    return ExitCode::Done;
}

// The user has changed: the sessions a running relay holds for them end now,
// through its control socket. No socket, no relay running: nothing to end.
void endOpenSessions(const Invocation &run, const QString &name, const QString &why)
{
    const QStringList sockets = Relay::controlSocketCandidates(run.config);
    // One existing socket file is enough to try. Without any, the function leaves quietly, as that
    // is normal when the relay is stopped.
    if (std::none_of(sockets.cbegin(), sockets.cend(), [](const QString &path) { return QFileInfo::exists(path); }))
        return;
    QList<QByteArray> lines;
    QString error;
    // The request is one line split by blanks. The reason comes last because it holds blanks
    // itself.
    if (!Relay::controlRequest(run.config, "end " + name.toUtf8() + ' ' + why.toUtf8(), &lines, &error)) {
        // Only a warning: the callers come here after the commit, so the change stands and their
        // exit code remains Done.
        run.io.err
            << QStringLiteral("vantor-admin-relay: warning: %1's open sessions were not ended: %2").arg(name, error)
            << Qt::endl;
        return;
    }
    // An answer that is missing or is not JSON gives 0 by way of empty defaults, and then nothing
    // is printed.
    const int ended = QJsonDocument::fromJson(lines.value(0)).object().value(QLatin1String("ended")).toInt();
    if (ended > 0)
        run.io.out << QStringLiteral("ended %1 open session(s) of %2").arg(ended).arg(name) << '\n';
}

namespace {

// Callers move the password in. QByteArray shares its data between copies and separates them on
// writing, so wiping a mere copy would leave the caller's bytes in memory.
std::optional<QByteArray> hashed(const Invocation &run, QByteArray password)
{
    const std::optional<QByteArray> hash = Relay::hashPassword(password);
    Admin::wipe(password);
    // Printed here, so the callers only have to return the exit code.
    if (!hash)
        fail(run.io, QStringLiteral("cannot hash the password: out of memory"));
    return hash;
}

}  // namespace

int userAdd(const Invocation &run)
{
    const QString name = run.arguments.at(0);
    // The checks that need no store come first and count as usage errors; failures from the store
    // on are plain ones.
    if (const QString error = Relay::userNameError(name); !error.isEmpty())
        return fail(run.io, error, ExitCode::Usage);
    if (!run.parser.isSet(RoleOption))
        return fail(run.io, QStringLiteral("user add needs --role ROLE"), ExitCode::Usage);
    const QString role = run.parser.value(RoleOption);
    if (!run.config.role(role)) {
        return fail(run.io,
                    QStringLiteral("there is no role %1 (known: %2)").arg(role, run.config.roles.keys().join(u", ")),
                    ExitCode::Usage);
    }
    // The store first: no password asked for a user that cannot be added.
    const auto store = openStore(run, Relay::StoreConnection::Opening::MayCreate);
    if (!store)
        return ExitCode::Failed;
    QString error;
    if (Relay::findUser(store->database(), name, &error))
        return fail(run.io, QStringLiteral("there is already a user %1 (user passwd changes the password)").arg(name));
    // newPassword() sets this, so that a missing terminal ends with another code than two
    // passwords that differ.
    int exitCode = ExitCode::Failed;
    std::optional<QByteArray> password = newPassword(run, name, &exitCode);
    if (!password)
        return exitCode;
    const std::optional<QByteArray> hash = hashed(run, std::move(*password));
    if (!hash)
        return ExitCode::Failed;
    // The lambda borrows the local name, role and hash, which is fine because changeUsers() calls
    // it before returning.
    const int code = changeUsers(
        run, *store, [&](QSqlDatabase database) { return Relay::addUser(database, name, role, *hash); },
        Relay::AuditEvent::UserAdded, name, QStringLiteral("role %1").arg(role));
    // The role was found above, so the pointer can be used here. No sessions are ended, as a user
    // just added has none.
    if (code == ExitCode::Done && run.config.role(role)->requireTotp) {
        run.io.out << QStringLiteral("the role %1 requires TOTP: %2 cannot log in before %3 user totp %2")
                          .arg(role, name, QLatin1String(Program))
                   << '\n';
    }
    return code;
}

int userPasswd(const Invocation &run)
{
    const QString name = run.arguments.at(0);
    const auto store = openStore(run);
    if (!store)
        return ExitCode::Failed;
    QString error;
    // An empty error means that the lookup worked and found nobody; otherwise the store's own
    // message is shown. Asking first spares the operator typing a password for a user who is not
    // there.
    if (!Relay::findUser(store->database(), name, &error))
        return fail(run.io, error.isEmpty() ? QStringLiteral("there is no user %1").arg(name) : error);
    int exitCode = ExitCode::Failed;
    std::optional<QByteArray> password = newPassword(run, name, &exitCode);
    if (!password)
        return exitCode;
    const std::optional<QByteArray> hash = hashed(run, std::move(*password));
    if (!hash)
        return ExitCode::Failed;
    // No detail is given, so the audit entry names the user and the operator but says nothing
    // about the password.
    const int code =
        changeUsers(run, *store, [&](QSqlDatabase database) { return Relay::setUserPassword(database, name, *hash); },
                    Relay::AuditEvent::PasswordChanged, name, {});
    // Only after the commit: a change that was rolled back must not throw anyone out.
    if (code == ExitCode::Done)
        endOpenSessions(run, name, QStringLiteral("your password was changed"));
    return code;
}

int userRemove(const Invocation &run)
{
    const auto store = openStore(run);
    if (!store)
        return ExitCode::Failed;
    const QString name = run.arguments.at(0);
    // There is no lookup beforehand; whatever removeUser() reports as an error is printed by
    // changeUsers() after the rollback.
    const int code = changeUsers(run, *store, [&](QSqlDatabase database) { return Relay::removeUser(database, name); },
                                 Relay::AuditEvent::UserRemoved, name, {});
    if (code == ExitCode::Done)
        endOpenSessions(run, name, QStringLiteral("you were removed from the relay's users"));
    return code;
}

int userList(const Invocation &run)
{
    const auto store = openStore(run);
    if (!store)
        return ExitCode::Failed;
    QString error;
    const QList<Relay::User> users = Relay::listUsers(store->database(), &error);
    // The error tells a failed query from a store without users. The latter prints nothing and
    // still ends with Done.
    if (!error.isEmpty())
        return fail(run.io, error);
    for (const Relay::User &user : users) {
        // Never the hash: it is as good as a password to an offline guesser.
        if (run.parser.isSet(JsonOption)) {
            // Of the TOTP secret only its presence is shown, not even the sealed text.
            printJson(run.io,
                      {{QStringLiteral("name"), user.name},
                       {QStringLiteral("role"), user.role},
                       {QStringLiteral("totp"), !user.totpSecret.isEmpty()},
                       {QStringLiteral("created"), timeText(user.created)},
                       {QStringLiteral("changed"), timeText(user.changed)}});
        } else {
            // The tab-separated form is shorter than the JSON one: it leaves out the TOTP state
            // and the time of creation.
            run.io.out << user.name << '\t' << user.role << '\t' << timeText(user.changed) << '\n';
        }
    }
    return ExitCode::Done;
}

}  // namespace Relay::Commands
