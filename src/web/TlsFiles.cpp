// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/TlsFiles.h"

#include "admin/Secret.h"

#include <QDateTime>
#include <QFile>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

namespace {

// A chain of a few certificates is a few kilobytes; a file far larger is not one.
constexpr qint64 MaxPemBytes = 1024 * 1024;

// Returns nothing and sets *error when the file cannot be opened or is too large. `what` is only
// the word for the messages, "certificate" or "key".
std::optional<QByteArray> readPem(const QString &path, const QString &what, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the %1 %2: %3").arg(what, path, file.errorString());
        return std::nullopt;
    }
    // Tested before reading, so a wrong path to some huge file does not pull it into memory. It
    // also keeps the size well within the int that OpenSSL takes below.
    if (file.size() > MaxPemBytes) {
        *error = QStringLiteral("the %1 %2 is larger than %3 bytes").arg(what, path).arg(MaxPemBytes);
        return std::nullopt;
    }
    return file.readAll();
}

// Qt reads both, but cannot tell whether the key is the certificate's: a
// renewed certificate beside the old key would fail every handshake.
bool keyFitsCertificate(const QByteArray &certificatePem, const QByteArray &keyPem)
{
    const auto bio = [](const QByteArray &bytes) {
        // The BIO reads the bytes in place without copying them, so both PEM arrays must outlive
        // it; here they belong to the caller.
        return std::unique_ptr<BIO, decltype(&BIO_free)>(BIO_new_mem_buf(bytes.constData(), int(bytes.size())),
                                                         &BIO_free);
    };
    const auto certificateBio = bio(certificatePem);
    const auto keyBio = bio(keyPem);
    if (!certificateBio || !keyBio)
        return false;
    // Reads only the first certificate of the file, so the server's own must stand before the
    // intermediate ones.
    const std::unique_ptr<X509, decltype(&X509_free)> certificate(
        PEM_read_bio_X509(certificateBio.get(), nullptr, nullptr, nullptr), &X509_free);
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
    // Compares the key with the certificate's public key and nothing more: neither the dates nor
    // the issuer are looked at.
    return certificate && key && X509_check_private_key(certificate.get(), key.get()) == 1;
}

}  // namespace

namespace Web {

// Ends with either `error` set or both `tls` and `summary` filled in.
TlsFiles readTlsFiles(const QString &certificatePath, const QString &keyPath)
{
    TlsFiles read;
    const std::optional<QByteArray> certificatePem =
        readPem(certificatePath, QStringLiteral("certificate"), &read.error);
    if (!certificatePem)
        return read;
    std::optional<QByteArray> keyPem = readPem(keyPath, QStringLiteral("key"), &read.error);
    if (!keyPem)
        return read;
    const QList<QSslCertificate> chain = QSslCertificate::fromData(*certificatePem, QSsl::Pem);
    // QSslKey has to be told the algorithm, so EC is tried first and RSA when that gives a null
    // key.
    QSslKey key(*keyPem, QSsl::Ec, QSsl::Pem);
    if (key.isNull())
        key = QSslKey(*keyPem, QSsl::Rsa, QSsl::Pem);
    // The comparison runs only once Qt has read both, so a key that needs a passphrase does not
    // get as far as OpenSSL, which would ask for it on the terminal.
    const bool fits = !chain.isEmpty() && !key.isNull() && keyFitsCertificate(*certificatePem, *keyPem);
    // The PEM text is last needed for the comparison above, and wiping it here covers every return
    // below.
    Admin::wipe(*keyPem);
    // `fits` is also false when either part is missing, so the two more exact messages are tried
    // before the mismatch.
    if (chain.isEmpty()) {
        read.error = QStringLiteral("the certificate %1 holds no PEM certificate").arg(certificatePath);
        return read;
    }
    if (key.isNull()) {
        read.error =
            QStringLiteral("the key %1 holds no PEM private key (EC or RSA, without a passphrase)").arg(keyPath);
        return read;
    }
    if (!fits) {
        read.error = QStringLiteral("the key %1 is not the certificate %2's").arg(keyPath, certificatePath);
        return read;
    }
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificateChain(chain);
    tls.setPrivateKey(key);
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    read.tls = tls;
    const QSslCertificate &first = chain.first();
    read.summary = QStringLiteral("%1, valid until %2")
                       .arg(first.subjectDisplayName(), first.expiryDate().toUTC().toString(Qt::ISODate));
    return read;
}

}  // namespace Web
