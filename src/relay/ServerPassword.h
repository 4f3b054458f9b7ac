// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "relay/Config.h"

#include <QByteArray>
#include <QString>

// The relay's own password for the game server: from the file the
// configuration names, else from the environment, never from the
// configuration itself (it is often world-readable).
namespace Relay {

struct SecretRead
{
    bool ok = false;
    QByteArray secret;  // in the server's 8-bit text; the caller wipes it after use
    QString warning;    // for the log, even with a secret
    QString error;
};

// The first line of a file, without its LF or CR LF.
SecretRead readSecretFile(const QString &path);

// From the file server.password_file names, else from Admin::PasswordVariable,
// which it takes out of the environment.
SecretRead serverPassword(const Config &config);

}  // namespace Relay
