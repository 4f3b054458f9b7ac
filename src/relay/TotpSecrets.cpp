// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/TotpSecrets.h"

#include "admin/Secret.h"
#include "relay/Totp.h"

#include <QFile>
#include <QFileInfo>

#include <sodium.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// open() cuts this prefix off by its length of two characters, so a longer one needs that number
// changed too.
constexpr char SealedPrefix[] = "1:";
// 10 random bytes are 16 base32 characters, 80 bits.
constexpr int RecoveryCodeBytes = 10;
// Groups are for reading only: 16 characters become four groups, and recoveryCodeHash() drops the
// dashes again before hashing.
constexpr int RecoveryGroup = 4;

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QByteArray sealedText(const QString &name, const QByteArray &secret)
{
    // The secret's length first, so that the name after it is unambiguous.
    QByteArray plain;
    // The length has one byte, so a secret may hold at most 255 bytes. A 20-byte secret for "tom"
    // gives 1 + 20 + 3 = 24 bytes.
    plain.append(char(secret.size()));
    plain.append(secret);
    plain.append(name.toUtf8());
    return plain;
}

}  // namespace

namespace Relay::TotpSecrets {

KeyRead readKey(const QString &path)
{
    const QByteArray local = QFile::encodeName(path);
    // O_NOFOLLOW makes a symbolic link at the end of the path an error. The checks below ask the
    // open descriptor, not the path, so the file checked is the file read.
    const int fd = ::open(local.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return {std::nullopt, QStringLiteral("cannot read the TOTP key file %1: %2").arg(path, systemError(errno))};
    struct stat status = {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return {std::nullopt, QStringLiteral("the TOTP key file %1 is not a regular file").arg(path)};
    }
    // Any permission bit for group or others refuses the key, not just reading: 0640 and 0601
    // fail, 0600 and 0400 pass.
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        ::close(fd);
        return {std::nullopt,
                QStringLiteral("the TOTP key file %1 may be read by others (mode %2): chmod 600 %1")
                    .arg(path)
                    .arg(status.st_mode & 0777, 4, 8, QLatin1Char('0'))};
    }
    // One byte more than a key, so that a file that is too long shows up as 33 bytes read instead
    // of passing as a key cut short.
    QByteArray key(KeyBytes + 1, '\0');
    const ssize_t got = ::read(fd, key.data(), size_t(key.size()));
    ::close(fd);
    if (got != KeyBytes) {
        Admin::wipe(key);
        return {std::nullopt,
                QStringLiteral("the TOTP key file %1 does not hold a key (%2 bytes, not %3): restore it from a copy")
                    .arg(path)
                    .arg(got)
                    .arg(KeyBytes)};
    }
    key.truncate(KeyBytes);
    return {key, {}};
}

KeyRead readOrCreateKey(const QString &path)
{
    const QByteArray local = QFile::encodeName(path);
    QByteArray key(KeyBytes, '\0');
    randombytes_buf(key.data(), size_t(key.size()));
    // O_EXCL: a key already there is never replaced; that would make every
    // enrolled secret unreadable.
    const int fd = ::open(local.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        // Kept before the wipe, since a later call may overwrite errno.
        const int error = errno;
        Admin::wipe(key);
        if (error == EEXIST)
            return readKey(path);
        return {std::nullopt, QStringLiteral("cannot make the TOTP key file %1: %2").arg(path, systemError(error))};
    }
    // A short write counts as a failure. The fsync puts the key on disk before anything is sealed
    // under it; losing it later would lose those secrets.
    bool written = ::write(fd, key.constData(), size_t(key.size())) == KeyBytes && ::fsync(fd) == 0;
    // Made by root (the user commands under sudo): the relay's user, who
    // owns its folder, must read it, as the running relay does at logins.
    if (written && ::geteuid() == 0) {
        // A failure here fails the whole call: a file with mode 0600 left to root could not be
        // read by the relay's user.
        struct stat folder = {};
        written = ::stat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &folder) == 0
            && ::fchown(fd, folder.st_uid, folder.st_gid) == 0;
    }
    ::close(fd);
    // The unfinished file must go, or the next call would find it through EEXIST and readKey()
    // would judge it instead of a new key being made.
    if (!written) {
        Admin::wipe(key);
        ::unlink(local.constData());
        return {std::nullopt, QStringLiteral("cannot write the TOTP key file %1").arg(path)};
    }
    return {key, {}};
}

