// SPDX-License-Identifier: GPL-3.0-or-later
#include "admin/Secret.h"

#include <sys/prctl.h>

#include <cstring>

namespace Admin {

void wipe(QByteArray &bytes)
{
    // Through the shared data, not a detached copy: the copies are what must go.
    if (bytes.capacity() > 0)
        explicit_bzero(const_cast<char *>(bytes.constData()), size_t(bytes.capacity()));
    bytes.clear();
}

void wipe(QString &text)
{
    if (text.capacity() > 0)
        explicit_bzero(const_cast<QChar *>(text.constData()), size_t(text.capacity()) * sizeof(QChar));
    text.clear();
}

bool keepOutOfCoreDumps()
{
    return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
}

}  // namespace Admin
