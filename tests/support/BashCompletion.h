// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QSet>
#include <QString>

namespace TestSupport {

// The options named by each case pattern of a bash completion script that
// is made of options only ("-H | --host)"): the programs' scripts list
// their options with a value that way, once for all and once per command.
QList<QSet<QString>> completionOptionPatterns(const QString &script);

}  // namespace TestSupport
