// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace Admin {

// The text of the error box: a full stop is appended when the last character
// sorts above "." (so "Connection Closed Gracefully." stays as it is).
QString errorBoxText(const QString &error);

}  // namespace Admin
