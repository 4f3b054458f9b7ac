// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/CommandSupport.h"

#include <QDateTime>
#include <QJsonDocument>

#include <pwd.h>
#include <unistd.h>

namespace Relay::Commands {

// Gives the command functions their options and their ways to report. Text goes to the streams of
// the CommandIo handed in, errors through fail(), whose result a command can return as its exit
// status. The option objects serve twice: they are added to the parser, and the parser is asked
// for a value with the same object, so a name is spelled in one place. openStore() reports its own
// failure, which leaves its caller only a null to check.
const QCommandLineOption
    ConfigOption({QStringLiteral("c"), QStringLiteral("config")},
                 QStringLiteral("The configuration file (default: %1).").arg(QLatin1String(Relay::DefaultConfigPath)),
                 QStringLiteral("file"), QLatin1String(Relay::DefaultConfigPath));
const QCommandLineOption HelpOption({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help."));
// Without a value name, as here, an option is a plain flag; with one it takes a value, and the
// synopsis shows that name in capitals.
const QCommandLineOption JsonOption(QStringLiteral("json"), QStringLiteral("Print JSON Lines, one object per row."));
const QCommandLineOption RoleOption(QStringLiteral("role"),
                                    QStringLiteral("owner, viewer or a role of the configuration."),
                                    QStringLiteral("role"));
const QCommandLineOption PasswordFileOption(QStringLiteral("password-file"),
                                            QStringLiteral("Read the password from the file's first line instead "
                                                           "of asking twice on the terminal."),
                                            QStringLiteral("file"));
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
// The default is only told in the text: the parser is given none, so without --server it returns
// an empty string, unlike ConfigOption, which falls back to its path.
const QCommandLineOption ServerOption(QStringLiteral("server"),
                                      QStringLiteral("Only this server's rows (default: this relay's, [server] "
                                                     "name)."),
                                      QStringLiteral("name"));
const QCommandLineOption AllServersOption(QStringLiteral("all-servers"),
                                          QStringLiteral("The rows of every server in the store, each with its "
                                                         "server's name."));
const QCommandLineOption ForOption(QStringLiteral("for"),
                                   QStringLiteral("The ban ends after this long: 30m, 12h, 7d, 2w, 1d12h (default: "
                                                  "until it is removed)."),
                                   QStringLiteral("duration"));
const QCommandLineOption ReasonOption(QStringLiteral("reason"), QStringLiteral("Why, for the team's records."),
                                      QStringLiteral("text"));
const QCommandLineOption AddressOption(QStringLiteral("address"),
                                       QStringLiteral("Also ban the addresses the player was last seen from, "
                                                      "whatever name comes from them."));
const QCommandLineOption AllOption(QStringLiteral("all"),
                                   QStringLiteral("Expired and removed bans too, with who removed them and when."));
const QCommandLineOption RemoveOption(QStringLiteral("remove"),
                                      QStringLiteral("Remove the user's TOTP secret and recovery codes instead."));

QString operatorName()
{
    // The entry lies in storage that a later call may overwrite, so the name is copied at once. It
    // is null for a user ID without an account, and the number stands in, such as "1001".
    const struct passwd *entry = getpwuid(getuid());
    QString name = entry ? QString::fromLocal8Bit(entry->pw_name) : QString::number(getuid());
    // sudo sets this to the login that called it, so the result reads like "root (sudo by bob)".
    const QString sudoUser = qEnvironmentVariable("SUDO_USER");
    if (!sudoUser.isEmpty())
        name += QStringLiteral(" (sudo by %1)").arg(sudoUser);
    return name;
}

int fail(CommandIo &io, const QString &message, int code)
{
    // Qt::endl also flushes, so the message is out before the caller goes on.
    io.err << Program << ": " << message << Qt::endl;
    return code;
}

QString timeText(qint64 ms)
{
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms);
    // A local time prints without its offset in this format, so it is first turned into one with a
    // fixed offset, the one in force at that moment: 0 on a machine an hour ahead of UTC gives
    // "1970-01-01T01:00:00.000+01:00".
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

void printJson(CommandIo &io, const QJsonObject &object)
{
    // Compact output has no line breaks of its own and those inside strings are escaped, so each
    // object stays on one line.
    io.out << QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) << '\n';
}

// Stops a long listing once nobody reads it (a closed pipe).
bool stillWriting(CommandIo &io)
{
    // The stream buffers, so a failed write shows only after a flush and some more rows may be
    // made first; the status then stays failed.
    return io.out.status() == QTextStream::Ok;
}

// A store connection for one command, with the error already reported.
// Only the commands that add (`user add`, `ban add`, `player note|watch`)
// make a store that is not there: a command that reads,
// run while the relay's file is gone, must not put an empty one in its place.
std::unique_ptr<StoreConnection> openStore(const Invocation &run, StoreConnection::Opening opening)
{
    // Qt finds database connections by name, and adding one under a name in use replaces the
    // older, hence a unique name for each.
    auto store = std::make_unique<Relay::StoreConnection>(run.config.store.database,
                                                          Relay::uniqueConnectionName(QStringLiteral("command")),
                                                          opening, run.config.server.name);
    if (!store->isOpen()) {
        // Most often a user who may not read the relay's folder: say which
        // file, and how to get at it.
        const Relay::DatabaseUrl &database = run.config.store.database;
        if (database.kind == Relay::DatabaseUrl::Kind::SQLite) {
            // One arg() call fills both places: with two, a "%2" inside the error text would be
            // replaced as well.
            fail(run.io,
                 QStringLiteral("%1 (%2). Run this as root (sudo) or as the relay's own user, who may read "
                                "that file and its folder, or name another relay with --config.")
                     .arg(store->error(), database.path));
        } else {
            fail(run.io, store->error());
        }
        // Only now, since the messages above read the error from the store.
        store.reset();
    }
    return store;
}

}  // namespace Relay::Commands
