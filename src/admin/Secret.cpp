// SPDX-License-Identifier: GPL-3.0-or-later
#include "admin/Secret.h"

#include <sys/prctl.h>

#include <cstring>

namespace Admin {

namespace {

// The allocation from its first byte, free space before and after the
// data included: a removal from the front leaves bytes before data().
template <typename T>
void wipeOwnBuffer(QArrayDataPointer<T> &d)
{
    if (d.needsDetach())
        return;
    T *start = d.data() - d.freeSpaceAtBegin();
    explicit_bzero(start, size_t(d.constAllocatedCapacity()) * sizeof(T));
}

}  // namespace

void wipe(QByteArray &bytes)
{
    wipeOwnBuffer(bytes.data_ptr());
    bytes.clear();
}

void wipe(QString &text)
{
    wipeOwnBuffer(text.data_ptr());
    text.clear();
}

bool keepOutOfCoreDumps()
{
    return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
}

}  // namespace Admin
