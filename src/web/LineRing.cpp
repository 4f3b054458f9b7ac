// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/LineRing.h"

#include <algorithm>

namespace Web {

// Keeps the newest console lines in a deque: add() numbers them one apart and drops the oldest
// when full, which lets since() turn an id into a position.
LineRing::LineRing(qsizetype capacity)
    : m_capacity(std::max<qsizetype>(1, capacity))
{
}

const ConsoleLine &LineRing::add(ConsoleLine line)
{
    line.id = m_nextId++;
    if (qsizetype(m_lines.size()) >= m_capacity)
        m_lines.pop_front();
    m_lines.push_back(std::move(line));
    return m_lines.back();
}

LineRing::Since LineRing::since(qint64 after) const
{
    Since result;
    if (m_lines.empty())
        return result;
    // Ids run on without holes, so the first wanted line is found by arithmetic.
    const qint64 first = m_lines.front().id;
    result.gap = after + 1 < first;
    const qint64 start = std::max<qint64>(0, after + 1 - first);
    for (auto it = m_lines.begin() + std::min<qint64>(start, qint64(m_lines.size())); it != m_lines.end(); ++it)
        result.lines.append(*it);
    return result;
}

QList<ConsoleLine> LineRing::newest(qsizetype count) const
{
    const qsizetype start = std::max<qsizetype>(0, qsizetype(m_lines.size()) - count);
    return QList<ConsoleLine>(m_lines.begin() + start, m_lines.end());
}

}  // namespace Web
