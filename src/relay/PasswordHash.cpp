// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/PasswordHash.h"

#include <sodium.h>

#include <mutex>

namespace {

// Argon2id with 19 MiB and two passes, the smallest cost the common
// password-storage guidance accepts: about 60-80 ms a check, so that a
// one-shot client hears its verdict well within its default wait even when
// a few admins log in at once (libsodium's "interactive" 64 MiB took 270 ms
// at p99). Hashes made with other limits keep working: each carries its own.
// The verifier's pool keeps how many run at once small.
const unsigned long long OpsLimit = 2;
const size_t MemLimit = 19 * 1024 * 1024;

}  // namespace

bool Relay::initialiseSodium()
{
    return sodium_init() >= 0;
}

std::optional<QByteArray> Relay::hashPassword(const QByteArray &password)
{
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, password.constData(), size_t(password.size()), OpsLimit, MemLimit) != 0)
        return std::nullopt;
    return QByteArray(hash);
}

bool Relay::verifyPassword(const QByteArray &storedHash, const QByteArray &password)
{
    // crypto_pwhash_str_verify wants a terminated string of at most STRBYTES.
    if (storedHash.size() >= crypto_pwhash_STRBYTES)
        return false;
    return crypto_pwhash_str_verify(storedHash.constData(), password.constData(), size_t(password.size())) == 0;
}

QByteArray Relay::decoyHash()
{
    static std::once_flag once;
    static QByteArray decoy;
    std::call_once(once, [] {
        unsigned char random[32];
        randombytes_buf(random, sizeof random);
        decoy = hashPassword(QByteArray(reinterpret_cast<const char *>(random), sizeof random)).value_or(QByteArray());
        sodium_memzero(random, sizeof random);
    });
    return decoy;
}
