// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/RelayTeam.h"

namespace TestSupport {

QByteArray RelayMember::login() const
{
    // Joined as text, then encoded as UTF-8: Alice gives "alice:alice-pass-1", with no line
    // ending.
    return (name + u':' + password).toUtf8();
}

const RelayMember Alice{QStringLiteral("alice"), QStringLiteral("owner"), QStringLiteral("alice-pass-1")};
const RelayMember Bob{QStringLiteral("bob"), QStringLiteral("moderator"), QStringLiteral("bob-pass-22")};
const RelayMember Vera{QStringLiteral("vera"), QStringLiteral("viewer"), QStringLiteral("vera-pass-3")};

QRegularExpression logLine(const QString &text)
{
    // Escaping makes characters such as "[" or "." match themselves; the pattern has no anchors,
    // so the text may stand anywhere in the line.
    return QRegularExpression(QRegularExpression::escape(text));
}

}  // namespace TestSupport
