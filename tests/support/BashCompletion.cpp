// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/BashCompletion.h"

#include <QRegularExpression>

namespace TestSupport {

// Collects one set of names per matching script line, in script order, with the spaces around each
// | trimmed.
QList<QSet<QString>> completionOptionPatterns(const QString &script)
{
    // MultilineOption lets ^ and $ match at every line; "start)" is passed over for want of a
    // leading dash.
    static const QRegularExpression pattern(QStringLiteral("^\\s*(-[-\\w]+(?:\\s*\\|\\s*-[-\\w]+)*)\\)\\s*$"),
                                            QRegularExpression::MultilineOption);
    QList<QSet<QString>> patterns;
    for (const QRegularExpressionMatch &match : pattern.globalMatch(script)) {
        QSet<QString> names;
        for (const QString &name : match.captured(1).split(u'|'))
            names.insert(name.trimmed());
        patterns.append(names);
    }
    return patterns;
}

}  // namespace TestSupport
