// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/CommandHistory.h"

#include <utility>

namespace Window {

void CommandHistory::add(const QString &command)
{
    // Reset before the early return, so that even a command that is not stored ends the walk.
    m_position = -1;
    m_draft.clear();
    if (command.isEmpty() || (!m_entries.isEmpty() && m_entries.constLast() == command))
        return;
    m_entries.append(command);
    // Each call appends at most one entry, so dropping one is enough to restore the limit.
    if (m_entries.size() > MaxEntries)
        m_entries.removeFirst();
}

QString CommandHistory::older(const QString &current)
{
    if (m_entries.isEmpty() || m_position == 0)
        return current;
    if (m_position < 0) {
        m_draft = current;
        m_position = m_entries.size();
    }
    // With three entries the first Up starts at 3 and returns index 2, the newest.
    return m_entries.at(--m_position);
}

QString CommandHistory::newer(const QString &current)
{
    if (m_position < 0)
        return current;
    if (++m_position < m_entries.size())
        return m_entries.at(m_position);
    m_position = -1;
    // Returns the draft and leaves it empty for the next walk.
    return std::exchange(m_draft, QString());
}

qsizetype CommandHistory::size() const
{
    return m_entries.size();
}

}  // namespace Window
