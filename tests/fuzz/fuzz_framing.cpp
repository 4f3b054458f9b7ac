// SPDX-License-Identifier: GPL-3.0-or-later
// The input buffer, fed a byte stream cut into arbitrary segments and read
// after every segment, yields exactly the lines of a plain split of the whole
// stream: the same lines, in the same order, and one error per over-long line.
#include "admin/LineBuffer.h"

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <cstdlib>

using Admin::LineBuffer;

namespace {

// Byte 0xFE followed by n stands for n * 256 'a' bytes, so that short inputs
// can describe lines beyond the length limit.
QByteArray expand(const uint8_t *data, size_t size)
{
    QByteArray out;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFE && i + 1 < size) {
            out.append(qsizetype(data[++i]) * 256, 'a');
            continue;
        }
        out.append(char(data[i]));
    }
    return out;
}

const QByteArray TooLong = QByteArrayLiteral("<too long>");

QList<QByteArray> referenceSplit(const QByteArray &stream)
{
    QList<QByteArray> out;
    qsizetype pos = 0;
    for (;;) {
        const qsizetype lf = stream.indexOf('\n', pos);
        if (lf < 0) {
            if (stream.size() - pos > LineBuffer::MaxLineLength)
                out.append(TooLong);
            return out;
        }
        QByteArray line = stream.mid(pos, lf - pos);
        if (line.size() > LineBuffer::MaxLineLength) {
            out.append(TooLong);
        } else {
            if (line.endsWith('\r'))
                line.chop(1);
            out.append(line);
        }
        pos = lf + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    uint32_t state = data[0] | data[1] << 8;  // drives the segment sizes
    const QByteArray stream = expand(data + 2, size - 2);

    LineBuffer buffer;
    QList<QByteArray> lines;
    auto drain = [&] {
        QByteArray line;
        for (;;) {
            const LineBuffer::Take take = buffer.takeLine(&line);
            if (take == LineBuffer::Take::None)
                return;
            lines.append(take == LineBuffer::Take::Line ? line : TooLong);
        }
    };
    for (qsizetype at = 0; at < stream.size();) {
        state = state * 1103515245u + 12345u;
        const qsizetype piece = 1 + (state >> 16) % 4096;
        buffer.append(QByteArrayView(stream).sliced(at, std::min(piece, stream.size() - at)));
        at += piece;
        drain();
    }
    drain();

    if (lines != referenceSplit(stream))
        std::abort();
    return 0;
}
