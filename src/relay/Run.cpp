// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/Run.h"

#include "admin/Secret.h"
#include "relay/Automation.h"
#include "relay/LogWriter.h"
#include "relay/Runtime.h"
#include "relay/ServerPassword.h"
#include "relay/Store.h"
#include "relay/StoreWriter.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <memory>

using namespace std::chrono_literals;

namespace {

// After SIGTERM, how long the farewell to the game server may take.
constexpr auto StopGrace = 3s;

int signalPipe[2] = {-1, -1};

extern "C" void onProcessSignal(int number)
{
    const int savedErrno = errno;
    const char byte = char(number);
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

// SIGTERM (systemd's stop), SIGINT (Ctrl-C) and SIGHUP (systemd's reload)
// as Qt signals on the event loop, through a pipe that the handler writes to.
class ProcessSignals final : public QObject
{
    Q_DISABLE_COPY_MOVE(ProcessSignals)

public:
    // onStop is given the signal's name; several SIGHUPs that arrive
    // together are one reload.
    ProcessSignals(std::function<void(const QString &)> onStop, std::function<void()> onReload)
    {
        if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        m_notifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
        connect(m_notifier.get(), &QSocketNotifier::activated, this,
                [onStop = std::move(onStop), onReload = std::move(onReload)] {
                    char byte = 0;
                    char stop = 0;
                    bool reload = false;
                    while (::read(signalPipe[0], &byte, 1) == 1) {
                        if (byte == SIGHUP)
                            reload = true;
                        else
                            stop = byte;
                    }
                    if (stop != 0)
                        onStop(stop == SIGINT ? QStringLiteral("SIGINT") : QStringLiteral("SIGTERM"));
                    else if (reload)
                        onReload();
                });
        struct sigaction action = {};
        action.sa_handler = onProcessSignal;
        sigemptyset(&action.sa_mask);
        for (const int number : HandledSignals)
            sigaction(number, &action, nullptr);
    }

    ~ProcessSignals() override
    {
        for (const int number : HandledSignals)
            std::signal(number, SIG_DFL);
        m_notifier.reset();
        for (int &fd : signalPipe) {
            if (fd >= 0)
                ::close(fd);
            fd = -1;
        }
    }

private:
    static constexpr int HandledSignals[] = {SIGTERM, SIGINT, SIGHUP};

    std::unique_ptr<QSocketNotifier> m_notifier;
};

Relay::LogWriter *messageLog = nullptr;

// Qt's own warnings go the same way as the relay's lines: never blocking.
void toMessageLog(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (messageLog)
        messageLog->write(qFormatLogMessage(type, context, message));
}

// While it lives, Qt's messages go to the log writer.
class MessagesToLog final
{
    Q_DISABLE_COPY_MOVE(MessagesToLog)

public:
    explicit MessagesToLog(Relay::LogWriter *writer)
    {
        if (!writer)
            return;
        messageLog = writer;
        m_previous = qInstallMessageHandler(toMessageLog);
        m_installed = true;
    }

    ~MessagesToLog()
    {
        if (!m_installed)
            return;
        qInstallMessageHandler(m_previous);
        messageLog = nullptr;
    }

private:
    QtMessageHandler m_previous = nullptr;
    bool m_installed = false;
};

}  // namespace

int Relay::runRelay(const Config &config, CommandIo &io)
{
    // The relay's stderr may be read by something that stalls; with a
    // descriptor to write to, lines go through a bounded buffer and a thread.
    const std::unique_ptr<LogWriter> logWriter = io.logFd >= 0 ? std::make_unique<LogWriter>(io.logFd) : nullptr;
    const MessagesToLog messages(logWriter.get());
    const auto log = [&io, writer = logWriter.get()](const QString &line) {
        if (writer) {
            writer->write(line);
            return;
        }
        io.err << line << Qt::endl;  // one line per event, flushed: the journal reads it as it comes
    };

    SecretRead password = serverPassword(config);
    if (!password.warning.isEmpty())
        log(QStringLiteral("warning: ") + password.warning);
    if (!password.ok) {
        log(password.error);
        return ExitCode::Usage;
    }
    {
        // Migrated here, once, before the writer and the login checks open
        // connections of their own.
        const StoreConnection store(config.store.database, uniqueConnectionName(QStringLiteral("run")),
                                    StoreConnection::Opening::MayCreate, config.server.name);
        if (!store.isOpen()) {
            Admin::wipe(password.secret);
            log(store.error());
            return ExitCode::Failed;
        }
    }

    StoreWriter store(
        config.store.database,
        {.keepDays = config.store.keepDays, .searchIndex = config.store.searchIndex, .serverName = config.server.name});
    QObject::connect(&store, &StoreWriter::databaseDown, [&](const QString &error) {
        log(QStringLiteral("the store is unreachable, rows wait in memory: %1").arg(error));
    });
    QObject::connect(&store, &StoreWriter::databaseUp, [&] { log(QStringLiteral("the store is reachable")); });
    store.start();

    // The runtime: what the parts that act on their own (RelayActions) are given.
    Runtime runtime(config, std::move(password.secret), store);
    QObject::connect(&runtime, &Runtime::logged, log);

    int exitCode = ExitCode::Done;
    const auto stop = [&](int code, const QString &why) {
        exitCode = code;
        runtime.stop(why);
        QTimer::singleShot(StopGrace, qApp, [] { QCoreApplication::exit(); });
    };
    QObject::connect(&runtime, &Runtime::passwordRejected,
                     [&] { stop(ExitCode::Rejected, QStringLiteral("the game server refused the relay's password")); });
    QObject::connect(&runtime, &Runtime::stopped, qApp, [] { QCoreApplication::exit(); });
    std::unique_ptr<RelayActions> web;
    const ProcessSignals processSignals(
        [&](const QString &signal) {
            log(QStringLiteral("stopping (%1)").arg(signal));
            stop(ExitCode::Done, QStringLiteral("it was told to stop (%1)").arg(signal));
        },
        [&] {
            log(QStringLiteral("reading the renewed files again (SIGHUP)"));
            if (web)
                web->reloadFiles();
            else
                log(QStringLiteral("nothing to read again: no web console"));
        });

    if (!runtime.start())
        return ExitCode::Failed;
    if (config.web.enabled) {
        if (io.webFront)
            web = io.webFront(config, runtime, store, log);
        else
            log(QStringLiteral("this program has no web console; remove [web] from %1").arg(config.path));
        if (!web) {
            runtime.stop(QStringLiteral("the web console cannot start"));
            return ExitCode::Failed;
        }
    }
    // Schedules, alerts and the control socket, on what the runtime (and
    // the web console) offer.
    Automation::Setup automationSetup;
    automationSetup.log = log;
    const std::unique_ptr<Automation> automation =
        startAutomation(config, web ? *web : static_cast<RelayActions &>(runtime), store, automationSetup);
    QCoreApplication::exec();
    return exitCode;
}
