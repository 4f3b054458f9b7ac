// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>

#include <optional>

// Admin passwords as stored: Argon2id strings from libsodium, which carry
// their own salt and cost, so that costs can rise later without breaking
// stored hashes. Both calls take a fraction of a second and much memory:
// never call them on an event loop (PasswordVerifier runs them in a pool).
namespace Relay {

// False when libsodium cannot start (no entropy source).
bool initialiseSodium();

// nullopt when memory runs out.
std::optional<QByteArray> hashPassword(const QByteArray &password);

bool verifyPassword(const QByteArray &storedHash, const QByteArray &password);

// A valid hash of a password nobody knows: checking a login for a name that
// does not exist against it takes as long as for one that does.
QByteArray decoyHash();

}  // namespace Relay
