// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/ServerRun.h"

#include "admin/Secret.h"
#include "cli/Command.h"
#include "cli/CommandRegistry.h"
#include "cli/ExitCode.h"
#include "cli/Session.h"

namespace Cli {

// Takes one server from its password to an exit code. start() picks the password's source: a file
// comes back later through the reader's finished signal, the other sources lead straight on, and
// both paths meet in begin(). There the password becomes bytes for a new session, and a command is
// run over it. Every ending passes through end(), whose m_finished also tells begin() that a late
// password is only to be wiped.
ServerRun::ServerRun(const CliOptions &options, ServerTarget target, std::optional<QString> password, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_target(std::move(target))
    , m_password(std::move(password))
    , m_output({options.raw, options.timestamps, options.json, m_target.name})
    , m_fileReader(m_target.passwordFile, options.timeout)
{
    connect(&m_fileReader, &PasswordInput::FileReader::finished, this, &ServerRun::begin);
}

ServerRun::~ServerRun()
{
    if (m_password)
        Admin::wipe(*m_password);
    // The command goes before the session it uses.
    m_command.reset();
}

void ServerRun::start()
{
    // A file wins over a password already held, which then stays unused until the destructor wipes
    // it.
    if (!m_target.passwordFile.isEmpty()) {
        m_fileReader.start();
        return;
    }
    PasswordInput::Result result;
    if (m_password) {
        result.password = std::move(m_password);
        // A moved-from optional still counts as holding a value; the reset marks the password as
        // handed on.
        m_password.reset();
    } else if (m_target.name.isEmpty()) {
        result = PasswordInput::obtain();
    } else {
        result = PasswordInput::obtain(QStringLiteral("Password for %1: ").arg(m_target.name));
    }
    begin(std::move(result));
}

void ServerRun::interrupt(int signalNumber)
{
    // A running command chooses its own exit code; before there is one, the signal ends the run
    // directly.
    if (m_command)
        m_command->interrupt(signalNumber);
    else
        end(ExitCode::signalled(signalNumber));
}

void ServerRun::begin(PasswordInput::Result password)
{
    if (m_finished) {
        if (password.password)
            Admin::wipe(*password.password);
        return;
    }
    if (!password.warning.isEmpty())
        report(password.warning);
    if (!password.password) {
        report(password.error);
        end(password.exitCode);
        return;
    }
    std::optional<QByteArray> bytes = PasswordInput::toServerBytes(*password.password);
    // After the conversion, which reads the text, but before its result is checked, so a failed
    // conversion wipes it too.
    Admin::wipe(*password.password);
    if (!bytes) {
        report(QStringLiteral("The password holds a character that the server's character set "
                              "(Windows-1252) has no byte for"));
        end(ExitCode::Usage);
        return;
    }
    m_session =
        std::make_unique<Session>(Session::Target{m_target.host, m_target.port, m_options.timeout}, std::move(*bytes));
    m_command = findCommand(m_options.command)->make(m_options, *m_session, m_output);
    // Queued: the command may still be inside its own signal handling.
    connect(m_command.get(), &Command::finished, this, &ServerRun::end, Qt::QueuedConnection);
    // Last, so that a command finishing inside run() already has its connection to end().
    m_command->run();
}

void ServerRun::end(int exitCode)
{
    if (m_finished)
        return;
    m_finished = true;
    emit finished(exitCode);
}

void ServerRun::report(const QString &message) const
{
    printError(m_target.name.isEmpty() ? message : m_target.name + QStringLiteral(": ") + message);
}

}  // namespace Cli
