// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/ServerPassword.h"

#include "text/Cp1252.h"

#include <QFile>
#include <QFileInfo>

#include <sodium.h>

#include <cstdlib>
#include <cstring>

namespace {

// Longer than any sane password, short enough that a wrong file cannot fill memory.
constexpr qint64 MaxSecretLineBytes = 16384;

}  // namespace

Relay::SecretRead Relay::readSecretFile(const QString &path)
{
    SecretRead result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = QStringLiteral("cannot read the password file %1: %2").arg(path, file.errorString());
        return result;
    }
    const QFileInfo info(path);
    if (info.isFile() && (info.permissions() & (QFile::ReadGroup | QFile::ReadOther)))
        result.warning =
            QStringLiteral("the password file %1 can be read by others than its owner (chmod 600 %1)").arg(path);
    result.secret = file.readLine(MaxSecretLineBytes);
    if (result.secret.endsWith('\n'))
        result.secret.chop(1);
    if (result.secret.endsWith('\r'))
        result.secret.chop(1);
    if (result.secret.isEmpty()) {
        result.error = QStringLiteral("the password file %1 is empty").arg(path);
        return result;
    }
    result.ok = true;
    return result;
}

Relay::SecretRead Relay::serverPassword(const Config &config)
{
    if (!config.server.passwordFile.isEmpty())
        return readSecretFile(config.server.passwordFile);
    SecretRead result;
    char *value = std::getenv(PasswordVariable);
    if (!value || !*value) {
        result.error = QStringLiteral("no password for the game server: name a file in server.password_file of %1 "
                                      "or set %2")
                           .arg(config.path, QLatin1String(PasswordVariable));
        return result;
    }
    // The environment holds local 8-bit text; the server speaks Windows-1252.
    QString text = QString::fromLocal8Bit(value);
    result.secret = Text::Cp1252::fromText(text);
    text.fill(u'\0');
    sodium_memzero(value, std::strlen(value));
    unsetenv(PasswordVariable);
    result.ok = true;
    return result;
}
