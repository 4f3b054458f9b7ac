// SPDX-License-Identifier: GPL-3.0-or-later
#include "demo-server/DemoCommandLine.h"

#include "text/Cp1252.h"
#include "version.h"

#include <QCommandLineParser>

#include <functional>

namespace Demo {

using namespace Qt::StringLiterals;

namespace {

// Feeds both the help text and the default value of tick-ms, so the two cannot drift apart.
constexpr uint DefaultTickMs = 1000;
constexpr uint MaxTickMs = 3600 * 1000;
constexpr uint MaxLoginTimeoutMs = 3600 * 1000;
constexpr uint MaxPort = 65535;

// Reads a decimal number from 0 up to and including max. Empty text, negative numbers, trailing
// letters and values too big for uint clear ok and give nullopt: with MaxPort, 65535 passes and
// 65536 does not.
std::optional<uint> parseNumber(const QString &text, uint max)
{
    bool ok = false;
    const uint value = text.toUInt(&ok);
    if (!ok || value > max)
        return std::nullopt;
    return value;
}

// setAddress() takes literal IP addresses and looks up no host names, so "localhost" is handled by
// hand and other names give nullopt.
std::optional<QHostAddress> parseAddress(const QString &text)
{
    if (text.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return QHostAddress(QHostAddress::LocalHost);
    QHostAddress address;
    if (!address.setAddress(text))
        return std::nullopt;
    return address;
}

// Takes an option's value into the command line; false if it is not valid.
using Apply = std::function<bool(const QString &value, CommandLine &line)>;

// One row drives an option from end to end: parseCommandLine() registers it with the parser from
// the first four fields, then hands its value to apply, and puts invalid before the value if apply
// returns false.
struct OptionRow
{
    QString name;
    QString valueName;
    QString help;
    QString defaultValue;  // empty: none, and Apply runs only if the option is given
    QString invalid;       // the complaint, followed by the value
    Apply apply;
};

// Row order is also the order in which values are applied, so with two bad values the complaint is
// about the earlier row.
QList<OptionRow> optionTable()
{
    const QString loginTimeoutMs = QString::number(std::chrono::milliseconds(DemoServer::DefaultLoginTimeout).count());
    return {
        {u"bind"_s, u"address"_s,
         u"Address to listen on (default 127.0.0.1). With 0.0.0.0 (every interface) the password "_s
         u"crosses the network in plain text: keep the port behind a firewall and use an SSH tunnel "_s
         u"(ssh -N -L 23073:127.0.0.1:23073 game-host) instead."_s,
         u"127.0.0.1"_s, u"not an IP address: "_s,
         [](const QString &value, CommandLine &line) {
             const auto address = parseAddress(value);
             // The fallback value never reaches the caller: when this returns false,
             // parseCommandLine() drops the half-filled line and returns a new one from failure().
             // The other rows rely on this too.
             line.options.address = address.value_or(QHostAddress());
             return address.has_value();
         }},
        {u"port"_s, u"port"_s, u"Admin port (default 23073; 0 picks a free one)."_s, u"23073"_s,
         u"not a port number: "_s,
         [](const QString &value, CommandLine &line) {
             const auto port = parseNumber(value, MaxPort);
             // The cast loses nothing, because parseNumber() has already refused anything above
             // MaxPort.
             line.options.port = quint16(port.value_or(0));
             return port.has_value();
         }},
        {u"password"_s,
         u"text"_s,
         u"Admin password (default: a random one, printed at start)."_s,
         {},
         {},
         [](const QString &value, CommandLine &line) {
             // The console sends what is typed into its password field as
             // Windows-1252 bytes; compare against the same bytes.
             line.password = Text::Cp1252::fromText(value);
             // No text is refused, which is why this row has no complaint.
             return true;
         }},
        {u"seed"_s,
         u"number"_s,
         u"Seed of the simulated match, for a repeatable run."_s,
         {},
         u"not a seed: "_s,
         [](const QString &value, CommandLine &line) {
             // A given 0 is a set seed, distinct from the unset optional that leaves the choice to
             // the caller.
             line.seed = parseNumber(value, 0xFFFFFFFFu);
             return line.seed.has_value();
         }},
        {u"player"_s,
         u"name"_s,
         u"One more player in the match, of this name (at most 24 bytes)."_s,
         {},
         u"not a player's name (Windows-1252, 1 to 24 bytes): "_s,
         [](const QString &value, CommandLine &line) {
             const std::optional<QByteArray> name = Text::Cp1252::fromTextExactly(value);
             line.options.guest = name.value_or(QByteArray());
             // The length is counted in Windows-1252 bytes after conversion, not in UTF-16 units
             // or UTF-8 bytes. Text with no exact conversion is refused rather than altered.
             return name && !name->isEmpty() && name->size() <= 24;
         }},
        {u"tick-ms"_s, u"ms"_s,
         QStringLiteral("Milliseconds per step of the match (default %1; 0 stops the match).").arg(DefaultTickMs),
         QString::number(DefaultTickMs), u"not a step length in ms: "_s,
         [](const QString &value, CommandLine &line) {
             const auto tick = parseNumber(value, MaxTickMs);
             // 0 is a valid value here: DemoServer::listen() then leaves the timer off.
             line.options.tick = std::chrono::milliseconds(tick.value_or(0));
             return tick.has_value();
         }},
        {u"login-timeout-ms"_s, u"ms"_s,
         QStringLiteral("Milliseconds a new connection has to send the password before it is closed (default %1).")
             .arg(loginTimeoutMs),
         loginTimeoutMs, u"not a login time-out in ms: "_s,
         [](const QString &value, CommandLine &line) {
             const auto timeout = parseNumber(value, MaxLoginTimeoutMs);
             line.options.loginTimeout = std::chrono::milliseconds(timeout.value_or(0));
             // Unreadable text becomes 0 and is refused together with a typed 0, since a new
             // connection needs some time to send its password.
             return timeout.value_or(0) > 0;
         }},
    };
}

// Starts from a fresh CommandLine, so no option applied before the error travels with the message.
CommandLine failure(const QString &message)
{
    CommandLine line;
    line.action = CommandLine::Action::Fail;
    line.message = message;
    return line;
}

}  // namespace

// Checks in a fixed order: syntax errors, help, version, then the values. So "--help --port 99999"
// still shows the help, because the port is not looked at by then.
CommandLine parseCommandLine(const QStringList &arguments)
{
    const QList<OptionRow> table = optionTable();
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("A demo game server for %1: a simulated match behind the admin line protocol.")
            .arg(QString::fromUtf8(AppInfo::Name)));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    for (const OptionRow &row : table)
        parser.addOption(QCommandLineOption(row.name, row.help, row.valueName, row.defaultValue));

    // parse() only reports errors, whereas process() would print them and end the program itself;
    // this way the caller decides what to do.
    if (!parser.parse(arguments))
        return failure(parser.errorText());

    CommandLine line;
    // addHelpOption() registers help-all as a second option that the returned one does not cover,
    // so it is asked for by name.
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        line.action = CommandLine::Action::Help;
        line.message = parser.helpText();
        return line;
    }
    if (parser.isSet(version)) {
        line.action = CommandLine::Action::Version;
        return line;
    }
    for (const OptionRow &row : table) {
        // Rows with a default always run, so defaults pass through the same conversion and checks
        // as typed values. With no options given, bind, port, tick-ms and login-timeout-ms are
        // applied, while password, seed and player are skipped.
        if (row.defaultValue.isEmpty() && !parser.isSet(row.name))
            continue;
        // Gives the default if the option is absent, and the last value if it was given more than
        // once.
        const QString value = parser.value(row.name);
        if (!row.apply(value, line))
            return failure(row.invalid + value);
    }
    return line;
}

}  // namespace Demo
