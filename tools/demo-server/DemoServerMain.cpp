// SPDX-License-Identifier: GPL-3.0-or-later
// vantor-demo-server: a small game server to try the console against.
// Its standard output is a plain log, one line per event, flushed at once, so
// scripts and tests can follow what it received and did.

#include "demo-server/DemoCommandLine.h"
#include "demo-server/DemoServer.h"
#include "text/Cp1252.h"
#include "version.h"

#include <QCoreApplication>
#include <QRandomGenerator>

#include <cstdio>

namespace {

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

int fail(const QString &message)
{
    printLine(stderr, QStringLiteral("vantor-demo-server: ") + message);
    return 2;
}

}  // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vantor-demo-server"));
    QCoreApplication::setApplicationVersion(QString::fromUtf8(AppInfo::Version));

    const Demo::CommandLine line = Demo::parseCommandLine(QCoreApplication::arguments());
    switch (line.action) {
    case Demo::CommandLine::Action::Fail:
        return fail(line.message);
    case Demo::CommandLine::Action::Help:
        std::fputs(line.message.toUtf8().constData(), stdout);
        return 0;
    case Demo::CommandLine::Action::Version:
        printLine(stdout, QCoreApplication::applicationName() + u' ' + QCoreApplication::applicationVersion());
        return 0;
    case Demo::CommandLine::Action::Run:
        break;
    }

    Demo::DemoServer::Options options = line.options;
    options.password = line.password.value_or(randomPassword());
    options.seed = line.seed.value_or(QRandomGenerator::system()->generate());

    Demo::DemoServer server(options);
    QObject::connect(&server, &Demo::DemoServer::logged, [](const QString &text) { printLine(stdout, text); });
    QObject::connect(&server, &Demo::DemoServer::finished, &app, [] { QCoreApplication::exit(0); });

    if (!server.listen()) {
        return fail(QStringLiteral("cannot listen on %1 port %2: %3")
                        .arg(options.address.toString())
                        .arg(options.port)
                        .arg(server.errorString()));
    }
    printLine(stdout, QStringLiteral("Password: ") + Text::Cp1252::toText(options.password));

    return app.exec();
}
