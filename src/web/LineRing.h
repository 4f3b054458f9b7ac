// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>

#include <deque>

namespace Web {

// What the console shows, each with an id that only grows: a page that
// reconnects asks for what came after the last id it has, and gets exactly
// that (no gap, no line twice) while the ring still holds it.
struct ConsoleLine
{
    enum class Kind { Server, Admin, Relay };
    qint64 id = 0;
    Kind kind = Kind::Server;
    QString from;  // Admin: who sent it
    QString text;
    qint64 at = 0;  // ms since 1970 UTC
};

class LineRing final
{
public:
    static constexpr qsizetype DefaultCapacity = 10000;

    explicit LineRing(qsizetype capacity = DefaultCapacity);

    // Gives the line its id and keeps it, dropping the oldest when full.
    const ConsoleLine &add(ConsoleLine line);

    struct Since
    {
        QList<ConsoleLine> lines;
        bool gap = false;  // lines after `after` have already gone from the ring
    };
    // The lines after id `after`, oldest first (after 0: from the first line
    // ever, a gap once the ring has dropped it).
    Since since(qint64 after) const;
    // The newest `count` lines, oldest first: for a page that had none yet.
    QList<ConsoleLine> newest(qsizetype count) const;
    qint64 lastId() const { return m_nextId - 1; }

private:
    qsizetype m_capacity;
    std::deque<ConsoleLine> m_lines;
    qint64 m_nextId = 1;
};

}  // namespace Web
