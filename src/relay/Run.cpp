// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/Run.h"

#include "relay/ServerPassword.h"
#include "relay/Store.h"

int Relay::runRelay(const Config &config, CommandIo &io)
{
    SecretRead password = serverPassword(config);
    if (!password.warning.isEmpty())
        io.err << "vantor-admin-relay: warning: " << password.warning << Qt::endl;
    if (!password.ok) {
        io.err << "vantor-admin-relay: " << password.error << Qt::endl;
        return ExitCode::Usage;
    }
    password.secret.fill('\0');
    {
        const StoreConnection store(config.store.database, uniqueConnectionName(QStringLiteral("run")));
        if (!store.isOpen()) {
            io.err << "vantor-admin-relay: " << store.error() << Qt::endl;
            return ExitCode::Failed;
        }
    }
    // The connections upstream and downstream are not part of this build yet.
    io.err << "vantor-admin-relay: the configuration and the store are ready, but this build cannot relay yet"
           << Qt::endl;
    return ExitCode::Failed;
}
