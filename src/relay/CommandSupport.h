// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "relay/Commands.h"
#include "relay/Config.h"
#include "relay/Rows.h"
#include "relay/Store.h"
#include "relay/Users.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QJsonObject>
#include <QStringList>

#include <functional>
#include <memory>

// What the relay's commands share: their options, what each is handed, and
// the helpers for errors, times, JSON and the store. The commands themselves
// live in files by theme, and the registry (CommandRegistry.cpp) names them.
namespace Relay::Commands {

inline constexpr char Program[] = "vantor-admin-relay";

// Every option, made once; the registry says which command takes which.
extern const QCommandLineOption ConfigOption;
extern const QCommandLineOption HelpOption;
extern const QCommandLineOption JsonOption;
extern const QCommandLineOption RoleOption;
extern const QCommandLineOption PasswordFileOption;
extern const QCommandLineOption SinceOption;
extern const QCommandLineOption UntilOption;
extern const QCommandLineOption GrepOption;
extern const QCommandLineOption AdminOption;
extern const QCommandLineOption ServerOption;
extern const QCommandLineOption AllServersOption;
extern const QCommandLineOption ForOption;
extern const QCommandLineOption ReasonOption;
extern const QCommandLineOption AddressOption;
extern const QCommandLineOption AllOption;
extern const QCommandLineOption RemoveOption;

// What a command has to work with once its arguments and the configuration are read.
struct Invocation
{
    const QCommandLineParser &parser;
    QStringList arguments;  // the positional ones
    const Config &config;
    CommandIo &io;
};

// Prints "vantor-admin-relay: MESSAGE" to stderr and returns `code`.
int fail(CommandIo &io, const QString &message, int code = ExitCode::Failed);
QString timeText(qint64 ms);
void printJson(CommandIo &io, const QJsonObject &object);
bool stillWriting(CommandIo &io);
std::unique_ptr<StoreConnection> openStore(const Invocation &run,
                                           StoreConnection::Opening opening = StoreConnection::Opening::MustExist);
// Who runs a command, for the audit and the team's records: the login, and
// who became it through sudo.
QString operatorName();

// A change to the users and its audit entry in one transaction, told to
// every relay on the database as it commits (UserCommands.cpp).
int changeUsers(const Invocation &run, const StoreConnection &store,
                const std::function<UserResult(QSqlDatabase)> &change, AuditEvent event, const QString &user,
                const QString &detail);
// Ends the user's sessions on the local running relay now, saying why.
void endOpenSessions(const Invocation &run, const QString &name, const QString &why);

// The users (UserCommands.cpp).
int userAdd(const Invocation &run);
int userPasswd(const Invocation &run);
int userRemove(const Invocation &run);
int userList(const Invocation &run);
int userTotp(const Invocation &run);  // TotpCommand.cpp

// The store's rows (StoreCommands.cpp).
int log(const Invocation &run);
int players(const Invocation &run);
int audit(const Invocation &run);

// The team's bans and player records (TeamCommands.cpp).
int banAdd(const Invocation &run);
int banRemove(const Invocation &run);
int banList(const Invocation &run);
int playerShow(const Invocation &run);
int playerNote(const Invocation &run);
int playerWatch(const Invocation &run);
int playerUnwatch(const Invocation &run);

// The relay itself, and what its control socket answers (ControlCommands.cpp).
int run(const Invocation &run);
int scheduleList(const Invocation &run);
int scheduleRun(const Invocation &run);
int who(const Invocation &run);

}  // namespace Relay::Commands
