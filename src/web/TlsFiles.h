// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QSslConfiguration>
#include <QString>

#include <optional>

namespace Web {

// What HTTPS is served with, read from [web] certificate and key: read at
// the start and again on SIGHUP, where a file that is bad keeps the pair in use.
struct TlsFiles
{
    std::optional<QSslConfiguration> tls;
    QString error;    // when there is no tls: which file and what is wrong with it
    QString summary;  // when there is: the certificate's subject and expiry, for the log
};

// A certificate chain in PEM (the server's first) and its private key in
// PEM (EC or RSA, without a passphrase), which must belong together.
TlsFiles readTlsFiles(const QString &certificatePath, const QString &keyPath);

}  // namespace Web
