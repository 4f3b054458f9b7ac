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

    // Bytes after an over-long line are dropped until its LF has gone by.
    void append(QByteArrayView bytes);

    // Takes the next whole line (without its terminator) into *line.
    Take takeLine(QByteArray *line);

    // Takes exactly out.size() bytes if that many are buffered.
    bool takeBytes(char *out, qsizetype count);

    qsizetype size() const { return m_bytes.size(); }
    void clear();

private:
    QByteArray m_bytes;
    bool m_discarding = false;  // inside an over-long line whose LF has not come yet
};

}  // namespace Admin
