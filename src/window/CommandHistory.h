// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

namespace Window {

// The commands of this run for Up and Down in the command line, newest first,
// like a shell: Up walks back, Down forward, and Down past the newest entry
// brings back what was typed before the walk began. Kept in memory only.
class CommandHistory final
{
public:
    // Enough for a long session; the oldest entries go first.
    static constexpr qsizetype MaxEntries = 200;

    // A completed command. Empty commands and a repeat of the newest entry are
    // not added. Ends any walk.
    void add(const QString &command);

    // The text to show after Up or Down, given what the line holds now.
    // Without an entry to move to, current comes back unchanged.
    QString older(const QString &current);
    QString newer(const QString &current);

    qsizetype size() const;

private:
    QStringList m_entries;      // oldest first
    qsizetype m_position = -1;  // index being shown; -1: not walking
    QString m_draft;            // the line as it was when the walk began
};

}  // namespace Window
