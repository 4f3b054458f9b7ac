// SPDX-License-Identifier: GPL-3.0-or-later
// vantor-admin-cli: the console's admin connection for scripts, cron jobs and
// terminals. One command per run; see --help.

#include "admin/ErrorText.h"
#include "admin/Secret.h"
#include "cli/Command.h"
#include "cli/CommandLine.h"
#include "cli/CommandRegistry.h"
#include "cli/ExitCode.h"
#include "cli/PasswordInput.h"
#include "cli/ServerOutput.h"
#include "cli/Session.h"
#include "cli/SignalWatcher.h"
#include "settings/AdminIni.h"
#include "version.h"

#include <QCoreApplication>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <memory>

namespace {

// Started with stdin, stdout or stderr closed (<&-, >&-), the descriptor
// would go to the first file we open (Qt's event descriptor, the signal pipe,
// the server's socket), and our output with it. /dev/null read-only holds the
// place: stdin reads as empty, a write to stdout or stderr fails with EBADF as
// it would have.
void holdClosedStandardDescriptors()
{
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        // open() takes the lowest free number: this one, the lower ones being open.
        if (fcntl(fd, F_GETFD) < 0)
            ::open("/dev/null", O_RDONLY);
    }
}

}  // namespace

int main(int argc, char *argv[])
{
    holdClosedStandardDescriptors();
    // The password is in memory: no core file, no other process reading it.
    Admin::keepOutOfCoreDumps();
    // A closed stdout (| head) must come back as EPIPE, so that we can still
    // say goodbye to the server.
    std::signal(SIGPIPE, SIG_IGN);

    QCoreApplication app(argc, argv);
    // The window's name: it decides where the remembered admin.ini lives.
    QCoreApplication::setApplicationName(QLatin1String(AppInfo::Name));

    const Cli::CommandLine commandLine = Cli::parseCommandLine(QCoreApplication::arguments(), Cli::systemSources());
    for (const QString &warning : commandLine.warnings)
        Cli::printError(warning);
    if (!commandLine.options) {
        if (!commandLine.error.isEmpty())
            Cli::printError(commandLine.error);
        // --help | head is no error; a full disk is.
        const int writeError = Cli::ServerOutput::writeAll(STDOUT_FILENO, commandLine.output.toUtf8());
        if (writeError != 0 && writeError != EPIPE) {
            Cli::printError(Admin::errorBoxText(Cli::ServerOutput::writeErrorText(writeError)));
            return Cli::ExitCode::ConnectionFailed;
        }
        return commandLine.exitCode;
    }
    const Cli::CliOptions &options = *commandLine.options;

    Cli::SignalWatcher signalWatcher({SIGINT, SIGTERM, SIGHUP});
    Cli::ServerOutput output({options.raw, options.timestamps, options.json, {}});
    std::unique_ptr<Cli::Session> session;
    std::unique_ptr<Cli::Command> command;
    // Before the command runs, a signal simply ends the program.
    QObject::connect(&signalWatcher, &Cli::SignalWatcher::caught, &app, [&](int signalNumber) {
        if (command)
            command->interrupt(signalNumber);
        else
            QCoreApplication::exit(Cli::ExitCode::signalled(signalNumber));
    });
    const auto start = [&](Cli::PasswordInput::Result password) {
        if (!password.warning.isEmpty())
            Cli::printError(password.warning);
        if (!password.password) {
            Cli::printError(password.error);
            QCoreApplication::exit(password.exitCode);
            return;
        }
        std::optional<QByteArray> bytes = Cli::PasswordInput::toServerBytes(*password.password);
        Admin::wipe(*password.password);
        if (!bytes) {
            Cli::printError(QStringLiteral("The password holds a character that the server's character set "
                                           "(Windows-1252) has no byte for"));
            QCoreApplication::exit(Cli::ExitCode::Usage);
            return;
        }
        session = std::make_unique<Cli::Session>(Cli::Session::Target{options.host, options.port, options.timeout},
                                                 std::move(*bytes));
        command = Cli::findCommand(options.command)->make(options, *session, output);
        QObject::connect(command.get(), &Cli::Command::finished, &app, &QCoreApplication::exit, Qt::QueuedConnection);
        command->run();
    };

    Cli::PasswordInput::FileReader fileReader(options.passwordFile, options.timeout);
    if (options.passwordFile.isEmpty()) {
        QMetaObject::invokeMethod(
            &app, [&] { start(Cli::PasswordInput::obtain()); }, Qt::QueuedConnection);
    } else {
        QObject::connect(&fileReader, &Cli::PasswordInput::FileReader::finished, &app, start);
        fileReader.start();
    }
    const int exitCode = app.exec();
    // The command goes before the session it uses.
    command.reset();
    return exitCode;
}
