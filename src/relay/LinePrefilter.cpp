// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/LinePrefilter.h"

#include <algorithm>

namespace {

char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

}  // namespace

Relay::LinePrefilter::LinePrefilter(const QRegularExpression &pattern)
    : m_literal(requiredLiteral(pattern))
{
    if (!m_literal)
        return;
    if (m_literal->caseless) {
        // ASCII only (GrepLiteral): no byte of Windows-1252 outside ASCII
        // folds to an ASCII letter, so comparing bytes case-blind is exact.
        m_lower = m_literal->bytes;
        std::transform(m_lower.begin(), m_lower.end(), m_lower.begin(), asciiLower);
    } else {
        m_matcher.setPattern(m_literal->bytes);
    }
}

bool Relay::LinePrefilter::mayMatch(QByteArrayView line) const
{
    if (!m_literal)
        return true;
    if (!m_literal->caseless)
        return m_matcher.indexIn(line) >= 0;
    return std::search(line.begin(), line.end(), m_lower.cbegin(), m_lower.cend(),
                       [](char a, char b) { return asciiLower(a) == b; })
        != line.end();
}
