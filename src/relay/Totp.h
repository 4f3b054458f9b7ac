// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Time-based one-time passwords as authenticator apps make them: HMAC-SHA-1
// over the number of 30-second steps since 1970, six digits. Pure functions
// over times handed in, so that the tests and the relay share them.
namespace Relay::Totp {

inline constexpr qint64 StepSeconds = 30;
inline constexpr int Digits = 6;
// Steps either side of now that still count: a phone's clock a little off.
inline constexpr qint64 DriftSteps = 1;
// 160 bits, HMAC-SHA-1's own size and what apps expect.
inline constexpr int SecretBytes = 20;

qint64 stepAt(qint64 unixSeconds);

// The code for one step, `digits` long with leading zeros.
QByteArray codeAt(const QByteArray &secret, qint64 step, int digits = Digits);

// The step whose code `typed` is, within DriftSteps of `now`'s and later
// than `lastUsedStep` (a code is good once only); nullopt when none is.
// Every candidate is computed and compared in constant time.
std::optional<qint64> matchingStep(const QByteArray &secret, const QByteArray &typed, qint64 unixSeconds,
                                   qint64 lastUsedStep);

// Whether `text` is a code's shape: exactly Digits digits.
bool isCode(const QByteArrayView text);

// RFC 4648 base32, upper case, without padding (what apps take).
QByteArray base32(const QByteArray &bytes);
// Its inverse, blanks and case ignored, as a key typed from the screen;
// nullopt when a character is none of base32's.
std::optional<QByteArray> fromBase32(const QByteArray &text);

// The otpauth:// URI that an app reads from the QR code.
QString provisioningUri(const QString &issuer, const QString &account, const QByteArray &secret);

}  // namespace Relay::Totp
