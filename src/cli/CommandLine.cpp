// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/CommandLine.h"

#include "admin/ErrorText.h"
#include "admin/PortText.h"
#include "admin/SecretInput.h"
#include "cli/CommandRegistry.h"
#include "cli/ExitCode.h"
#include "cli/PasswordInput.h"
#include "version.h"

#include <QCommandLineParser>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>

#include <array>
#include <cmath>

namespace Cli {

using namespace std::chrono_literals;

namespace {

// Where the console starts when it remembers nothing.
const QString DefaultHost = QStringLiteral("127.0.0.1");
// Kept as text like every other source of a port, so that the default goes through
// Admin::parsePort() in resolveTarget() just as a typed one does.
const QString DefaultPort = QStringLiteral("23073");
// Keep the literal in seconds: the help for --timeout prints its count(), so 10000ms would be the
// same time but be announced as a default of 10000 seconds.
constexpr auto DefaultTimeout = 10s;
// In milliseconds for the same reason: the help for --wait prints this count() as its default.
constexpr auto DefaultWait = 1000ms;
// Bounds that keep the numbers meaningful for a timer.
constexpr double MaxTimeoutSeconds = 24 * 3600;
// The product is worked out in int before it is widened. One day is 86,400,000 and fits; from 25
// days on (2,160,000,000) it would overflow.
constexpr qint64 MaxWaitMs = 24 * 3600 * 1000;
// --help fits a terminal of 80 columns.
constexpr qsizetype HelpWidth = 79;
// The width a synopsis is padded to, not cut to: with the two spaces before it, a short one puts
// its help text at column 16, and a longer one pushes its own help text to the right.
constexpr int HelpCommandColumn = 14;
// The servers command's columns.
constexpr int ServerNameColumn = 12;
// Minimum widths as well: a longer name or address is printed whole and shifts the rest of its
// row.
constexpr int ServerAddressColumn = 28;

const char LicenceText[] = "License GPL-3.0-or-later: GNU GPL version 3 or later "
                           "<https://www.gnu.org/licenses/gpl.html>.\n"
                           "This is free software: you are free to change and redistribute it.\n"
                           "There is NO WARRANTY, to the extent permitted by law.\n";

// Words filled into lines of at most HelpWidth, each line after the first
// indented to where the first began.
QString wrapped(const QString &text, qsizetype indent)
{
    QString out;
    // The caller has already written indent characters on the first line, so counting starts there
    // and not at 0.
    qsizetype column = indent;
    const QStringList words = text.split(u' ');
    for (const QString &word : words) {
        // With 70 columns used, a word of 8 still fits (70 + 1 + 8 = 79) and one of 9 starts a new
        // line. The test for column > indent lets a word too long for any line stand on its own
        // line and overrun it, instead of leaving an empty line before it.
        if (column > indent && column + 1 + word.size() > HelpWidth) {
            out += u'\n' + QString(indent, u' ');
            column = indent;
        } else if (column > indent) {
            out += u' ';
            ++column;
        }
        out += word;
        column += word.size();
    }
    return out;
}

// Goes after Qt's own help text in parseCommandLine(). The commands come from the registry, so a
// new one shows up by itself; the prose below is fixed and has to be kept in step by hand, the
// default address and port and the exit codes included.
QString extraHelp()
{
    QString text = QStringLiteral("\nCommands:\n");
    for (const CommandDescription &command : commandRegistry()) {
        // A negative field width makes arg() pad on the right, which aligns the synopsis to the
        // left.
        const QString head = QStringLiteral("  %1").arg(QLatin1String(command.synopsis), -HelpCommandColumn);
        // The indent is the real length of head, not the column constant, so the wrapped lines
        // stay under the first word even when the synopsis is longer than its column: one of 20
        // characters gives an indent of 22.
        text += head + wrapped(QLatin1String(command.help), head.size()) + u'\n';
    }
    // The whole text is one format string whose only place marker is the %1 for the path of
    // servers.toml. Another percent sign followed by a digit would be taken for a marker too.
    text += QStringLiteral("\nOptions may come before or after the command; put -- before a LINE that begins\n"
                           "with -. Quote a LINE or NAME that holds spaces.\n"
                           "\nWhich server: each of the address, the port and the password is taken from the\n"
                           "first of these that gives it: the option (-H, -p, --password-file), the\n"
                           "server named with -s in %1, the\n"
                           "environment (VANTOR_ADMIN_HOST, VANTOR_ADMIN_PORT, VANTOR_ADMIN_PASSWORD), what\n"
                           "the console remembers in its admin.ini (address and port), else 127.0.0.1 and\n"
                           "23073. With several servers (-s a,b or --all) VANTOR_ADMIN_PASSWORD is used for\n"
                           "none: each takes its password_file, or asks. Scripts should name their\n"
                           "server: without one they follow the console.\n"
                           "\nThe password is never an option: with none of the above, it is asked for\n"
                           "without echo on the terminal (also when stdin is a pipe).\n"
                           "\nThe protocol is plain text, the password included: keep the admin port on\n"
                           "loopback or behind a firewall, and reach it across the internet through an SSH\n"
                           "tunnel (ssh -N -L 23073:127.0.0.1:23073 game-host, then -H 127.0.0.1).\n"
                           "\nServer text is printed as UTF-8; control characters are shown as visible\n"
                           "symbols unless --raw is given. Under status, the server's other lines go to\n"
                           "stderr.\n"
                           "\nExit codes (with several servers, the worst of them):\n"
                           "  0      done\n"
                           "  1      connection failed or lost (cut off by a relay included; how many\n"
                           "         lines were not taken is said), lines the server stopped taking, or\n"
                           "         the output could not be written\n"
                           "  2      usage error: bad option, bad port text, no password, a password\n"
                           "         file that is empty or not UTF-8, an error in servers.toml\n"
                           "  3      password rejected by the server (its line on stderr)\n"
                           "  4      time-out: connecting, the status block, the password file\n"
                           "  5      through a relay: the login turned away (locked out, too many\n"
                           "         logins pending, logins cannot be checked, the relay stopping)\n"
                           "  6      through a relay: a line the admin's role may not send\n"
                           "  7      through a relay: a line not sent, or no status, the game server\n"
                           "         being unreachable\n"
                           "  128+N  ended by signal N before the command had done its part\n")
                .arg(QStringLiteral("$XDG_CONFIG_HOME/vantor-admin/servers.toml"));
    return text;
}

// An error in a file we read: no --help would mend it.
CommandLine fileError(const QString &error)
{
    CommandLine result;
    result.exitCode = ExitCode::Usage;
    result.error = error;
    return result;
}

// For a mistake in the arguments or in a value they fall back on. The hint makes it a message of
// two lines, under the same exit code as fileError().
CommandLine usageError(const QString &error)
{
    CommandLine result;
    result.exitCode = ExitCode::Usage;
    result.error = error + QStringLiteral("\nTry '%1 --help'.").arg(QLatin1String(AppInfo::CliExecutable));
    return result;
}

// A line goes out as one line: a CR or LF inside it would make it two.
bool isOneLine(const QString &text)
{
    return !text.contains(u'\r') && !text.contains(u'\n');
}

}  // namespace

// The order is part of the contract: each entry stands at the index of its Option, because Parser
// finds an option by that number. A new option needs its entry here at the place it has in the
// enum.
std::span<const OptionDescription> optionTable()
{
    // Static, so that the span handed out stays valid after the return; it is built on the first
    // call. The array is sized by OptionCount, so an entry too many does not compile.
    static const std::array<OptionDescription, OptionCount> table = {{
        {Option::Version,
         {QStringLiteral("v"), QStringLiteral("version")},
         {},
         QStringLiteral("Displays version information.")},
        {Option::Server,
         {QStringLiteral("s"), QStringLiteral("server")},
         QStringLiteral("name"),
         QStringLiteral("The server of this name in servers.toml; several, comma-separated, run at once.")},
        {Option::All, {QStringLiteral("all")}, {}, QStringLiteral("Every server in servers.toml, at once.")},
        {Option::Host,
         {QStringLiteral("H"), QStringLiteral("host")},
         QStringLiteral("host"),
         QStringLiteral("Server address, without the port (default: see Which server, below).")},
        {Option::Port,
         {QStringLiteral("p"), QStringLiteral("port")},
         QStringLiteral("port"),
         QStringLiteral("Admin port, as the console reads it: decimal, or hex after $, x or 0x.")},
        {Option::PasswordFile,
         {QStringLiteral("password-file")},
         QStringLiteral("file"),
         QStringLiteral("Read the password from the first line of this file (keep it private: chmod 600); "
                        "- reads the first line of stdin.")},
        {Option::Timeout,
         {QStringLiteral("t"), QStringLiteral("timeout")},
         QStringLiteral("seconds"),
         QStringLiteral("Give up connecting, waiting for a status block or the password file, or on a server that "
                        "takes no lines, after this long (default %1).")
             .arg(DefaultTimeout.count())},
        {Option::Wait,
         {QStringLiteral("w"), QStringLiteral("wait")},
         QStringLiteral("ms"),
         QStringLiteral("After the last line sent, print the server's lines for this long (default %1).")
             .arg(DefaultWait.count())},
        {Option::Json,
         {QStringLiteral("json")},
         {},
         QStringLiteral("Print JSON: status one object; servers one per server; the other commands but shell "
                        "one per server line, {\"time\": ..., \"line\": ...}.")},
        {Option::Quiet,
         {QStringLiteral("q"), QStringLiteral("quiet")},
         {},
         QStringLiteral("status: leave out the server's other lines, so that only errors reach stderr.")},
        {Option::Raw,
         {QStringLiteral("raw")},
         {},
         QStringLiteral("Print the server's lines byte for byte, control characters included.")},
        {Option::Timestamps,
         {QStringLiteral("timestamps")},
         {},
         QStringLiteral("Begin each server line with the local time (ISO 8601, milliseconds), as for a log.")},
    }};
    return table;
}

namespace {

// The parser for the table, each option at its Option's index.
struct Parser
{
    QCommandLineParser parser;
    // Our own -h, --help: Qt's would add a --help-all about options of Qt's
    // that a command-line client does not have.
    std::optional<QCommandLineOption> help;
    // Filled by setUp() in table order; isSet() and value() below index it with the enum's value
    // and are usable only after that.
    QList<QCommandLineOption> options;

