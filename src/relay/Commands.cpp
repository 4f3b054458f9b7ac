// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/Commands.h"

#include "admin/Secret.h"
#include "relay/Config.h"
#include "relay/ControlChannel.h"
#include "relay/PasswordHash.h"
#include "relay/Queries.h"
#include "relay/Run.h"
#include "relay/ServerPassword.h"
#include "relay/Store.h"
#include "relay/TimeArgument.h"
#include "relay/Users.h"
#include "text/ControlPictures.h"
#include "text/Cp1252.h"
#include "version.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlError>

#include <algorithm>

#include <pwd.h>
#include <unistd.h>

namespace {

using Relay::CommandIo;
namespace ExitCode = Relay::ExitCode;

// Runs one command line of the relay's program, from the argument list to the exit code.
// runCommand finds the command in the table of commands(), parses the remaining words with that
// command's options, reads the configuration and hands everything to the handler as an Invocation.
// The log, players and audit commands stream store rows through printRows; commands that change
// users go through changeUsers, and a new password or a removal then ends the user's open
// sessions. The schedule commands and who do not open the store but ask the running relay over its
// control socket.
constexpr char Program[] = "vantor-admin-relay";
// Short passwords fall to guessing even through Argon2id.
constexpr int MinPasswordLength = 8;

// Names go short first, long last: synopsis and the error messages take the last one for display.
// The default value means that parser.value gives a path even when the option is absent, so
// readConfig needs no special case.
const QCommandLineOption
    ConfigOption({QStringLiteral("c"), QStringLiteral("config")},
                 QStringLiteral("The configuration file (default: %1).").arg(QLatin1String(Relay::DefaultConfigPath)),
                 QStringLiteral("file"), QLatin1String(Relay::DefaultConfigPath));
// An ordinary option, not the parser's built-in help, because runCommand prints the help itself
// and returns an exit code instead of ending the process.
const QCommandLineOption HelpOption({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help."));
// Without a value name an option is a mere flag, and synopsis shows it as [--json].
const QCommandLineOption JsonOption(QStringLiteral("json"), QStringLiteral("Print JSON Lines, one object per row."));
// The parser accepts any text here; userAdd checks it against the configuration.
const QCommandLineOption RoleOption(QStringLiteral("role"),
                                    QStringLiteral("owner, viewer or a role of the configuration."),
                                    QStringLiteral("role"));
// The way to set a password without a terminal, for instance from a script.
const QCommandLineOption PasswordFileOption(QStringLiteral("password-file"),
                                            QStringLiteral("Read the password from the file's first line instead "
                                                           "of asking twice on the terminal."),
                                            QStringLiteral("file"));
// The parser keeps the value as text; timeOption turns it into a time, and a bad one ends the
// command with the usage code.
const QCommandLineOption SinceOption(QStringLiteral("since"),
                                     QStringLiteral("Rows from this time on: ISO 8601 or a span back from now "
                                                    "(30m, 2h, 3d, 1w)."),
                                     QStringLiteral("time"));
const QCommandLineOption UntilOption(QStringLiteral("until"), QStringLiteral("Rows before this time (as --since)."),
                                     QStringLiteral("time"));
const QCommandLineOption GrepOption(QStringLiteral("grep"),
                                    QStringLiteral("Only lines matching this regular expression (Perl syntax; "
                                                   "(?i) for any case)."),
                                    QStringLiteral("regex"));
const QCommandLineOption AdminOption(QStringLiteral("admin"), QStringLiteral("Only the lines this admin sent."),
                                     QStringLiteral("name"));

// What a command has to work with once its arguments and the configuration are read.
struct Invocation
{
    // The references point at locals of runCommand, so an Invocation must not be kept after its
    // handler returns.
    const QCommandLineParser &parser;
    // runCommand has compared their number with the command's argumentCount, which is why a
    // handler with a count of 1 may call at(0) unchecked.
    QStringList arguments;  // the positional ones
    const Relay::Config &config;
    CommandIo &io;
};

// One row of the command table. The same row serves for finding the command, parsing its options,
// checking its arguments and writing its help, so these cannot drift apart.
struct CommandDescription
{
    // Compared with the typed words joined by one space. A new two-word command also needs its
    // first word in the test in runCommand that decides how many words to take.
    QString name;       // "user add"
    QString arguments;  // for the synopsis: "NAME"
    // This number is enforced, while the text in arguments is only shown; the two must be changed
    // together.
    qsizetype argumentCount = 0;
    QString description;
    // Leaves out --config and --help, which runCommand adds for each command. A handler can see an
    // option only if its row lists it here.
    QList<QCommandLineOption> options;
    // Called without a null check, so a row in the table must name its handler.
    int (*handler)(const Invocation &) = nullptr;
};

// Hands back the code it was given, so a handler can print its error and leave with return
// fail(...).
int fail(CommandIo &io, const QString &message, int code = ExitCode::Failed)
{
    // Qt::endl flushes as well, so the message does not wait in the buffer.
    io.err << Program << ": " << message << Qt::endl;
    return code;
}

// Formats a stored time as local time with its offset from UTC, so that a listing stays clear when
// read in another zone or across a change to summer time.
QString timeText(qint64 ms)
{
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms);
    // ISO text of a plain local time carries no offset, hence the conversion to a fixed one. Two
    // hours ahead of UTC, 0 becomes 1970-01-01T02:00:00.000+02:00.
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

// QJsonObject keeps its keys sorted, so fields come out in alphabetical order whatever order the
// caller lists them in.
void printJson(CommandIo &io, const QJsonObject &object)
{
    // The compact form holds no line breaks, which JSON Lines needs. There is no flush per row.
    io.out << QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) << '\n';
}

// Stops a long listing once nobody reads it (a closed pipe).
bool stillWriting(CommandIo &io)
{
    // Rows are buffered, so the status turns bad only after a flush to the device has failed,
    // possibly some rows late.
    return io.out.status() == QTextStream::Ok;
}

// A store connection for one command, with the error already reported.
// Only `user add` makes a store that is not there: a command that reads,
// run while the relay's file is gone, must not put an empty one in its place.
std::unique_ptr<Relay::StoreConnection>
openStore(const Invocation &run, Relay::StoreConnection::Opening opening = Relay::StoreConnection::Opening::MustExist)
{
    // Qt registers connections by name, and a unique name keeps this one from replacing another in
    // the same process.
    auto store = std::make_unique<Relay::StoreConnection>(
        run.config.store.database, Relay::uniqueConnectionName(QStringLiteral("command")), opening);
    if (!store->isOpen()) {
        // Most often a user who may not read the relay's folder: say which
        // file, and how to get at it.
        const Relay::DatabaseUrl &database = run.config.store.database;
        // The hint about file permissions makes sense only for SQLite, where the store is a file.
        if (database.kind == Relay::DatabaseUrl::Kind::SQLite) {
            fail(run.io,
                 QStringLiteral("%1 (%2). Run this as root (sudo) or as the relay's own user, who may read "
                                "that file and its folder, or name another relay with --config.")
                     .arg(store->error(), database.path));
        } else {
            fail(run.io, store->error());
        }
        // Callers test the pointer alone, so a connection that did not open must not reach them.
        // Its error has been printed by now.
        store.reset();
    }
    return store;
}

// A new password as the server will receive it (Windows-1252), from a file or
// typed twice; nullopt after an error has been printed, with the exit code.
std::optional<QByteArray> newPassword(const Invocation &run, const QString &user, int *exitCode)
{
    *exitCode = ExitCode::Failed;
    QByteArray local;
    // A given file wins and the terminal is not touched, so there is no second entry to compare.
    if (run.parser.isSet(PasswordFileOption)) {
        Relay::SecretRead read = Relay::readSecretFile(run.parser.value(PasswordFileOption));
        // A warning does not stop the command; only a read that is not ok does, just below.
        if (!read.warning.isEmpty())
            run.io.err << Program << ": warning: " << read.warning << Qt::endl;
        if (!read.ok) {
            fail(run.io, read.error);
            return std::nullopt;
        }
        local = std::move(read.secret);
    } else {
        // askPassword may be unset, as when there is no terminal. That and an unanswered prompt
        // both end up as nullopt and get the same message.
        std::optional<QByteArray> first =
            run.io.askPassword ? run.io.askPassword(QStringLiteral("Password for %1: ").arg(user)) : std::nullopt;
        // This is the one failure here that counts as wrong usage, since another option would have
        // worked; the others leave exitCode at Failed.
        if (!first) {
            *exitCode = fail(run.io, QStringLiteral("no terminal to ask for the password on: use --password-file FILE"),
                             ExitCode::Usage);
            return std::nullopt;
        }
        std::optional<QByteArray> second = run.io.askPassword(QStringLiteral("The same again: "));
        // Compared before the second copy is wiped. A second prompt that brings nothing counts as
        // a difference.
        const bool same = second && *first == *second;
        if (second)
            Admin::wipe(*second);
        if (!same) {
            // The copy in first would otherwise stay readable in memory after the return.
            Admin::wipe(*first);
            fail(run.io, QStringLiteral("the two passwords differ; nothing changed"));
            return std::nullopt;
        }
        // Moved, not copied, so that wiping local later leaves no twin behind in first.
        local = std::move(*first);
    }

    // The bytes are in the locale's encoding, so they become text before they become Windows-1252.
    // In a UTF-8 locale é arrives as the two bytes C3 A9, is one character of text and leaves as
    // the single byte E9.
    QString text = QString::fromLocal8Bit(local);
    Admin::wipe(local);
    // The exact conversion refuses a character that Windows-1252 lacks. A substitute would store a
    // password the user never typed.
    std::optional<QByteArray> password = Text::Cp1252::fromTextExactly(text);
    // Taken before the wipe, which may empty the text. It counts characters of the text, not bytes
    // of the input: eight times é is long enough, though it came as 16 bytes.
    const qsizetype length = text.size();
    Admin::wipe(text);
    // Both faults share one exit so that a converted but short password is wiped too.
    if (!password || length < MinPasswordLength) {
        if (password)
            Admin::wipe(*password);
        fail(run.io,
             !password
                 ? QStringLiteral("the password holds characters that the console cannot send (it sends "
                                  "Windows-1252); nothing changed")
                 : QStringLiteral("a password needs at least %1 characters; nothing changed").arg(MinPasswordLength));
        return std::nullopt;
    }
    // The caller now owns the clear password; both callers move it into hashed, which wipes it.
    return password;
}

// Who ran a user command, for the audit.
QString operatorName()
{
    // The real user id, looked up in the passwd database. The result points to shared storage, so
    // the name is copied at once.
    const struct passwd *entry = getpwuid(getuid());
    // A user id without an entry gives null here, and its number is recorded instead.
    QString name = entry ? QString::fromLocal8Bit(entry->pw_name) : QString::number(getuid());
    const QString sudoUser = qEnvironmentVariable("SUDO_USER");
    // Under sudo the login is the target user, so the one who called sudo is added: "root (sudo by
    // alice)".
    if (!sudoUser.isEmpty())
        name += QStringLiteral(" (sudo by %1)").arg(sudoUser);
    return name;
}

// A change to the users and its audit entry, in one transaction: no change
// without its record.
int changeUsers(const Invocation &run, const Relay::StoreConnection &store,
                const std::function<Relay::UserResult(QSqlDatabase)> &change, Relay::AuditEvent event,
                const QString &user, const QString &detail)
{
    QSqlDatabase database = store.database();
    // Without a transaction nothing has been changed yet, so there is nothing to roll back.
    if (!database.transaction())
        return fail(run.io, database.lastError().text());
    // The callback works on the connection that holds the open transaction, so its writes stand or
    // fall with the audit entry.
    Relay::UserResult result = change(database);
    if (result.ok) {
        Relay::RowInserter inserter(database);
        const QString by = QStringLiteral("by %1").arg(operatorName());
        // For userAdd the detail reads like "role viewer by alice"; with an empty detail it is
        // just "by alice".
        if (!inserter.insert(Relay::AuditEntry{
                QDateTime::currentMSecsSinceEpoch(), event, user, {}, detail.isEmpty() ? by : detail + u' ' + by}))
            result = {false, inserter.lastError().text()};
    }
    // A failed audit insert has replaced the good result above, so it lands here and takes the
    // user change back with it.
    if (!result.ok) {
        database.rollback();
        return fail(run.io, result.error);
    }
    // Callers end sessions only on Done, so a commit that fails leaves them running.
    if (!database.commit())
        return fail(run.io, database.lastError().text());
    return ExitCode::Done;
}

// The user has changed: the sessions a running relay holds for them end now,
// through its control socket. No socket, no relay running: nothing to end.
void endOpenSessions(const Invocation &run, const QString &name, const QString &why)
{
    const QStringList sockets = Relay::controlSocketCandidates(run.config);
    // Checking for the socket first tells a relay that is not running, which is fine, from one
    // that does not answer, which deserves a warning.
    if (std::none_of(sockets.cbegin(), sockets.cend(), [](const QString &path) { return QFileInfo::exists(path); }))
        return;
    QList<QByteArray> lines;
    QString error;
    // The request is one line, such as "end bob your password was changed": the name, then the
    // reason as free text.
    if (!Relay::controlRequest(run.config, "end " + name.toUtf8() + ' ' + why.toUtf8(), &lines, &error)) {
        // Only a warning, without a change to the exit code: the change to the user is already
        // committed.
        run.io.err
            << QStringLiteral("vantor-admin-relay: warning: %1's open sessions were not ended: %2").arg(name, error)
            << Qt::endl;
        return;
    }
    // An empty reply, one that is not JSON or one without the field reads as 0 here, and then
    // nothing is printed.
    const int ended = QJsonDocument::fromJson(lines.value(0)).object().value(QLatin1String("ended")).toInt();
    if (ended > 0)
        run.io.out << QStringLiteral("ended %1 open session(s) of %2").arg(ended).arg(name) << '\n';
}

// Takes the password by value. Callers move theirs in, so the buffer wiped here is the one they
// held, not a second copy.
std::optional<QByteArray> hashed(const Invocation &run, QByteArray password)
{
    // The hash is kept in its own variable so that the password can be wiped whether or not
    // hashing worked.
    const std::optional<QByteArray> hash = Relay::hashPassword(password);
    Admin::wipe(password);
    if (!hash)
        fail(run.io, QStringLiteral("cannot hash the password: out of memory"));
    return hash;
}

// Checks what costs nothing first, then opens the store, and asks for the password last, when
// nothing else known can stand in the way.
int userAdd(const Invocation &run)
{
    const QString name = run.arguments.at(0);
    // An empty string means the name is acceptable; anything else is the reason it is not.
    if (const QString error = Relay::userNameError(name); !error.isEmpty())
        return fail(run.io, error, ExitCode::Usage);
    // The parser has no notion of a required option, so the check is made by hand.
    if (!run.parser.isSet(RoleOption))
        return fail(run.io, QStringLiteral("user add needs --role ROLE"), ExitCode::Usage);
    const QString role = run.parser.value(RoleOption);
    // Checked against the configuration that was read, so with --config the known roles are those
    // of that file.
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
    // A name already taken is refused before the prompt, and the message points to the command
    // that was probably meant.
    if (Relay::findUser(store->database(), name, &error))
        return fail(run.io, QStringLiteral("there is already a user %1 (user passwd changes the password)").arg(name));
    int exitCode = ExitCode::Failed;
    // newPassword has printed its own error and chosen the code, Usage or Failed, so that code is
    // passed on as it is.
    std::optional<QByteArray> password = newPassword(run, name, &exitCode);
    if (!password)
        return exitCode;
    const std::optional<QByteArray> hash = hashed(run, std::move(*password));
    if (!hash)
        return ExitCode::Failed;
    // No sessions are ended here: a user who has just been added has none.
    return changeUsers(
        run, *store, [&](QSqlDatabase database) { return Relay::addUser(database, name, role, *hash); },
        Relay::AuditEvent::UserAdded, name, QStringLiteral("role %1").arg(role));
}

// Looks the user up before asking for anything, so a mistyped name does not cost two password
// prompts.
int userPasswd(const Invocation &run)
{
    const QString name = run.arguments.at(0);
    const auto store = openStore(run);
    if (!store)
        return ExitCode::Failed;
    QString error;
    // An empty result means either no such user or a failed read; the error text tells the two
    // apart.
    if (!Relay::findUser(store->database(), name, &error))
        return fail(run.io, error.isEmpty() ? QStringLiteral("there is no user %1").arg(name) : error);
    int exitCode = ExitCode::Failed;
    std::optional<QByteArray> password = newPassword(run, name, &exitCode);
    if (!password)
        return exitCode;
    const std::optional<QByteArray> hash = hashed(run, std::move(*password));
    if (!hash)
        return ExitCode::Failed;
    // The hash was made beforehand, so the transaction stays short and does not wait for a person
    // at the prompt or for the slow hashing.
    const int code =
        changeUsers(run, *store, [&](QSqlDatabase database) { return Relay::setUserPassword(database, name, *hash); },
                    Relay::AuditEvent::PasswordChanged, name, {});
    // Sessions opened with the old password must not outlive it, but they end only once the new
    // one is stored.
    if (code == ExitCode::Done)
        endOpenSessions(run, name, QStringLiteral("your password was changed"));
    return code;
}

// Does no lookup of its own: if removeUser reports an error, changeUsers rolls back and prints it.
int userRemove(const Invocation &run)
{
    const auto store = openStore(run);
    if (!store)
        return ExitCode::Failed;
    const QString name = run.arguments.at(0);
    const int code = changeUsers(run, *store, [&](QSqlDatabase database) { return Relay::removeUser(database, name); },
                                 Relay::AuditEvent::UserRemoved, name, {});
    // Removal alone does not reach a relay that is already serving this user, so it is told over
    // the control socket.
    if (code == ExitCode::Done)
        endOpenSessions(run, name, QStringLiteral("you were removed from the relay's users"));
    return code;
}

// Reads the whole list before printing, so a failed read prints an error and no rows.
int userList(const Invocation &run)
{
    const auto store = openStore(run);
    if (!store)
        return ExitCode::Failed;
    QString error;
    const QList<Relay::User> users = Relay::listUsers(store->database(), &error);
    // An empty list can be a valid answer, so failure is judged by the error text and not by the
    // number of users.
    if (!error.isEmpty())
        return fail(run.io, error);
    for (const Relay::User &user : users) {
        // Never the hash: it is as good as a password to an offline guesser.
        if (run.parser.isSet(JsonOption)) {
            printJson(run.io,
                      {{QStringLiteral("name"), user.name},
                       {QStringLiteral("role"), user.role},
                       {QStringLiteral("created"), timeText(user.created)},
                       {QStringLiteral("changed"), timeText(user.changed)}});
        } else {
            // The text form has three tab-separated columns and leaves out the creation time,
            // which only --json shows.
            run.io.out << user.name << '\t' << user.role << '\t' << timeText(user.changed) << '\n';
        }
    }
    return ExitCode::Done;
}

// --since/--until as ms since 1970, or an error printed.
bool timeOption(const Invocation &run, const QCommandLineOption &option, std::optional<qint64> *ms)
{
    // An absent option is no error: ms stays empty, which leaves that end of the range open.
    if (!run.parser.isSet(option))
        return true;
    // A span counts back from the clock in run.io: with 14:00 as now, 2h means 12:00.
    const std::optional<QDateTime> time = Relay::parseTimeArgument(run.parser.value(option), run.io.now());
    if (!time) {
        // The code returned by fail is dropped here; callers see false and return the usage code
        // themselves.
        fail(run.io,
             QStringLiteral("--%1: '%2' is no time: give ISO 8601 (2026-12-15T14:00) or a span back (30m, 2h, 3d)")
                 .arg(option.names().constLast(), run.parser.value(option)),
             ExitCode::Usage);
        return false;
    }
    *ms = time->toMSecsSinceEpoch();
    return true;
}

// Follows the pattern of timeOption: true with grep left empty when the option is absent, false
// after an error has been printed.
bool grepOption(const Invocation &run, std::optional<QRegularExpression> *grep)
{
    if (!run.parser.isSet(GrepOption))
        return true;
    QRegularExpression pattern(run.parser.value(GrepOption));
    // A bad pattern is caught here, before the store is opened, because an invalid
    // QRegularExpression would simply match nothing.
    if (!pattern.isValid()) {
        fail(run.io, QStringLiteral("--grep: %1").arg(pattern.errorString()), ExitCode::Usage);
        return false;
    }
    // Compiles the pattern now, since it will be tried against row after row.
    pattern.optimize();
    *grep = std::move(pattern);
    return true;
}

// Opens the store and prints each row `read` hands out, as JSON Lines with
// --json, else as text; stops reading once nobody reads the output.
template <typename Read, typename Print>
int printRows(const Invocation &run, Read read, Print print)
{
    // The connection lives in this function, so the rows are printed while it is still open and no
    // list of them is built.
    const auto store = openStore(run);
    if (!store)
        return ExitCode::Failed;
    const bool json = run.parser.isSet(JsonOption);
    // The callback is generic because each reader hands out its own row type. Its result tells the
    // reader whether to go on.
    const QString error = read(store->database(), [&](const auto &row) {
        print(row, json);
        return stillWriting(run.io);
    });
    // Rows printed before an error stay printed; the exit code is what tells a script that the
    // listing is incomplete.
    return error.isEmpty() ? ExitCode::Done : fail(run.io, error);
}

// Turns the options into a LogFilter and leaves the choice of rows to readLog, so lines that do
// not match never get here.
int log(const Invocation &run)
{
    Relay::LogFilter filter;
    // The checks stop at the first bad option, so one error is printed, and the store has not been
    // opened yet.
    if (!timeOption(run, SinceOption, &filter.since) || !timeOption(run, UntilOption, &filter.until)
        || !grepOption(run, &filter.grep))
        return ExitCode::Usage;
    if (run.parser.isSet(AdminOption))
        filter.admin = run.parser.value(AdminOption);
    // Adapts readLog to the shape printRows expects, a database and a callback, with the filter
    // captured. players and audit do the same with their own readers.
    const auto read = [&](QSqlDatabase database, const auto &each) { return Relay::readLog(database, filter, each); };
    return printRows(run, read, [&](const Relay::LogRow &row, bool json) {
        // Lines are stored as the Windows-1252 bytes of the game server and become Unicode only
        // for output.
        const QString line = Text::Cp1252::toText(row.line);
        if (json) {
            // The source is derived from the admin field: an empty one means the line came from
            // the server. The admin key is added only when there is a name.
            QJsonObject object{
                {QStringLiteral("time"), timeText(row.at)},
                {QStringLiteral("source"), row.admin.isEmpty() ? QStringLiteral("server") : QStringLiteral("admin")},
                {QStringLiteral("line"), line}};
            if (!row.admin.isEmpty())
                object.insert(QStringLiteral("admin"), row.admin);
            // The line goes in unaltered, because JSON escapes control characters itself and a
            // program reading it wants the real text.
            printJson(run.io, object);
        } else {
            // Control pictures, as the console shows them: no escape sequences reach the terminal.
            run.io.out << timeText(row.at) << ' ';
            // Only lines sent by an admin carry a name, as in "alice: status"; server lines follow
            // the time directly.
            if (!row.admin.isEmpty())
                run.io.out << row.admin << ": ";
            run.io.out << Text::visibleControls(line) << '\n';
        }
    });
}

// Has no time range, only the optional pattern, which is handed to readPlayers.
int players(const Invocation &run)
{
    std::optional<QRegularExpression> grep;
    if (!grepOption(run, &grep))
        return ExitCode::Usage;
    const auto read = [&](QSqlDatabase database, const auto &each) { return Relay::readPlayers(database, grep, each); };
    return printRows(run, read, [&](const Relay::PlayerRecord &player, bool json) {
        const QString name = Text::Cp1252::toText(player.name);
        if (json) {
            printJson(run.io,
                      {{QStringLiteral("name"), name},
                       {QStringLiteral("first_seen"), timeText(player.firstSeen)},
                       {QStringLiteral("last_seen"), timeText(player.lastSeen)},
                       {QStringLiteral("last_address"), player.lastAddress},
                       {QStringLiteral("times_seen"), player.timesSeen}});
        } else {
            // Player names come from outside, so control characters in them are made visible as in
            // the log.
            run.io.out << Text::visibleControls(name) << '\t' << timeText(player.firstSeen) << '\t'
                       << timeText(player.lastSeen) << '\t' << player.lastAddress << '\t' << player.timesSeen << '\n';
        }
    });
}

int audit(const Invocation &run)
{
    // Left empty without --since, which asks readAudit for entries from the beginning.
    std::optional<qint64> since;
    if (!timeOption(run, SinceOption, &since))
        return ExitCode::Usage;
    const auto read = [&](QSqlDatabase database, const auto &each) { return Relay::readAudit(database, since, each); };
    return printRows(run, read, [&](const Relay::AuditRecord &event, bool json) {
        if (json) {
            printJson(run.io,
                      {{QStringLiteral("time"), timeText(event.at)},
                       {QStringLiteral("event"), event.event},
                       {QStringLiteral("admin"), event.admin},
                       {QStringLiteral("address"), event.address},
                       {QStringLiteral("detail"), event.detail}});
        } else {
            // Same five fields as the JSON form, in a fixed order and separated by tabs; an empty
            // field keeps its tab, so columns can be counted.
            run.io.out << timeText(event.at) << '\t' << event.event << '\t' << event.admin << '\t' << event.address
                       << '\t' << Text::visibleControls(event.detail) << '\n';
        }
    });
}

// The due times are known to the running relay, so they are asked for there; without an answer
// from it the command fails.
int scheduleList(const Invocation &run)
{
    QList<QByteArray> lines;
    QString error;
    if (!Relay::controlRequest(run.config, "list", &lines, &error))
        return fail(run.io, error);
    for (const QByteArray &line : lines) {
        if (run.parser.isSet(JsonOption)) {
            // The reply already is one JSON object per line, so it passes through unparsed, with
            // fields this program does not know left intact.
            run.io.out << QString::fromUtf8(line) << '\n';
            continue;
        }
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        // A schedule with no further due time has no string here, which is shown as "never".
        const QJsonValue next = entry.value(QLatin1String("next_due"));
        run.io.out << entry.value(QLatin1String("name")).toString() << '\t'
                   << (next.isString() ? next.toString() : QStringLiteral("never")) << '\t'
                   << entry.value(QLatin1String("when")).toString();
        // An extra column, present only while a due schedule is held back; scripts should not
        // count on a fixed number of fields.
        if (entry.contains(QLatin1String("waiting_since")))
            run.io.out << "\twaiting for an empty server since "
                       << entry.value(QLatin1String("waiting_since")).toString();
        // Written apart from the rest because the column above is optional.
        run.io.out << '\n';
    }
    return ExitCode::Done;
}

// Prints nothing on success; the exit code is the answer. An error from the relay or the
// connection is printed.
int scheduleRun(const Invocation &run)
{
    QList<QByteArray> lines;
    QString error;
    // The request line for a schedule called nightly is "run nightly".
    if (!Relay::controlRequest(run.config, "run " + run.arguments.at(0).toUtf8(), &lines, &error))
        return fail(run.io, error);
    return ExitCode::Done;
}

// Sessions exist only inside the running relay, so this needs its socket, unlike user list, which
// reads the store.
int who(const Invocation &run)
{
    QList<QByteArray> lines;
    QString error;
    if (!Relay::controlRequest(run.config, "who", &lines, &error))
        return fail(run.io, error);
    for (const QByteArray &line : lines) {
        if (run.parser.isSet(JsonOption)) {
            run.io.out << QString::fromUtf8(line) << '\n';
            continue;
        }
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        // A field missing from the reply prints as an empty string, so the four columns keep their
        // places.
        run.io.out << entry.value(QLatin1String("name")).toString() << '\t'
                   << entry.value(QLatin1String("role")).toString() << '\t'
                   << entry.value(QLatin1String("from")).toString() << '\t'
                   << entry.value(QLatin1String("since")).toString() << '\n';
    }
    return ExitCode::Done;
}

// Returns what runRelay returns as the exit code, when the relay ends.
int run(const Invocation &run)
{
    return Relay::runRelay(run.config, run.io);
}

const QList<CommandDescription> &commands()
{
    // Built once, on the first call, and not changed after that, so the pointer runCommand takes
    // to a row stays valid. The order here is the order in the usage text.
    static const QList<CommandDescription> table = {
        {QStringLiteral("run"), {}, 0, QStringLiteral("Run the relay in the foreground."), {}, run},
        {QStringLiteral("user add"),
         QStringLiteral("NAME"),
         1,
         QStringLiteral("Add an admin with a role; the password is asked twice (echo off)."),
         {RoleOption, PasswordFileOption},
         userAdd},
        {QStringLiteral("user passwd"),
         QStringLiteral("NAME"),
         1,
         QStringLiteral("Change an admin's password."),
         {PasswordFileOption},
         userPasswd},
        {QStringLiteral("user remove"), QStringLiteral("NAME"), 1, QStringLiteral("Remove an admin."), {}, userRemove},
        {QStringLiteral("user list"),
         {},
         0,
         QStringLiteral("List the admins and their roles."),
         {JsonOption},
         userList},
        {QStringLiteral("log"),
         {},
         0,
         QStringLiteral("Print the stored server and admin lines, oldest first."),
         {SinceOption, UntilOption, GrepOption, AdminOption, JsonOption},
         log},
        {QStringLiteral("players"),
         {},
         0,
         QStringLiteral("Print the players seen: name, first seen, last seen, last address, times seen."),
         {GrepOption, JsonOption},
         players},
        {QStringLiteral("audit"),
         {},
         0,
         QStringLiteral("Print logins, log-outs, failed logins, lock-outs, denied commands, changes "
                        "to the users, and the schedules and alerts that ran or could not."),
         {SinceOption, JsonOption},
         audit},
        {QStringLiteral("schedule list"),
         {},
         0,
         QStringLiteral("List the schedules of the running relay with their next due times."),
         {JsonOption},
         scheduleList},
        {QStringLiteral("schedule run"),
         QStringLiteral("NAME"),
         1,
         QStringLiteral("Run a schedule's lines now, through the running relay."),
         {},
         scheduleRun},
        {QStringLiteral("who"),
         {},
         0,
         QStringLiteral("List the admins logged in to the running relay: name, role, from where, since when."),
         {JsonOption},
         who},
    };
    return table;
}

// Gives for example "vantor-admin-relay user add [--config FILE] [--role ROLE] [--password-file
// FILE] NAME". Required options stand in brackets too; the handler is what insists on them.
QString synopsis(const CommandDescription &described)
{
    QString text = QStringLiteral("%1 %2 [--config FILE]").arg(QLatin1String(Program), described.name);
    for (const QCommandLineOption &option : described.options) {
        // The long name comes last in the list, and the two dashes in front suit only that one.
        const QString name = option.names().constLast();
        text += option.valueName().isEmpty() ? QStringLiteral(" [--%1]").arg(name)
                                             : QStringLiteral(" [--%1 %2]").arg(name, option.valueName().toUpper());
    }
    if (!described.arguments.isEmpty())
        text += u' ' + described.arguments;
    return text;
}

// Made from the table, so a new row shows up here by itself. The exit codes are written out as
// text and must be kept in step with ExitCode.
QString usage()
{
    QString text = QStringLiteral("Usage:\n");
    for (const CommandDescription &described : commands())
        text += QStringLiteral("  %1\n").arg(synopsis(described));
    text += QStringLiteral("\n%1 COMMAND --help describes each. Exit status: 0 done, 1 failed, 2 usage or "
                           "configuration error, 3 the game server refused the relay's password.\n")
                .arg(QLatin1String(Program));
    return text;
}

}  // namespace

int Relay::runCommand(const QStringList &arguments, CommandIo &io)
{
    // value() yields an empty string when no word was given, where at() would be out of range.
    const QString first = arguments.value(1);
    // Only as the first word does this show the general usage; after a command name, --help is
    // handled by the parser below.
    if (first == QLatin1String("--help") || first == QLatin1String("-h")) {
        io.out << usage();
        return ExitCode::Done;
    }
    if (first == QLatin1String("--version")) {
        io.out << Program << ' ' << AppInfo::Version << '\n';
        return ExitCode::Done;
    }
    // "user" and "schedule" take a second word; the others are one word.
    qsizetype words = first == QLatin1String("user") || first == QLatin1String("schedule") ? 2 : 1;
    // "user add bob" takes two words and gives "user add". A lone "user" gives "user", which
    // matches no row and is reported as unknown.
    const QString name = arguments.mid(1, words).join(u' ');
    const CommandDescription *described = nullptr;
    for (const CommandDescription &candidate : commands()) {
        if (candidate.name == name)
            described = &candidate;
    }
    // An empty command line and an unknown word get different messages, but both print the usage
    // to stderr, so that stdout stays empty for a script.
    if (!described) {
        io.err << Program << ": "
               << (first.isEmpty() ? QStringLiteral("which command?") : QStringLiteral("no command '%1'").arg(name))
               << "\n\n"
               << usage();
        // fail would have flushed through Qt::endl; this message is written directly and needs its
        // own flush.
        io.err.flush();
        return ExitCode::Usage;
    }

    QCommandLineParser parser;
    // Makes -config the same as --config; by default it would be read as the single letters c, o,
    // n and so on.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOption(ConfigOption);
    parser.addOption(HelpOption);
    // Only this command's options are known to the parser, so "who --role x" is an error and not
    // silently ignored.
    parser.addOptions(described->options);
    // Drops the program and the command words: from "relay user add bob" only "bob" is left.
    QStringList rest = arguments.mid(1 + words);
    // parse() skips the first element as the program's name, so one is put back; otherwise the
    // first real argument would be lost.
    rest.prepend(arguments.value(0, QLatin1String(Program)));
    // parse() and not process(), which would end the process on an error instead of returning a
    // code.
    if (!parser.parse(rest))
        return fail(io, QStringLiteral("%1 (see %2 --help)").arg(parser.errorText(), name), ExitCode::Usage);
    // Comes before the argument count and the configuration, so help works with arguments missing
    // or a broken configuration file.
    if (parser.isSet(HelpOption)) {
        parser.setApplicationDescription(described->description);
        io.out << QStringLiteral("Usage: %1\n\n%2\n\nOptions:\n").arg(synopsis(*described), described->description);
        const QString help = parser.helpText();
        // Qt's help text begins with a usage line of its own, which the synopsis above replaces.
        // Skipping 9 characters passes the eight of "Options:" and its line break, leaving the
        // option list.
        io.out << help.mid(help.indexOf(QLatin1String("Options:")) + 9);
        return ExitCode::Done;
    }
    const QStringList positional = parser.positionalArguments();
    // Too many arguments are refused as well as too few, so a name with an unquoted space does not
    // act on its first half.
    if (positional.size() != described->argumentCount)
        return fail(io, QStringLiteral("usage: %1").arg(synopsis(*described)), ExitCode::Usage);

    // This local owns the configuration that the handler sees by reference, so it has to live
    // until the handler returns.
    const ConfigRead config = readConfig(parser.value(ConfigOption));
    if (!config.config)
        return fail(io, config.error.text(), ExitCode::Usage);
    // The handler's result is the exit code, unchanged.
    return described->handler({parser, positional, *config.config, io});
}
