// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/Files.h"

#include <QFile>

namespace TestSupport {

// Reads and writes whole files, reporting failure through the returned value.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<unreadable: " + file.errorString().toUtf8() + '>';
    return file.readAll();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // flush() empties the buffer here, so a failed write to disk gives false instead of passing
    // unnoticed at close.
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush())
        return true;
    qWarning("cannot write %s: %s", qPrintable(path), qPrintable(file.errorString()));
    return false;
}

}  // namespace TestSupport
