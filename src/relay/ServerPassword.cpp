// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/ServerPassword.h"

#include "admin/Secret.h"
#include "admin/SecretInput.h"
#include "text/Cp1252.h"

#include <cstring>

// `ok` is set only at the very end, so each early return reports failure. A warning does not stop
// the read and may come along with either outcome.
Relay::SecretRead Relay::readSecretFile(const QString &path)
{
    SecretRead result;
    Admin::SecretFile file = Admin::readSecretFile(path);
    if (file.error != 0) {
        result.error = QStringLiteral("cannot read the password file %1: %2")
                           .arg(path, QString::fromLocal8Bit(std::strerror(file.error)));
        return result;
    }
    // Group read is how the packaged relay, running as its own user, reads a
    // root-owned file (root:vantor-admin-relay 0640); only every user's read is wrong.
    if (file.readableByAll)
        result.warning = QStringLiteral("the password file %1 can be read by every user (chmod o-rwx %1; "
                                        "the packaged relay reads it as root:vantor-admin-relay, mode 0640)")
                             .arg(path);
    // Moved, not copied, to avoid a second copy of the password.
    result.secret = std::move(file.line);
    if (result.secret.isEmpty()) {
        result.error = QStringLiteral("the password file %1 is empty").arg(path);
        return result;
    }
    result.ok = true;
    return result;
}

// A configured file decides alone: if it cannot be read, its error is returned and the environment
// is not tried.
Relay::SecretRead Relay::serverPassword(const Config &config)
{
    if (!config.server.passwordFile.isEmpty())
        return readSecretFile(config.server.passwordFile);
    SecretRead result;
    std::optional<QByteArray> value = Admin::takeSecretFromEnvironment();
    // A variable that is set but empty is treated like one that is missing.
    if (!value || value->isEmpty()) {
        result.error = QStringLiteral("no password for the game server: name a file in server.password_file of %1 "
                                      "or set %2")
                           .arg(config.path, QLatin1String(Admin::PasswordVariable));
        return result;
    }
    // The environment holds local 8-bit text; the server speaks Windows-1252.
    QString text = QString::fromLocal8Bit(*value);
    // Each form of the password is wiped once the next has been made from it, hence the order of
    // these lines; only the Windows-1252 bytes are handed back.
    Admin::wipe(*value);
    result.secret = Text::Cp1252::fromText(text);
    Admin::wipe(text);
    result.ok = true;
    return result;
}