    bool isSet(Option option) const { return parser.isSet(options.at(qsizetype(option))); }
    // For an option given more than once this is the last value typed, and an empty string when it
    // was not given. readServers() therefore uses values() to see every -s.
    QString value(Option option) const { return parser.value(options.at(qsizetype(option))); }
};

// Run once on a fresh Parser and before parse(), which knows only the options added by then.
void setUp(Parser &parser)
{
    parser.parser.setApplicationDescription(
        QStringLiteral("Administers a game server over its admin port from scripts, cron jobs and\n"
                       "terminals. It speaks to the server as the %1 window does.")
            .arg(QLatin1String(AppInfo::Name)));
    // In an optional because QCommandLineOption has no default constructor, while Parser is
    // created empty and filled here.
    parser.help.emplace(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                        QStringLiteral("Displays this help and exits."));
    parser.parser.addOption(*parser.help);
    for (const OptionDescription &option : optionTable()) {
        // Checks the table's order in debug builds only; in a release build a misplaced entry
        // would make isSet() and value() answer for another option without a word.
        Q_ASSERT(qsizetype(option.option) == parser.options.size());
        // The value name decides how Qt parses the option: with one, the next word is its value;
        // without, the option is a flag and the next word stays a positional argument.
        parser.options.append(option.valueName.isEmpty()
                                  ? QCommandLineOption(option.names, option.help)
                                  : QCommandLineOption(option.names, option.help, option.valueName));
    }
    parser.parser.addOptions(parser.options);
    QStringList names;
    for (const CommandDescription &command : commandRegistry())
        names.append(QLatin1String(command.name));
    // The help text calls this last name the default, so the registry has to end with
    // DefaultCommand for it to be true. takeLast() also needs at least one command in the
    // registry.
    const QString last = names.takeLast();
    // These two only describe the arguments for the help; Qt does not check their number.
    // readCommand() does.
    parser.parser.addPositionalArgument(
        QStringLiteral("command"), QStringLiteral("%1 or %2 (default).").arg(names.join(QStringLiteral(", ")), last),
        QStringLiteral("[command]"));
    parser.parser.addPositionalArgument(QStringLiteral("arguments"), QStringLiteral("The command's arguments."),
                                        QStringLiteral("[arguments...]"));
}

// Qt names an unknown option without its dashes; give them back, as typed.
QString parseErrorText(const Parser &parser)
{
    const QStringList unknown = parser.parser.unknownOptionNames();
    // Parsing also fails for other causes, such as an option without its value; no name is unknown
    // then, and Qt's own text says what is wrong.
    if (unknown.isEmpty())
        return parser.parser.errorText();
    QStringList dashed;
    for (const QString &name : unknown)
        dashed.append((name.size() == 1 ? QStringLiteral("'-") : QStringLiteral("'--")) + name + u'\'');
    return (dashed.size() == 1 ? QStringLiteral("Unknown option %1.") : QStringLiteral("Unknown options %1."))
        .arg(dashed.join(QStringLiteral(", ")));
}

// The commands that take an option of their own, for its error message.
QString ownersOf(const QString &option)
{
    // Expects an option that at least one command owns, or takeLast() below would run on an empty
    // list; readCommand() passes only names it collected from the registry. Three owners a, b and
    // c read as "the a, b and c commands".
    QStringList owners;
    for (const CommandDescription &command : commandRegistry()) {
        if (command.ownOptions.contains(option))
            owners.append(QLatin1String(command.name));
    }
    if (owners.size() == 1)
        return QStringLiteral("the %1 command").arg(owners.first());
    const QString last = owners.takeLast();
    return QStringLiteral("the %1 and %2 commands").arg(owners.join(QStringLiteral(", ")), last);
}

// The command, its arguments, and the options that belong to some commands only.
std::optional<CommandLine> readCommand(const Parser &parser, CliOptions &options)
{
    // Like the other steps that return an optional, this gives nullopt when all is well and a
    // finished result to hand back when not. It needs only the parsed arguments and the registry,
    // so a mistyped command is reported before any file is read.
    QStringList positional = parser.parser.positionalArguments();
    // takeFirst() also removes the command from the list, so what remains are its arguments alone.
    // With no word at all the default command runs without arguments.
    options.command = positional.isEmpty() ? QLatin1String(DefaultCommand) : positional.takeFirst();
    options.arguments = positional;
    const CommandDescription *command = findCommand(options.command);
    if (!command)
        return usageError(QStringLiteral("Unknown command '%1'.").arg(options.command));
    // A negative maxArguments means no upper limit.
    if (options.arguments.size() < command->minArguments
        || (command->maxArguments >= 0 && options.arguments.size() > command->maxArguments)) {
        const QString synopsis = QLatin1String(command->synopsis);
        QString usage = QStringLiteral("Usage: %1 [options] %2").arg(QLatin1String(AppInfo::CliExecutable), synopsis);
        // Too many arguments often come from missing quotes: a LINE of two words typed without
        // them arrives as two arguments. A synopsis that holds both words gets the hint for NAME.
        if (synopsis.contains(QLatin1String("NAME")) || synopsis.contains(QLatin1String("LINE")))
            usage +=
                QStringLiteral(" (quote a %1 that holds spaces)")
                    .arg(synopsis.contains(QLatin1String("NAME")) ? QStringLiteral("NAME") : QStringLiteral("LINE"));
        return usageError(usage);
    }
    // Checked for every command, before it is known which arguments end up as lines to the server.
    for (const QString &argument : std::as_const(options.arguments)) {
        if (!isOneLine(argument))
            return usageError(QStringLiteral("A line to send cannot hold a line break."));
    }
    // Several commands may own the same option; the set makes each name be tested once. Its order
    // is not fixed, so with two misplaced options either may be the one reported.
    QSet<QString> owned;
    for (const CommandDescription &owner : commandRegistry()) {
        for (const QString &name : owner.ownOptions)
            owned.insert(name);
    }
    for (const QString &name : std::as_const(owned)) {
        // Qt matches an option under any of its names, so one typed in its short form is caught by
        // its long name too. The message puts two dashes before the name, so ownOptions should
        // list long names.
        if (parser.parser.isSet(name) && !command->ownOptions.contains(name))
            return usageError(QStringLiteral("--%1 belongs to %2.").arg(name, ownersOf(name)));
    }
    options.json = parser.isSet(Option::Json);
    options.quiet = parser.isSet(Option::Quiet);
    options.raw = parser.isSet(Option::Raw);
    options.timestamps = parser.isSet(Option::Timestamps);
    return std::nullopt;
}

// Both defaults are set first and replaced only by a value that passed its check.
std::optional<CommandLine> readTimes(const Parser &parser, CliOptions &options)
{
    options.timeout = DefaultTimeout;
    if (parser.isSet(Option::Timeout)) {
        bool ok = false;
        const double seconds = parser.value(Option::Timeout).toDouble(&ok);
        if (!ok || !std::isfinite(seconds) || seconds <= 0 || seconds > MaxTimeoutSeconds)
            return usageError(
                QStringLiteral("--timeout wants seconds above 0, not '%1'.").arg(parser.value(Option::Timeout)));
        // 2.5 becomes 2500 ms. A value such as 0.0004 is above 0 but rounds to 0 ms, so it is
        // raised to 1 and the limit stays above zero.
        options.timeout = std::chrono::milliseconds(std::max<qint64>(1, std::llround(seconds * 1000)));
    }
    options.wait = DefaultWait;
    if (parser.isSet(Option::Wait)) {
        bool ok = false;
        // Whole milliseconds only: "1.5" or "1s" does not convert and is refused. 0 is allowed and
        // means no added wait for answers.
        const qint64 ms = parser.value(Option::Wait).toLongLong(&ok);
        if (!ok || ms < 0 || ms > MaxWaitMs)
            return usageError(
                QStringLiteral("--wait wants milliseconds, 0 or more, not '%1'.").arg(parser.value(Option::Wait)));
        options.wait = std::chrono::milliseconds(ms);
    }
    return std::nullopt;
}

// "host:port" in the place of an address: the port has an option of its own.
// An IPv6 address has several colons and stays as it is.
bool holdsPort(const QString &host)
{
    // Matches exactly one colon outside brackets: "host:23073", "host:" and "[::1]:23073" do,
    // while "::1" and "[::1]" do not.
    static const QRegularExpression hostAndPort(QStringLiteral("^(\\[.*\\]|[^:]*):[^:]*$"));
    return hostAndPort.match(host).hasMatch();
}

QString hostWithPortError(const QString &where, const QString &host)
{
    // Called only after holdsPort() has matched, so there is a colon and the last one stands
    // before the port. "[::1]:23073" splits into "[::1]" and "23073", and the brackets come off
    // below, which makes the advice "-H ::1 -p 23073".
    const qsizetype colon = host.lastIndexOf(u':');
    QString address = host.left(colon);
    if (address.startsWith(u'[') && address.endsWith(u']'))
        address = address.sliced(1, address.size() - 2);
    return QStringLiteral("%1 takes an address without a port: use -p for the port (-H %2 -p %3).")
        .arg(where, address, host.mid(colon + 1));
}

// One value as it comes down the order of sources: the first that has it wins.
struct Pick
{
    QString value;
    QString source;  // for messages: "-p", "VANTOR_ADMIN_PORT", "servers.toml", "admin.ini"
    bool found = false;

