// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// What keeps the second factor's secrets out of the database's hands. The
// relay must compute codes, so a TOTP secret cannot be hashed: it is sealed
// (libsodium's crypto_secretbox, XSalsa20-Poly1305) under a key in a file
// of its own ([store] totp_key_file), which a copy of the database does not
// carry. Relays sharing one database need the same key file. Recovery codes
// are random enough (80 bits) that a fast hash keeps them: only their
// hashes are stored, and a login looks one up by its hash.
namespace Relay::TotpSecrets {

inline constexpr int KeyBytes = 32;
inline constexpr int RecoveryCodeCount = 10;

struct KeyRead
{
    std::optional<QByteArray> key;
    QString error;  // when there is no key
};

// The key in `path`: exactly KeyBytes bytes, readable by its owner alone.
KeyRead readKey(const QString &path);
// The key in `path`, made first when the file is not there: random bytes,
// mode 0600, given to the owner of its folder when made by root (the
// relay's user, for its state folder), so that the running relay reads it.
KeyRead readOrCreateKey(const QString &path);

// The secret sealed for the user `name`: "1:" and Base64 of nonce and box.
// The name is sealed with it, so that a sealed secret copied to another
// user's row does not open there.
QString seal(const QByteArray &key, const QString &name, const QByteArray &secret);
std::optional<QByteArray> open(const QByteArray &key, const QString &name, const QString &sealed);

// New codes, "XXXX-XXXX-XXXX-XXXX" in base32's letters and digits.
QStringList newRecoveryCodes();
// The stored form of a code as typed: blanks and dashes dropped, any case.
QString recoveryCodeHash(const QString &name, const QString &typed);

}  // namespace Relay::TotpSecrets
