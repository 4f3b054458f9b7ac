// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/WholeFile.h"

#include "settings/SyncDirectory.h"

#include <QFileInfo>
#include <QSaveFile>

bool Settings::writeWholeFile(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    // A writable file in a directory we may not create files in is still
    // written, in place: the one case where the update is not atomic.
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // A small file fits in the write buffer, so write() alone proves
    // nothing, and commit() puts the file in place even when its own final
    // flush fails (a full disk). Flushing first shows the error while the
    // new file can still be dropped and the old one left standing.
    if (file.write(bytes) != bytes.size() || !file.flush() || !file.commit())
        return false;
    syncDirectory(QFileInfo(path).absolutePath());
    return true;
}

QString Settings::unableToWrite(const QString &path)
{
    return QStringLiteral("Unable to write to ") + QFileInfo(path).absoluteFilePath();
}
