// SPDX-License-Identifier: GPL-3.0-or-later
// vantor-demo-server: a small game server to try the console against.
// Its standard output is a plain log, one line per event, flushed at once, so
// scripts and tests can follow what it received and did.

#include "demo-server/DemoServer.h"
#include "text/Cp1252.h"
#include "version.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRandomGenerator>

#include <cstdio>
#include <optional>

namespace {

constexpr int DefaultTickMs = 1000;
constexpr uint MaxTickMs = 3600 * 1000;
constexpr uint MaxLoginTimeoutMs = 3600 * 1000;
constexpr int PasswordLength = 8;
// No 0/o, 1/l/i: the password is read off a terminal and typed by hand.
constexpr char PasswordAlphabet[] = "abcdefghjkmnpqrstuvwxyz23456789";

void printLine(std::FILE *stream, const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

QByteArray randomPassword()
{
    QByteArray password;
    for (int i = 0; i < PasswordLength; ++i)
        password += PasswordAlphabet[QRandomGenerator::system()->bounded(int(sizeof PasswordAlphabet - 1))];
    return password;
}

std::optional<QHostAddress> parseAddress(const QString &text)
{
    if (text.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return QHostAddress(QHostAddress::LocalHost);
    QHostAddress address;
    if (!address.setAddress(text))
        return std::nullopt;
    return address;
}

std::optional<uint> parseNumber(const QString &text, uint max)
{
    bool ok = false;
    const uint value = text.toUInt(&ok);
    if (!ok || value > max)
        return std::nullopt;
    return value;
}

}  // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vantor-demo-server"));
    QCoreApplication::setApplicationVersion(QString::fromUtf8(AppInfo::Version));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("A demo game server for %1: a simulated match behind the admin line protocol.")
            .arg(QString::fromUtf8(AppInfo::Name)));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption bindOption(QStringLiteral("bind"),
                                        QStringLiteral("Address to listen on (default 127.0.0.1)."),
                                        QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("Admin port (default 23073; 0 picks a free one)."),
                                        QStringLiteral("port"), QStringLiteral("23073"));
    const QCommandLineOption passwordOption(QStringLiteral("password"),
                                            QStringLiteral("Admin password (default: a random one, printed at start)."),
                                            QStringLiteral("text"));
    const QCommandLineOption seedOption(QStringLiteral("seed"),
                                        QStringLiteral("Seed of the simulated match, for a repeatable run."),
                                        QStringLiteral("number"));
    const QCommandLineOption tickOption(
        QStringLiteral("tick-ms"),
        QStringLiteral("Milliseconds per step of the match (default %1; 0 stops the match).").arg(DefaultTickMs),
        QStringLiteral("ms"), QString::number(DefaultTickMs));
    const QString defaultLoginTimeoutMs =
        QString::number(std::chrono::milliseconds(DemoServer::DefaultLoginTimeout).count());
    const QCommandLineOption loginTimeoutOption(
        QStringLiteral("login-timeout-ms"),
        QStringLiteral("Milliseconds a new connection has to send the password before it is closed (default %1).")
            .arg(defaultLoginTimeoutMs),
        QStringLiteral("ms"), defaultLoginTimeoutMs);
    parser.addOptions({bindOption, portOption, passwordOption, seedOption, tickOption, loginTimeoutOption});
    parser.process(app);

    const auto fail = [](const QString &message) {
        printLine(stderr, QStringLiteral("vantor-demo-server: ") + message);
        return 2;
    };

    DemoServer::Options options;
    const auto address = parseAddress(parser.value(bindOption));
    if (!address)
        return fail(QStringLiteral("not an IP address: %1").arg(parser.value(bindOption)));
    options.address = *address;

    const auto port = parseNumber(parser.value(portOption), 65535);
    if (!port)
        return fail(QStringLiteral("not a port number: %1").arg(parser.value(portOption)));
    options.port = quint16(*port);

    const auto tick = parseNumber(parser.value(tickOption), MaxTickMs);
    if (!tick)
        return fail(QStringLiteral("not a step length in ms: %1").arg(parser.value(tickOption)));
    options.tick = std::chrono::milliseconds(*tick);

    const auto loginTimeout = parseNumber(parser.value(loginTimeoutOption), MaxLoginTimeoutMs);
    if (!loginTimeout || *loginTimeout == 0)
        return fail(QStringLiteral("not a login time-out in ms: %1").arg(parser.value(loginTimeoutOption)));
    options.loginTimeout = std::chrono::milliseconds(*loginTimeout);

    if (parser.isSet(seedOption)) {
        const auto seed = parseNumber(parser.value(seedOption), 0xFFFFFFFFu);
        if (!seed)
            return fail(QStringLiteral("not a seed: %1").arg(parser.value(seedOption)));
        options.seed = *seed;
    } else {
        options.seed = QRandomGenerator::system()->generate();
    }

    // The console sends what is typed into its password field as
    // Windows-1252 bytes; compare against the same bytes.
    options.password = parser.isSet(passwordOption) ? Cp1252::fromText(parser.value(passwordOption)) : randomPassword();

    DemoServer server(options);
    QObject::connect(&server, &DemoServer::logged, [](const QString &line) { printLine(stdout, line); });
    QObject::connect(&server, &DemoServer::finished, &app, [] { QCoreApplication::exit(0); });

    if (!server.listen()) {
        return fail(QStringLiteral("cannot listen on %1 port %2: %3")
                        .arg(options.address.toString())
                        .arg(options.port)
                        .arg(server.errorString()));
    }
    printLine(stdout, QStringLiteral("Password: ") + Cp1252::toText(options.password));

    return app.exec();
}
