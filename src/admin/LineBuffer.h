// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace Admin {

// The bytes received from the server and not yet taken, with the line framing
// of the admin protocol: a line ends at LF, one CR right before the LF is
// dropped, any other CR stays. At most MaxLineLength bytes may come before the
// LF (a CR before it counted). An over-long line is reported once and its
// bytes are thrown away up to and including its LF, so later lines flow.
class LineBuffer final
{
public:
    static constexpr qsizetype MaxLineLength = 16384;

    enum class Take { None, Line, TooLong };
    // What takeLines() does with a whole line: passes it on, drops it, or
    // leaves it (and all after it) for takeLine().
    enum class Pass { Take, Skip, Stop };
    using Classifier = Pass (*)(QByteArrayView line);

    // Bytes after an over-long line are dropped until its LF has gone by.
    void append(QByteArrayView bytes);
    // The same for bytes just read: an empty buffer takes them over
    // without a copy.
    void appendRead(QByteArray bytes);

    // Takes the next whole line (without its terminator) into *line.
    Take takeLine(QByteArray *line);

    // Takes the whole lines there are at once, up to the first one `classify`
    // stops at or an over-long one (both left for takeLine()), and appends
    // each line it takes to *framed followed by CR LF, as a client is
    // written them; lines hold no LF, so the lines can be told apart again
    // (nextFramedLine()). A line that came with CR LF is passed on as it
    // came, a run of them in one copy. Returns how many lines were taken.
    qsizetype takeLines(QByteArray *framed, Classifier classify);
    // The line of `framed` that starts at *at, without its CR LF; *at moves
    // on to the next.
    static QByteArrayView nextFramedLine(QByteArrayView framed, qsizetype *at);

    // Takes exactly out.size() bytes if that many are buffered.
    bool takeBytes(char *out, qsizetype count);

    qsizetype size() const { return m_bytes.size(); }
    void clear();

private:
    QByteArray m_bytes;
    bool m_discarding = false;  // inside an over-long line whose LF has not come yet
};

}  // namespace Admin