    // Whether a source has a value is told apart from the value itself. An empty -H counts as
    // given and stops the search, so it can be reported as a mistake instead of giving way to the
    // environment or admin.ini.
    void offer(bool has, const QString &candidate, const QString &from)
    {
        if (found || !has)
            return;
        value = candidate;
        source = from;
        found = true;
    }
};

// Address, port and password file of one target, by the order in Sources.
std::optional<CommandLine> resolveTarget(const Parser &parser, const Sources &sources, const NamedServer *server,
                                         ServerTarget &target, QStringList &warnings, bool &iniRead,
                                         Settings::AdminIniRead &ini)
{
    // Address and port are looked up apart, so they may come from different sources: -p can go
    // with the address of a named server. The order of the offer() calls is the order of
    // precedence; moving one changes which server a command reaches.
    Pick host;
    Pick port;
    host.offer(parser.isSet(Option::Host), parser.value(Option::Host), QStringLiteral("-H"));
    port.offer(parser.isSet(Option::Port), parser.value(Option::Port), QStringLiteral("-p"));
    // -s is typed as an option is: what the named server gives beats the
    // environment, which a shell may have exported for another server.
    if (server) {
        host.offer(!server->host.isEmpty(), server->host, QStringLiteral("servers.toml"));
        // The arguments are evaluated before offer() looks at the first one, so the port needs its
        // own test here: reading an empty optional is undefined.
        port.offer(server->port.has_value(), server->port ? QString::number(*server->port) : QString(),
                   QStringLiteral("servers.toml"));
    }
    // A variable that is set but empty counts as not set, unlike an empty -H or -p.
    host.offer(!sources.hostVariable.isEmpty(), sources.hostVariable, QLatin1String(HostVariable));
    port.offer(!sources.portVariable.isEmpty(), sources.portVariable, QLatin1String(PortVariable));
    if (!host.found || !port.found) {
        // admin.ini is read only when a value is still missing, and once for all targets: the
        // caller keeps iniRead and ini across calls, so a failed read warns once and not for each
        // server.
        if (!iniRead && sources.remembered) {
            ini = sources.remembered();
            iniRead = true;
            // Not being able to read it does not end the run; the built-in defaults below still
            // apply.
            if (!ini.ok)
                warnings.append(Admin::errorBoxText(ini.error));
        }
        host.offer(!ini.values.ip.isEmpty(), ini.values.ip, QStringLiteral("admin.ini"));
        port.offer(!ini.values.port.isEmpty(), ini.values.port, QStringLiteral("admin.ini"));
    }
    // Offered without a condition, so from here on both values are found.
    host.offer(true, DefaultHost, {});
    port.offer(true, DefaultPort, {});

    // Only an empty -H gets here: the other sources offer an address only when it is not empty.
    if (host.value.isEmpty())
        return usageError(QStringLiteral("%1 needs an address.").arg(host.source));
    if (host.source != QLatin1String("admin.ini") && holdsPort(host.value))
        return usageError(hostWithPortError(host.source, host.value));
    target.host = host.value;
    // Every port passes the same parser, whichever source it came from; the number from
    // servers.toml was turned into text above for this.
    const Admin::PortParse parsed = Admin::parsePort(port.value);
    if (!parsed.port) {
        const QString error = Admin::errorBoxText(parsed.error);
        // An error in -p is about what was just typed and stands alone; for any other source its
        // name goes in front, so the user knows which setting to correct.
        return usageError(port.source == QLatin1String("-p") ? error : port.source + QStringLiteral(": ") + error);
    }
    target.port = *parsed.port;

    // The password: --password-file, else the named server's file, else the
    // environment (read later, where it is taken out of the environment; never
    // for a run against several servers), else the prompt.
    if (parser.isSet(Option::PasswordFile))
        target.passwordFile = parser.value(Option::PasswordFile);
    else if (server)
        target.passwordFile = server->passwordFile;
    return std::nullopt;
}

// The servers named with -s (comma-separated) or --all, as listed in servers.toml.
std::optional<CommandLine> readServers(const Parser &parser, const Sources &sources, ServerList &list,
                                       QList<const NamedServer *> &picked)
{
    // picked holds pointers into list.servers, so the caller has to keep list alive and unchanged
    // for as long as it uses them.
    const bool all = parser.isSet(Option::All);
    // No server was asked for: picked stays empty and servers.toml is not read, so an error in it
    // cannot stop such a run.
    if (!all && !parser.isSet(Option::Server))
        return std::nullopt;
    if (all && parser.isSet(Option::Server))
        return usageError(QStringLiteral("-s and --all: give one of them."));
    // The reader may be unset, as in the parseCommandLine() overload that takes only remembered;
    // that counts as an empty list.
    list = sources.servers ? sources.servers() : ServerList{};
    if (!list.error.isEmpty())
        return fileError(list.error);
    if (all) {
        if (list.servers.isEmpty())
            return fileError(QStringLiteral("%1: no servers to run --all against").arg(list.path));
        // Iterating over the const list keeps QList from detaching, so the addresses taken are
        // those of the elements in the caller's list.
        for (const NamedServer &server : std::as_const(list.servers))
            picked.append(&server);
        return std::nullopt;
    }
    // -s may be repeated and each one may hold several names: "-s a,b -s c" picks a, b and c in
    // that order, and spaces around a name are dropped.
    for (const QString &value : parser.parser.values(parser.options.at(qsizetype(Option::Server)))) {
        for (const QString &name : value.split(u',')) {
            const NamedServer *server = list.find(name.trimmed());
            if (!server) {
                QStringList known;
                for (const NamedServer &each : std::as_const(list.servers))
                    known.append(each.name);
                return fileError(QStringLiteral("%1: no server named '%2' (%3)")
                                     .arg(list.path, name.trimmed(),
                                          known.isEmpty()
                                              ? QStringLiteral("it names none")
                                              : QStringLiteral("it names ") + known.join(QStringLiteral(", "))));
            }
            // A server named twice is run once. "-s a,a" thus picks one server and passes the
            // checks that refuse several.
            if (!picked.contains(server))
                picked.append(server);
        }
    }
    return std::nullopt;
}

QByteArray jsonText(const QString &text)
{
    // Wrapped in an array so that Qt does the quoting and escaping; the brackets are then cut off:
    // ["x"] has 5 bytes, and the 3 from index 1 are "x" with its quotes. This needs the compact
    // format, which adds no spaces or line breaks.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.sliced(1, array.size() - 2);
}

// The servers command: the list, read here, with no connection.
CommandLine listServers(const Sources &sources, bool json)
{
    const ServerList list = sources.servers ? sources.servers() : ServerList{};
    if (!list.error.isEmpty())
        return fileError(list.error);
    CommandLine result;
    QStringList rows;
    for (const NamedServer &server : list.servers) {
        // An empty text stands for no port in both forms below: null in JSON, a dash in the table.
        const QString port = server.port ? QString::number(*server.port) : QString();
        if (json) {
            // Put together by hand, which keeps the fields in this order; QJsonObject would sort
            // them by key. Each server is one object on a line of its own, such as
            // {"name":"a","host":null,"port":23073,"passwordFile":null}, with the port as a
            // number.
            QByteArray line = "{\"name\":" + jsonText(server.name)
                + ",\"host\":" + (server.host.isEmpty() ? QByteArray("null") : jsonText(server.host))
                + ",\"port\":" + (port.isEmpty() ? QByteArray("null") : port.toUtf8()) + ",\"passwordFile\":"
                + (server.passwordFile.isEmpty() ? QByteArray("null") : jsonText(server.passwordFile)) + "}\n";
            result.output += QString::fromUtf8(line);
        } else {
            // What the file leaves out shows as a dash, so a server with neither address nor port
            // reads "-:-". The defaults that would fill the gap are not looked up here.
            const QString where = (server.host.isEmpty() ? QStringLiteral("-") : server.host) + u':'
                + (port.isEmpty() ? QStringLiteral("-") : port);
            rows.append(QStringLiteral("%1  %2  %3")
                            .arg(server.name, -ServerNameColumn)
                            .arg(where, -ServerAddressColumn)
                            .arg(server.passwordFile.isEmpty() ? QStringLiteral("-") : server.passwordFile)
                            .trimmed());
        }
    }
    // An empty list prints nothing at all, not an empty line.
    if (!json && !rows.isEmpty())
        result.output = rows.join(u'\n') + u'\n';
    return result;
}

}  // namespace

Sources systemSources()
{
    // The two files are passed as functions and read only if parsing needs them; the variables are
    // read right here. Of the password variable only its presence is noted, not its value.
    Sources sources;
    sources.remembered = [] { return Settings::readAdminIni(Settings::adminIniLocation()); };
    sources.servers = [] { return readServerList(serverListLocation()); };
    sources.hostVariable = qEnvironmentVariable(HostVariable);
    sources.portVariable = qEnvironmentVariable(PortVariable);
    sources.passwordVariable = qEnvironmentVariableIsSet(Admin::PasswordVariable);
    return sources;
}

CommandLine parseCommandLine(const QStringList &arguments, const std::function<Settings::AdminIniRead()> &remembered)
{
    // Leaves the server list and the address and port variables empty, so the outcome depends on
    // the arguments and remembered alone, not on the caller's environment.
    Sources sources;
    sources.remembered = remembered;
    return parseCommandLine(arguments, sources);
}

CommandLine parseCommandLine(const QStringList &arguments, const Sources &sources)
{
    Parser parser;
    setUp(parser);
    // parse() reports failure to us, where process() would print the error and end the program by
    // itself.
    if (!parser.parser.parse(arguments))
        return usageError(parseErrorText(parser));
    CommandLine result;
    // Before the command is checked, so --help works with a missing or wrong command too. An
    // option that does not parse is still an error first, and --help wins over --version.
    if (parser.parser.isSet(*parser.help)) {
        result.output = parser.parser.helpText() + extraHelp();
        return result;
    }
    if (parser.isSet(Option::Version)) {
        result.output = QStringLiteral("%1 %2\n%3")
                            .arg(QLatin1String(AppInfo::CliExecutable), QLatin1String(AppInfo::Version),
                                 QLatin1String(LicenceText));
        return result;
    }

    CliOptions options;
    if (std::optional<CommandLine> error = readCommand(parser, options))
        return *error;
    // Ends here: this command connects to nothing, so no time-out, password file or target is
    // worked out for it.
    if (options.command == QLatin1String(ServersCommand)) {
        if (parser.isSet(Option::Server) || parser.isSet(Option::All))
            return usageError(QStringLiteral("servers lists them all: it takes no -s or --all."));
        return listServers(sources, options.json);
    }
    if (std::optional<CommandLine> error = readTimes(parser, options))
        return *error;
    if (parser.isSet(Option::PasswordFile) && parser.value(Option::PasswordFile).isEmpty())
        return usageError(QStringLiteral("--password-file needs a file name."));

    // Declared in this function because picked points into it and is used down to the last loop.
    ServerList list;
    QList<const NamedServer *> picked;
    if (std::optional<CommandLine> error = readServers(parser, sources, list, picked))
        return *error;
    // Also reached when no command was typed, since readCommand() has put the default in its
    // place: "-s a,b" alone ends here.
    if (picked.size() > 1 && options.command == QLatin1String(DefaultCommand))
        return usageError(QStringLiteral("shell talks to one server; name one with -s."));
    // Standard input can be read through only once, so a second server would find no password
    // there.
    if (picked.size() > 1 && parser.isSet(Option::PasswordFile)
        && parser.value(Option::PasswordFile) == QLatin1String("-"))
        return usageError(QStringLiteral("--password-file - is read once, for one server."));

    bool iniRead = false;
    Settings::AdminIniRead ini;
    ini.ok = true;
    ServerTarget first;
    // The first server, or none, is resolved even when several are picked, so the single-target
    // fields below are filled in either case. The loop resolves it again into a target of its own;
    // admin.ini is not read a second time for that.
    if (std::optional<CommandLine> error = resolveTarget(parser, sources, picked.isEmpty() ? nullptr : picked.first(),
                                                         first, result.warnings, iniRead, ini)) {
        // The error is a new result without the warnings gathered so far; they are carried over
        // because an unreadable admin.ini may be why a value is missing.
        error->warnings = result.warnings;
        return *error;
    }
    options.host = first.host;
    options.port = first.port;
    options.passwordFile = first.passwordFile;
    if (!picked.isEmpty())
        options.serverName = picked.first()->name;
    // targets is filled only for more than one server. One picked with -s is described by the
    // fields above and serverName, and targets stays empty.
    if (picked.size() > 1) {
        for (const NamedServer *server : std::as_const(picked)) {
            ServerTarget target;
            target.name = server->name;
            // The first server that cannot be resolved ends the whole command, before any of them
            // is contacted.
            if (std::optional<CommandLine> error =
                    resolveTarget(parser, sources, server, target, result.warnings, iniRead, ini)) {
                error->warnings = result.warnings;
                return *error;
            }
            options.targets.append(target);
        }
    }
    // Set only on this path: help, version, the server list and errors return earlier, with an
    // output or an error in the result instead.
    result.options = options;
    return result;
}

}  // namespace Cli
