// SPDX-License-Identifier: GPL-3.0-or-later
#include "admin/LineBuffer.h"

namespace Admin {

void LineBuffer::append(QByteArrayView bytes)
{
    if (m_discarding) {
        const qsizetype lf = bytes.indexOf('\n');
        if (lf < 0)
            return;
        m_discarding = false;
        bytes = bytes.sliced(lf + 1);
    }
    m_bytes.append(bytes);
}

LineBuffer::Take LineBuffer::takeLine(QByteArray *line)
{
    const qsizetype lf = m_bytes.indexOf('\n');
    if (lf < 0) {
        if (m_bytes.size() <= MaxLineLength)
            return Take::None;
        // Over-long and still going: drop it all, and the rest of it as it comes.
        m_bytes.clear();
        m_discarding = true;
        return Take::TooLong;
    }
    if (lf > MaxLineLength) {
        m_bytes.remove(0, lf + 1);
        return Take::TooLong;
    }
    const qsizetype end = (lf > 0 && m_bytes.at(lf - 1) == '\r') ? lf - 1 : lf;
    *line = m_bytes.first(end);
    m_bytes.remove(0, lf + 1);  // cheap: Qt 6 erases at the front by moving the start
    return Take::Line;
}

bool LineBuffer::takeBytes(char *out, qsizetype count)
{
    if (m_bytes.size() < count)
        return false;
    std::copy_n(m_bytes.constData(), count, out);
    m_bytes.remove(0, count);
    return true;
}

void LineBuffer::clear()
{
    m_bytes.clear();
    m_discarding = false;
}

}  // namespace Admin
