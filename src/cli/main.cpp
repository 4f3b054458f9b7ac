// SPDX-License-Identifier: GPL-3.0-or-later
// vantor-admin-cli: the console's admin connection for scripts, cron jobs and
// terminals. One command per run; see --help.

#include "admin/ErrorText.h"
#include "admin/Secret.h"
#include "admin/SecretInput.h"
#include "cli/CommandLine.h"
#include "cli/CommandRegistry.h"
#include "cli/ExitCode.h"
#include "cli/PasswordInput.h"
#include "cli/ServerOutput.h"
#include "cli/ServerRun.h"
#include "cli/SignalWatcher.h"
#include "settings/AdminIni.h"
#include "version.h"

#include <QCoreApplication>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <memory>
#include <vector>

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
    // One server, or several at once: each its own password, session and
    // command; the run ends when the last of them has, with the worst code.
    QList<Cli::ServerTarget> targets = options.targets;
    if (targets.isEmpty())
        targets.append({{}, options.host, options.port, options.passwordFile});
    if (targets.size() > 1) {
        // One password exported for one server must not go to every server:
        // each takes its own file, or asks.
        const bool someAsk = std::any_of(targets.cbegin(), targets.cend(),
                                         [](const Cli::ServerTarget &target) { return target.passwordFile.isEmpty(); });
        std::optional<QString> exported = Cli::PasswordInput::takeFromEnvironment();
        if (exported)
            Admin::wipe(*exported);
        if (exported && someAsk) {
            Cli::printError(QStringLiteral("%1 is not used with several servers: each takes the password_file "
                                           "servers.toml gives it, or asks for its password")
                                .arg(QLatin1String(Admin::PasswordVariable)));
        }
    }
    std::vector<std::unique_ptr<Cli::ServerRun>> runs;
    int running = 0;
    int worst = 0;
    for (const Cli::ServerTarget &target : std::as_const(targets)) {
        runs.push_back(std::make_unique<Cli::ServerRun>(options, target, std::nullopt));
        ++running;
        QObject::connect(runs.back().get(), &Cli::ServerRun::finished, &app, [&](int exitCode) {
            worst = std::max(worst, exitCode);
            if (--running == 0)
                QCoreApplication::exit(worst);
        });
    }
    const bool shellOnTerminal = options.command == QLatin1String(Cli::DefaultCommand) && isatty(STDIN_FILENO);
    QObject::connect(&signalWatcher, &Cli::SignalWatcher::caught, &app, [&](int signalNumber) {
        // A tail ended by Ctrl-C: the shell's next prompt starts on a line of its own.
        // (The shell on a terminal takes Ctrl-C for itself.)
        if (signalNumber == SIGINT && isatty(STDERR_FILENO) && !shellOnTerminal) [[maybe_unused]]
            const ssize_t n = ::write(STDERR_FILENO, "\n", 1);
        for (const auto &run : runs)
            run->interrupt(signalNumber);
    });
    QMetaObject::invokeMethod(
        &app,
        [&] {
            for (const auto &run : runs)
                run->start();
        },
        Qt::QueuedConnection);
    const int exitCode = app.exec();
    runs.clear();
    return exitCode;
}
