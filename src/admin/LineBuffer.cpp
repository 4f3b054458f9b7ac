// SPDX-License-Identifier: GPL-3.0-or-later
#include "admin/LineBuffer.h"

#include <cstring>
#include <utility>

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

void LineBuffer::appendRead(QByteArray bytes)
{
    if (m_bytes.isEmpty() && !m_discarding)
        m_bytes = std::move(bytes);
    else
        append(QByteArrayView(bytes));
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

qsizetype LineBuffer::takeLines(QByteArray *framed, Classifier classify)
{
    const char *const bytes = m_bytes.constData();
    const qsizetype size = m_bytes.size();
    qsizetype taken = 0;
    qsizetype at = 0;        // the next line's start
    qsizetype copyFrom = 0;  // [copyFrom, at) is already framed as a client is written it
    const auto flush = [&] {
        if (at > copyFrom)
            framed->append(bytes + copyFrom, at - copyFrom);
    };
    while (at < size) {
        const auto *lf = static_cast<const char *>(std::memchr(bytes + at, '\n', size_t(size - at)));
        if (!lf)
            break;
        const qsizetype length = lf - (bytes + at);  // a CR before the LF counted
        if (length > MaxLineLength)
            break;
        const bool crlf = length > 0 && lf[-1] == '\r';
        const QByteArrayView line(bytes + at, crlf ? length - 1 : length);
        const Pass pass = classify(line);
        if (pass == Pass::Stop)
            break;
        const qsizetype next = at + length + 1;
        if (pass == Pass::Take)
            ++taken;
        if (pass == Pass::Skip || !crlf) {
            flush();
            if (pass == Pass::Take) {
                framed->append(line);
                framed->append("\r\n", 2);
            }
            copyFrom = next;
        }
        at = next;
    }
    if (copyFrom == 0 && at == size && framed->isEmpty()) {
        *framed = std::exchange(m_bytes, QByteArray());  // the whole buffer, as it came
        return taken;
    }
    flush();
    m_bytes.remove(0, at);
    return taken;
}

QByteArrayView LineBuffer::nextFramedLine(QByteArrayView framed, qsizetype *at)
{
    const qsizetype start = *at;
    qsizetype lf = framed.indexOf('\n', start);
    if (lf < 0)
        lf = framed.size();  // not framed by takeLines(): the rest, as one line
    *at = lf + 1;
    return framed.sliced(start, std::max<qsizetype>(0, lf - 1 - start));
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
