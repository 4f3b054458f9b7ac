// SPDX-License-Identifier: GPL-3.0-or-later
#include "admin/ErrorText.h"

QString Admin::errorBoxText(const QString &error)
{
    // Texts that already end in a full stop (or any character up to '.')
    // are left alone.
    if (!error.isEmpty() && error.back().unicode() > u'.')
        return error + u'.';
    return error;
}