QString seal(const QByteArray &key, const QString &name, const QByteArray &secret)
{
    QByteArray plain = sealedText(name, secret);
    // The layout is nonce, MAC, then encrypted text, which open() takes apart by the same sizes:
    // 24 + 16 + 24 = 64 bytes for the 24-byte example above.
    QByteArray sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
    auto *nonce = reinterpret_cast<unsigned char *>(sealed.data());
    // A fresh nonce for every call, because secretbox loses its secrecy when one repeats under the
    // same key. It need not be secret, so it travels in front.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    // The key must hold KeyBytes bytes: libsodium reads that many from the pointer, whatever the
    // array's size.
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char *>(plain.constData()), quint64(plain.size()), nonce,
                          reinterpret_cast<const unsigned char *>(key.constData()));
    Admin::wipe(plain);
    return QLatin1String(SealedPrefix) + QString::fromLatin1(sealed.toBase64());
}

std::optional<QByteArray> open(const QByteArray &key, const QString &name, const QString &sealedText64)
{
    if (!sealedText64.startsWith(QLatin1String(SealedPrefix)) || key.size() != KeyBytes)
        return std::nullopt;
    const QByteArray sealed = QByteArray::fromBase64(sealedText64.mid(2).toLatin1());
    // The extra 1 is the length byte, so that plain.at(0) below exists.
    if (sealed.size() < qsizetype(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + 1))
        return std::nullopt;
    const auto *nonce = reinterpret_cast<const unsigned char *>(sealed.constData());
    QByteArray plain(sealed.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
    // The MAC is checked first: a wrong key or a single changed byte ends here, before any of the
    // text is used.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char *>(plain.data()), nonce + crypto_secretbox_NONCEBYTES,
                                   quint64(sealed.size() - crypto_secretbox_NONCEBYTES), nonce,
                                   reinterpret_cast<const unsigned char *>(key.constData()))
        != 0)
        return std::nullopt;
    // Through quint8, because char may be signed and a length of 200 would come out as -56.
    const int length = quint8(plain.at(0));
    // The size test makes sure that the length byte and the whole secret are there: a length of 20
    // needs at least 21 bytes. What follows must be exactly the user's name.
    const bool forName = plain.size() > length && plain.mid(1 + length) == name.toUtf8();
    QByteArray secret = forName ? plain.mid(1, length) : QByteArray();
    Admin::wipe(plain);
    if (!forName)
        return std::nullopt;
    return secret;
}

QStringList newRecoveryCodes()
{
    QStringList codes;
    for (int i = 0; i < RecoveryCodeCount; ++i) {
        QByteArray bytes(RecoveryCodeBytes, '\0');
        randombytes_buf(bytes.data(), size_t(bytes.size()));
        const QString text = QString::fromLatin1(Totp::base32(bytes));
        QStringList groups;
        for (qsizetype at = 0; at < text.size(); at += RecoveryGroup)
            groups.append(text.mid(at, RecoveryGroup));
        codes.append(groups.join(u'-'));
    }
    return codes;
}

QString recoveryCodeHash(const QString &name, const QString &typed)
{
    // "abcd-efgh" and "ABCD EFGH" both become "ABCDEFGH", the form without dashes that base32
    // gave.
    QString code;
    for (const QChar c : typed) {
        if (c != u'-' && !c.isSpace())
            code.append(c.toUpper());
    }
    // The name makes the same code hash differently for two users, and the zero byte keeps name
    // and code apart. Changing this input or the hash would leave the stored hashes without a
    // match.
    const QByteArray input = name.toUtf8() + '\0' + code.toLatin1();
    unsigned char hash[crypto_generichash_BYTES];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char *>(input.constData()),
                       quint64(input.size()), nullptr, 0);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(hash), sizeof hash).toHex());
}

}  // namespace Relay::TotpSecrets
