// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/Totp.h"

#include <QMessageAuthenticationCode>
#include <QUrl>

#include <sodium.h>

#include <cstring>

namespace {

// Makes and checks six-digit time-based codes and carries their secret to and from base32. A time
// becomes a step number, the step an HMAC and the HMAC a code; checking recomputes the codes of
// the steps around now and compares. Nothing is kept between calls, so the caller remembers the
// last step used.
constexpr char Base32Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// Held in 64 bits because ten digits would already overflow 32.
qint64 powerOfTen(int digits)
{
    qint64 value = 1;
    for (int i = 0; i < digits; ++i)
        value *= 10;
    return value;
}

}  // namespace

namespace Relay::Totp {

qint64 stepAt(qint64 unixSeconds)
{
    return unixSeconds / StepSeconds;
}

QByteArray codeAt(const QByteArray &secret, qint64 step, int digits)
{
    // The step goes in big-endian, as RFC 4226 has it: step 1 gives seven zero bytes and then 1.
    QByteArray counter(8, '\0');
    for (int i = 7; i >= 0; --i) {
        counter[i] = char(quint64(step) >> (8 * (7 - i)));
    }
    const QByteArray mac = QMessageAuthenticationCode::hash(counter, secret, QCryptographicHash::Sha1);
    // RFC 4226's dynamic truncation: four bytes from where the last nibble says.
    const int offset = mac.at(mac.size() - 1) & 0x0f;
    // The offset is at most 15, so the last byte read is 18 of SHA-1's 0 to 19. Masking the top
    // bit keeps the value below 2^31.
    const quint32 value = (quint32(quint8(mac.at(offset)) & 0x7f) << 24) | (quint32(quint8(mac.at(offset + 1))) << 16)
        | (quint32(quint8(mac.at(offset + 2))) << 8) | quint32(quint8(mac.at(offset + 3)));
    return QByteArray::number(qint64(value) % powerOfTen(digits)).rightJustified(digits, '0');
}

bool isCode(const QByteArrayView text)
{
    if (text.size() != Digits)
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

std::optional<qint64> matchingStep(const QByteArray &secret, const QByteArray &typed, qint64 unixSeconds,
                                   qint64 lastUsedStep)
{
    // Also guards the comparison below, which reads exactly Digits bytes of the typed text.
    if (!isCode(typed))
        return std::nullopt;
    const qint64 now = stepAt(unixSeconds);
    std::optional<qint64> found;
    // No early exit: every step is computed and compared alike, so the time
    // taken tells nothing of which one (if any) matched.
    for (qint64 step = now - DriftSteps; step <= now + DriftSteps; ++step) {
        const QByteArray expected = codeAt(secret, step);
        const bool same = sodium_memcmp(expected.constData(), typed.constData(), size_t(Digits)) == 0;
        // With now at step 100 and 100 already used, only 101 can still match. The earliest match
        // wins. A code is good once only if the caller stores the returned step and passes it in
        // next time.
        if (same && step > lastUsedStep && !found)
            found = step;
    }
    return found;
}

QByteArray base32(const QByteArray &bytes)
{
    QByteArray out;
    quint32 buffer = 0;
    int bits = 0;
    for (const char byte : bytes) {
        // Old bits fall off the top; only the low `bits` bits still count.
        buffer = (buffer << 8) | quint8(byte);
        bits += 8;
        while (bits >= 5) {
            out += Base32Alphabet[(buffer >> (bits - 5)) & 0x1f];
            bits -= 5;
        }
    }
    // Left-over bits are padded with zeros on the right: the byte 0xFF gives "7", then 111 becomes
    // 11100, "4".
    if (bits > 0)
        out += Base32Alphabet[(buffer << (5 - bits)) & 0x1f];
    return out;
}

std::optional<QByteArray> fromBase32(const QByteArray &text)
{
    QByteArray out;
    quint32 buffer = 0;
    int bits = 0;
    for (const char c : text) {
        if (c == ' ' || c == '=')
            continue;
        const char *at = std::strchr(Base32Alphabet, QChar::toUpper(char32_t(quint8(c))));
        // strchr also finds the terminating zero, so a zero byte must be refused here.
        if (c == '\0' || at == nullptr)
            return std::nullopt;
        buffer = (buffer << 5) | quint32(at - Base32Alphabet);
        bits += 5;
        if (bits >= 8) {
            out += char(buffer >> (bits - 8));
            bits -= 8;
        }
    }
    // Fewer than eight bits left over are padding and dropped: "74" gives 0xFF and two spare bits.
    return out;
}

QString provisioningUri(const QString &issuer, const QString &account, const QByteArray &secret)
{
    // The label is "issuer:account", each part percent-encoded on its own
    // so that a ':' or '@' in either stays theirs. Joined, never arg()ed:
    // the encoded parts hold '%'.
    const QByteArray encodedIssuer = QUrl::toPercentEncoding(issuer);
    // The base32 secret is only letters and digits, so it needs no encoding.
    const QByteArray uri = "otpauth://totp/" + encodedIssuer + ':' + QUrl::toPercentEncoding(account)
        + "?secret=" + base32(secret) + "&issuer=" + encodedIssuer
        + "&algorithm=SHA1&digits=" + QByteArray::number(Digits) + "&period=" + QByteArray::number(StepSeconds);
    return QString::fromLatin1(uri);
}

}  // namespace Relay::Totp
