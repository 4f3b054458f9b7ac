// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/SyncDirectory.h"

#include <QFile>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

void Settings::syncDirectory(const QString &dir)
{
#ifdef Q_OS_UNIX
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
#else
    // A port to another platform puts its own way of making a rename
    // durable here.
    Q_UNUSED(dir);
#endif
}
