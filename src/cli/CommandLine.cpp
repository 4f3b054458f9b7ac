// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/CommandLine.h"

#include "admin/ErrorText.h"
#include "admin/PortText.h"
#include "cli/ExitCode.h"
#include "version.h"

#include <QCommandLineParser>

#include <array>
#include <cmath>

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

struct CommandUsage
{
    const char *name;
    const char *synopsis;
    int minArguments;
    int maxArguments;  // -1: any number
    const char *description;
};

const std::array<CommandUsage, 8> Commands = {{
    {"send", "send LINE...", 1, -1,
     "Send each LINE as one command line, in order, then print the server's lines for --wait."},
    {"status", "status", 0, 0,
     "Ask for the status block and print the players and the match as a table (with --json: one JSON "
     "object)."},
    {"kick", "kick NAME", 1, 1, "Send \"/kick NAME\", then print the server's lines for --wait."},
    {"ban", "ban NAME", 1, 1, "Send \"/ban NAME\", likewise."},
    {"admin", "admin NAME", 1, 1, "Send \"/adm NAME\", likewise."},
    {"shutdown", "shutdown", 0, 0,
     "Send \"SHUTDOWN\", then print the server's lines until it closes, at most for --wait."},
    {"tail", "tail", 0, 0,
     "Print every server line as it arrives, until the server closes or SIGINT or SIGTERM comes."},
    {"shell", "shell", 0, 0,
     "The default. Send each line read from stdin (on a terminal with line editing and history) and "
     "print the server's lines as they arrive; ends at the end of the input (Ctrl-D), after --wait."},
}};

