// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/CommandLine.h"

#include "admin/ErrorText.h"
#include "admin/PortText.h"
#include "cli/CommandRegistry.h"
#include "cli/ExitCode.h"
#include "version.h"

#include <QCommandLineParser>

#include <array>
#include <cmath>

namespace Cli {

using namespace std::chrono_literals;

namespace {

// Where the console starts when it remembers nothing.
const QString DefaultHost = QStringLiteral("127.0.0.1");
const QString DefaultPort = QStringLiteral("23073");
constexpr auto DefaultTimeout = 10s;
constexpr auto DefaultWait = 1000ms;
// Bounds that keep the numbers meaningful for a timer.
constexpr double MaxTimeoutSeconds = 24 * 3600;
constexpr qint64 MaxWaitMs = 24 * 3600 * 1000;
// --help fits a terminal of 80 columns.
constexpr qsizetype HelpWidth = 79;
constexpr int HelpCommandColumn = 14;

// Words filled into lines of at most HelpWidth, each line after the first
// indented to where the first began.
QString wrapped(const QString &text, qsizetype indent)
{
    QString out;
    qsizetype column = indent;
    const QStringList words = text.split(u' ');
    for (const QString &word : words) {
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

QString extraHelp()
{
    QString text = QStringLiteral("\nCommands:\n");
    for (const CommandDescription &command : commandRegistry()) {
        const QString head = QStringLiteral("  %1").arg(QLatin1String(command.synopsis), -HelpCommandColumn);
        text += head + wrapped(QLatin1String(command.help), head.size()) + u'\n';
    }
    text += QStringLiteral("\nOptions may come before or after the command; put -- before a LINE that begins\n"
                           "with -. Quote a LINE or NAME that holds spaces.\n"
                           "\nThe password is never an option. It is taken from --password-file FILE (its\n"
                           "first line), else from the environment variable VANTOR_ADMIN_PASSWORD, else\n"
                           "asked for without echo when stdin is a terminal.\n"
                           "\nServer text is printed as UTF-8; control characters are shown as visible\n"
                           "symbols unless --raw is given. Under status, the server's other lines go to\n"
                           "stderr.\n"
                           "\nExit codes:\n"
                           "  0      done\n"
                           "  1      connection failed or lost, lines the server stopped taking, or\n"
                           "         the output could not be written\n"
                           "  2      usage error: bad option, bad port text, no password, a password\n"
                           "         file that is empty or not UTF-8\n"
                           "  3      password rejected by the server (its line on stderr)\n"
                           "  4      time-out: connecting, the status block, the password file\n"
                           "  128+N  ended by signal N before the command had done its part\n");
    return text;
}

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

std::span<const OptionDescription> optionTable()
{
    static const std::array<OptionDescription, OptionCount> table = {{
        {Option::Version,
         {QStringLiteral("v"), QStringLiteral("version")},
         {},
         QStringLiteral("Displays version information.")},
        {Option::Host,
         {QStringLiteral("H"), QStringLiteral("host")},
         QStringLiteral("host"),
         QStringLiteral("Server address (default: the one the console remembers, else %1).").arg(DefaultHost)},
        {Option::Port,
         {QStringLiteral("p"), QStringLiteral("port")},
         QStringLiteral("port"),
         QStringLiteral("Admin port, as the console reads it: decimal, or hex after $, x or 0x "
                        "(default: the remembered one, else %1).")
             .arg(DefaultPort)},
        {Option::PasswordFile,
         {QStringLiteral("password-file")},
         QStringLiteral("file"),
         QStringLiteral("Read the password from the first line of this file (keep it private: chmod 600).")},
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
         QStringLiteral("status: print one JSON object instead of the table.")},
        {Option::Raw,
         {QStringLiteral("raw")},
         {},
         QStringLiteral("Print the server's lines byte for byte, control characters included.")},
        {Option::Timestamps,
         {QStringLiteral("timestamps")},
         {},
         QStringLiteral("Begin each server line with the local time (ISO 8601), as for a log.")},
    }};
    return table;
}

namespace {

// The parser for the table, each option at its Option's index.
struct Parser
{
    QCommandLineParser parser;
    std::optional<QCommandLineOption> help;  // Qt's own: -h, --help, --help-all
    QList<QCommandLineOption> options;

    bool isSet(Option option) const { return parser.isSet(options.at(qsizetype(option))); }
    QString value(Option option) const { return parser.value(options.at(qsizetype(option))); }
};

void setUp(Parser &parser)
{
    parser.parser.setApplicationDescription(
        QStringLiteral("Administers a game server over its admin port from scripts, cron jobs and\n"
                       "terminals. It speaks to the server as the %1 window does and connects\n"
                       "to the address and port that the window remembers.")
            .arg(QLatin1String(AppInfo::Name)));
    parser.help = parser.parser.addHelpOption();
    for (const OptionDescription &option : optionTable()) {
        Q_ASSERT(qsizetype(option.option) == parser.options.size());
        parser.options.append(option.valueName.isEmpty()
                                  ? QCommandLineOption(option.names, option.help)
                                  : QCommandLineOption(option.names, option.help, option.valueName));
    }
    parser.parser.addOptions(parser.options);
    QStringList names;
    for (const CommandDescription &command : commandRegistry())
        names.append(QLatin1String(command.name));
    const QString last = names.takeLast();
    parser.parser.addPositionalArgument(
        QStringLiteral("command"), QStringLiteral("%1 or %2 (default).").arg(names.join(QStringLiteral(", ")), last),
        QStringLiteral("[command]"));
    parser.parser.addPositionalArgument(QStringLiteral("arguments"), QStringLiteral("The command's arguments."),
                                        QStringLiteral("[arguments...]"));
}

// The command, its arguments, and the options that belong to one command only.
std::optional<CommandLine> readCommand(const Parser &parser, CliOptions &options)
{
    QStringList positional = parser.parser.positionalArguments();
    options.command = positional.isEmpty() ? QLatin1String(DefaultCommand) : positional.takeFirst();
    options.arguments = positional;
    const CommandDescription *command = findCommand(options.command);
    if (!command)
        return usageError(QStringLiteral("Unknown command '%1'.").arg(options.command));
    if (options.arguments.size() < command->minArguments
        || (command->maxArguments >= 0 && options.arguments.size() > command->maxArguments)) {
        return usageError(QStringLiteral("Usage: %1 [options] %2 (quote a NAME that holds spaces)")
                              .arg(QLatin1String(AppInfo::CliExecutable), QLatin1String(command->synopsis)));
    }
    for (const QString &argument : std::as_const(options.arguments)) {
        if (!isOneLine(argument))
            return usageError(QStringLiteral("A line to send cannot hold a line break."));
    }
    // An option some command owns is an error with any other.
    for (const CommandDescription &owner : commandRegistry()) {
        for (const QString &name : owner.ownOptions) {
            if (parser.parser.isSet(name) && !command->ownOptions.contains(name)) {
                return usageError(
                    QStringLiteral("--%1 belongs to the %2 command.").arg(name, QLatin1String(owner.name)));
            }
        }
    }
    options.json = parser.isSet(Option::Json);
    options.raw = parser.isSet(Option::Raw);
    options.timestamps = parser.isSet(Option::Timestamps);
    return std::nullopt;
}

std::optional<CommandLine> readTimes(const Parser &parser, CliOptions &options)
{
    options.timeout = DefaultTimeout;
    if (parser.isSet(Option::Timeout)) {
        bool ok = false;
        const double seconds = parser.value(Option::Timeout).toDouble(&ok);
        if (!ok || !std::isfinite(seconds) || seconds <= 0 || seconds > MaxTimeoutSeconds)
            return usageError(
                QStringLiteral("--timeout wants seconds above 0, not '%1'.").arg(parser.value(Option::Timeout)));
        options.timeout = std::chrono::milliseconds(std::max<qint64>(1, std::llround(seconds * 1000)));
    }
    options.wait = DefaultWait;
    if (parser.isSet(Option::Wait)) {
        bool ok = false;
        const qint64 ms = parser.value(Option::Wait).toLongLong(&ok);
        if (!ok || ms < 0 || ms > MaxWaitMs)
            return usageError(
                QStringLiteral("--wait wants milliseconds, 0 or more, not '%1'.").arg(parser.value(Option::Wait)));
        options.wait = std::chrono::milliseconds(ms);
    }
    return std::nullopt;
}

// Address and port: given, else remembered by the console, else the defaults.
std::optional<CommandLine> readTarget(const Parser &parser, const std::function<Settings::AdminIniRead()> &remembered,
                                      CliOptions &options, QStringList &warnings)
{
    QString host = parser.value(Option::Host);
    QString portText = parser.value(Option::Port);
    if (!parser.isSet(Option::Host) || !parser.isSet(Option::Port)) {
        const Settings::AdminIniRead ini = remembered();
        if (!ini.ok)
            warnings.append(Admin::errorBoxText(ini.error));
        if (!parser.isSet(Option::Host))
            host = ini.values.ip;
        if (!parser.isSet(Option::Port))
            portText = ini.values.port;
    }
    options.host = host.isEmpty() ? DefaultHost : host;
    if (portText.isEmpty() && !parser.isSet(Option::Port))
        portText = DefaultPort;
    const Admin::PortParse port = Admin::parsePort(portText);
    if (!port.port)
        return usageError(Admin::errorBoxText(port.error));
    options.port = *port.port;
    return std::nullopt;
}

}  // namespace

CommandLine parseCommandLine(const QStringList &arguments, const std::function<Settings::AdminIniRead()> &remembered)
{
    Parser parser;
    setUp(parser);
    if (!parser.parser.parse(arguments))
        return usageError(parser.parser.errorText());
    CommandLine result;
    if (parser.parser.isSet(*parser.help)) {
        result.output = parser.parser.helpText() + extraHelp();
        return result;
    }
    if (parser.isSet(Option::Version)) {
        result.output =
            QStringLiteral("%1 %2\n").arg(QLatin1String(AppInfo::CliExecutable), QLatin1String(AppInfo::Version));
        return result;
    }

    CliOptions options;
    if (std::optional<CommandLine> error = readCommand(parser, options))
        return *error;
    if (std::optional<CommandLine> error = readTimes(parser, options))
        return *error;
    options.passwordFile = parser.value(Option::PasswordFile);
    if (parser.isSet(Option::PasswordFile) && options.passwordFile.isEmpty())
        return usageError(QStringLiteral("--password-file needs a file name."));
    if (std::optional<CommandLine> error = readTarget(parser, remembered, options, result.warnings)) {
        error->warnings = result.warnings;
        return *error;
    }
    result.options = options;
    return result;
}

}  // namespace Cli
