// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "relay/GrepLiteral.h"

#include <QByteArray>
#include <QByteArrayMatcher>
#include <QByteArrayView>
#include <QRegularExpression>

#include <optional>

namespace Relay {

// Tells, on a server line's own bytes, that a pattern cannot match it: the
// line lacks the literal every match holds (requiredLiteral()). A line in
// a flood is then skipped without being made into text for the pattern;
// whatever passes still goes to the pattern, which decides.
class LinePrefilter final
{
    Q_DISABLE_COPY_MOVE(LinePrefilter)

public:
    explicit LinePrefilter(const QRegularExpression &pattern);

    // False only when the pattern cannot match the line's text
    // (Windows-1252); true for every line when the pattern gives no literal.
    bool mayMatch(QByteArrayView line) const;
    bool filters() const { return m_literal.has_value(); }

private:
    std::optional<GrepLiteral> m_literal;
    QByteArrayMatcher m_matcher;  // the literal as it is
    QByteArray m_lower;           // the literal in ASCII lower case, when caseless
};

}  // namespace Relay