const CommandUsage *findCommand(const QString &name)
{
    for (const CommandUsage &usage : Commands) {
        if (name == QLatin1String(usage.name))
            return &usage;
    }
    return nullptr;
}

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
    for (const CommandUsage &usage : Commands) {
        const QString head = QStringLiteral("  %1").arg(QLatin1String(usage.synopsis), -HelpCommandColumn);
        text += head + wrapped(QLatin1String(usage.description), head.size()) + u'\n';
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

CommandLine parseCommandLine(const QStringList &arguments, const std::function<Settings::AdminIniRead()> &remembered)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Administers a game server over its admin port from scripts, cron jobs and\n"
                       "terminals. It speaks to the server as the %1 window does and connects\n"
                       "to the address and port that the window remembers.")
            .arg(QLatin1String(AppInfo::Name)));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption({QStringLiteral("v"), QStringLiteral("version")},
                                           QStringLiteral("Displays version information."));
    const QCommandLineOption hostOption(
        {QStringLiteral("H"), QStringLiteral("host")},
        QStringLiteral("Server address (default: the one the console remembers, else %1).").arg(DefaultHost),
        QStringLiteral("host"));
    const QCommandLineOption portOption(
        {QStringLiteral("p"), QStringLiteral("port")},
        QStringLiteral("Admin port, as the console reads it: decimal, or hex after $, x or 0x "
                       "(default: the remembered one, else %1).")
            .arg(DefaultPort),
        QStringLiteral("port"));
    const QCommandLineOption passwordFileOption(
        QStringLiteral("password-file"),
        QStringLiteral("Read the password from the first line of this file (keep it private: chmod 600)."),
        QStringLiteral("file"));
    const QCommandLineOption timeoutOption(
        {QStringLiteral("t"), QStringLiteral("timeout")},
        QStringLiteral("Give up connecting, waiting for a status block or the password file, or on a server that "
                       "takes no lines, after this long (default %1).")
            .arg(DefaultTimeout.count()),
        QStringLiteral("seconds"));
    const QCommandLineOption waitOption(
        {QStringLiteral("w"), QStringLiteral("wait")},
        QStringLiteral("After the last line sent, print the server's lines for this long (default %1).")
            .arg(DefaultWait.count()),
        QStringLiteral("ms"));
    const QCommandLineOption jsonOption(QStringLiteral("json"),
                                        QStringLiteral("status: print one JSON object instead of the table."));
    const QCommandLineOption rawOption(
        QStringLiteral("raw"), QStringLiteral("Print the server's lines byte for byte, control characters included."));
    const QCommandLineOption timestampsOption(
        QStringLiteral("timestamps"),
        QStringLiteral("Begin each server line with the local time (ISO 8601), as for a log."));
    parser.addOptions({versionOption, hostOption, portOption, passwordFileOption, timeoutOption, waitOption, jsonOption,
                       rawOption, timestampsOption});
    parser.addPositionalArgument(QStringLiteral("command"),
                                 QStringLiteral("send, status, kick, ban, admin, shutdown, tail or shell (default)."),
                                 QStringLiteral("[command]"));
    parser.addPositionalArgument(QStringLiteral("arguments"), QStringLiteral("The command's arguments."),
                                 QStringLiteral("[arguments...]"));

    if (!parser.parse(arguments))
        return usageError(parser.errorText());
    if (parser.isSet(helpOption)) {
        CommandLine result;
        result.output = parser.helpText() + extraHelp();
        return result;
    }
    if (parser.isSet(versionOption)) {
        CommandLine result;
        result.output =
            QStringLiteral("%1 %2\n").arg(QLatin1String(AppInfo::CliExecutable), QLatin1String(AppInfo::Version));
        return result;
    }

    CliOptions options;
    QStringList positional = parser.positionalArguments();
    options.command = positional.isEmpty() ? QStringLiteral("shell") : positional.takeFirst();
    options.arguments = positional;
    const CommandUsage *usage = findCommand(options.command);
    if (!usage)
        return usageError(QStringLiteral("Unknown command '%1'.").arg(options.command));
    if (options.arguments.size() < usage->minArguments
        || (usage->maxArguments >= 0 && options.arguments.size() > usage->maxArguments)) {
        return usageError(QStringLiteral("Usage: %1 [options] %2 (quote a NAME that holds spaces)")
                              .arg(QLatin1String(AppInfo::CliExecutable), QLatin1String(usage->synopsis)));
    }
    for (const QString &argument : std::as_const(options.arguments)) {
        if (!isOneLine(argument))
            return usageError(QStringLiteral("A line to send cannot hold a line break."));
    }

    options.json = parser.isSet(jsonOption);
    options.raw = parser.isSet(rawOption);
    options.timestamps = parser.isSet(timestampsOption);
    if (options.json && options.command != QLatin1String("status"))
        return usageError(QStringLiteral("--json belongs to the status command."));

    options.timeout = DefaultTimeout;
    if (parser.isSet(timeoutOption)) {
        bool ok = false;
        const double seconds = parser.value(timeoutOption).toDouble(&ok);
        if (!ok || !std::isfinite(seconds) || seconds <= 0 || seconds > MaxTimeoutSeconds)
            return usageError(
                QStringLiteral("--timeout wants seconds above 0, not '%1'.").arg(parser.value(timeoutOption)));
        options.timeout = std::chrono::milliseconds(std::max<qint64>(1, std::llround(seconds * 1000)));
    }
    options.wait = DefaultWait;
    if (parser.isSet(waitOption)) {
        bool ok = false;
        const qint64 ms = parser.value(waitOption).toLongLong(&ok);
        if (!ok || ms < 0 || ms > MaxWaitMs)
            return usageError(
                QStringLiteral("--wait wants milliseconds, 0 or more, not '%1'.").arg(parser.value(waitOption)));
        options.wait = std::chrono::milliseconds(ms);
    }
    options.passwordFile = parser.value(passwordFileOption);
    if (parser.isSet(passwordFileOption) && options.passwordFile.isEmpty())
        return usageError(QStringLiteral("--password-file needs a file name."));

    CommandLine result;
    QString host = parser.value(hostOption);
    QString portText = parser.value(portOption);
    if (!parser.isSet(hostOption) || !parser.isSet(portOption)) {
        const Settings::AdminIniRead ini = remembered();
        if (!ini.ok)
            result.warnings.append(Admin::errorBoxText(ini.error));
        if (!parser.isSet(hostOption))
            host = ini.values.ip;
        if (!parser.isSet(portOption))
            portText = ini.values.port;
    }
    options.host = host.isEmpty() ? DefaultHost : host;
    if (portText.isEmpty() && !parser.isSet(portOption))
        portText = DefaultPort;
    const Admin::PortParse port = Admin::parsePort(portText);
    if (!port.port) {
        CommandLine error = usageError(Admin::errorBoxText(port.error));
        error.warnings = result.warnings;
        return error;
    }
    options.port = *port.port;

    result.options = options;
    return result;
}
