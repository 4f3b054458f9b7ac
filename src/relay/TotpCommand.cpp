// SPDX-License-Identifier: GPL-3.0-or-later
// `user totp NAME [--remove]`: a user's second factor. The secret and the
// recovery codes are printed once, after the change has committed, and kept
// only sealed (the secret) or hashed (the codes); see TotpSecrets.h.
#include "relay/CommandSupport.h"

#include "admin/Secret.h"
#include "relay/Totp.h"
#include "relay/TotpSecrets.h"
#include "relay/Users.h"
#include "version.h"

#include <qrencode.h>
#include <sodium.h>

#include <memory>

namespace Relay::Commands {

namespace {

// Modules of blank around the code: scanners need some, terminals are narrow.
constexpr int QuietZone = 2;
constexpr int KeyGroup = 4;

// The code in Unicode half blocks, two rows of modules to a line. Light
// modules are the printed ones, as a terminal's light text on its dark
// background shows them; the key and the URI are there for the others.
QString qrText(const QString &uri)
{
    const QByteArray utf8 = uri.toUtf8();
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString(utf8.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
    if (!code)
        return {};
    const int width = code->width;
    const auto dark = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= width || y >= width)
            return false;
        return (code->data[y * width + x] & 1) != 0;
    };
    QString text;
    for (int y = -QuietZone; y < width + QuietZone; y += 2) {
        for (int x = -QuietZone; x < width + QuietZone; ++x) {
            const bool top = !dark(x, y);
            const bool bottom = y + 1 < width + QuietZone && !dark(x, y + 1);
            text += top && bottom ? QChar(0x2588) : top ? QChar(0x2580) : bottom ? QChar(0x2584) : QChar(u' ');
        }
        text += u'\n';
    }
    return text;
}

QString grouped(const QByteArray &key)
{
    QStringList groups;
    for (qsizetype at = 0; at < key.size(); at += KeyGroup)
        groups.append(QString::fromLatin1(key.mid(at, KeyGroup)));
    return groups.join(u' ');
}

int removeTotp(const Invocation &run, const StoreConnection &store, const QString &name)
{
    const int code = changeUsers(
        run, store, [&](QSqlDatabase database) { return Relay::removeUserTotp(database, name); },
        AuditEvent::TotpChanged, name, QStringLiteral("removed"));
    if (code != ExitCode::Done)
        return code;
    run.io.out << QStringLiteral("%1 logs in with the password alone now").arg(name) << '\n';
    endOpenSessions(run, name, QStringLiteral("your second factor was removed"));
    return code;
}

}  // namespace

int userTotp(const Invocation &run)
{
    const QString name = run.arguments.at(0);
    const auto store = openStore(run);
    if (!store)
        return ExitCode::Failed;
    QString error;
    const std::optional<User> user = Relay::findUser(store->database(), name, &error);
    if (!user)
        return fail(run.io, error.isEmpty() ? QStringLiteral("there is no user %1").arg(name) : error);
    if (run.parser.isSet(RemoveOption))
        return removeTotp(run, *store, name);

    TotpSecrets::KeyRead key = TotpSecrets::readOrCreateKey(run.config.store.totpKeyFile);
    if (!key.key)
        return fail(run.io, QStringLiteral("%1; nothing changed").arg(key.error));
    QByteArray secret(Totp::SecretBytes, '\0');
    randombytes_buf(secret.data(), size_t(secret.size()));
    const QString sealed = TotpSecrets::seal(*key.key, name, secret);
    Admin::wipe(*key.key);
    const QStringList codes = TotpSecrets::newRecoveryCodes();
    QStringList hashes;
    for (const QString &each : codes)
        hashes.append(TotpSecrets::recoveryCodeHash(name, each));
    const bool replacing = !user->totpSecret.isEmpty();
    const int code = changeUsers(
        run, *store, [&](QSqlDatabase database) { return Relay::setUserTotp(database, name, sealed, hashes); },
        AuditEvent::TotpChanged, name, replacing ? QStringLiteral("enrolled again") : QStringLiteral("enrolled"));
    if (code != ExitCode::Done) {
        Admin::wipe(secret);
        return code;
    }

    // Shown once, now that it is stored: nothing prints it again.
    const QString account = QStringLiteral("%1@%2").arg(name, run.config.server.name);
    const QString uri = Totp::provisioningUri(QLatin1String(AppInfo::Name), account, secret);
    const QByteArray base32 = Totp::base32(secret);
    Admin::wipe(secret);
    QTextStream &out = run.io.out;
    out << QStringLiteral("TOTP for %1%2. Scan the code with an authenticator app, or type the key into it; "
                          "neither is shown again.\n\n")
               .arg(name, replacing ? QStringLiteral(" (the one before no longer works)") : QString());
    out << qrText(uri) << '\n';
    out << QStringLiteral("Key:  %1\nURI:  %2\n\n").arg(grouped(base32), uri);
    out << QStringLiteral("Recovery codes, each good once for the web console in place of a code (keep them "
                          "apart from the phone):\n");
    for (const QString &each : codes)
        out << QStringLiteral("  %1\n").arg(each);
    out << QStringLiteral("\nOn the line protocol (desktop console, vantor-admin-cli) the code follows the "
                          "password: NAME:PASSWORD123456.\n");
    out.flush();
    endOpenSessions(run, name, QStringLiteral("your second factor was changed"));
    return code;
}

}  // namespace Relay::Commands
