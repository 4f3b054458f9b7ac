// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "demo-server/DemoServer.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace Demo {

// What the demo server's command line asks for.
struct CommandLine
{
    enum class Action { Run, Help, Version, Fail };

    Action action = Action::Run;
    QString message;  // Help: the help text; Fail: what is wrong, without the program's name
    // For Run. The password (as the console sends it, Windows-1252) and the
    // seed are left unset when not given: the caller picks random ones.
    DemoServer::Options options;
    std::optional<QByteArray> password;
    std::optional<quint32> seed;
};

// arguments[0] is the program, as in QCoreApplication::arguments().
CommandLine parseCommandLine(const QStringList &arguments);

}  // namespace Demo
