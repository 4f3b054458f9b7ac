// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cli/CommandLine.h"
#include "cli/PasswordInput.h"
#include "cli/ServerOutput.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace Cli {

class Command;
class Session;

// One server's part of a run: its password, its session and the command
// over it. A run against several servers (-s a,b or --all) has one each,
// side by side on the event loop; their lines carry the server's name.
class ServerRun final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ServerRun)

public:
    // A password the caller already holds (the environment's, shared by
    // every server of the run) is taken when the target names no file.
    ServerRun(const CliOptions &options, ServerTarget target, std::optional<QString> password,
              QObject *parent = nullptr);
    ~ServerRun() override;  // wipes a password not yet used

    void start();
    // SIGINT or SIGTERM: leave now, with the farewell.
    void interrupt(int signalNumber);

signals:
    void finished(int exitCode);  // once

private:
    void begin(PasswordInput::Result password);
    void end(int exitCode);
    void report(const QString &message) const;

    const CliOptions &m_options;
    ServerTarget m_target;
    std::optional<QString> m_password;
    ServerOutput m_output;
    PasswordInput::FileReader m_fileReader;
    std::unique_ptr<Session> m_session;
    std::unique_ptr<Command> m_command;
    bool m_finished = false;
};

}  // namespace Cli
