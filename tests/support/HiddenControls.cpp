// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/HiddenControls.h"

#include "demo-server/RefreshBlockEncoder.h"

#include <QList>
#include <QStringConverter>
#include <QStringDecoder>

namespace TestSupport {

namespace {

// Finds characters that act instead of showing, judged by Unicode category, and builds server data
// that carries awkward bytes to try a display with.
constexpr char32_t SoftHyphen = 0x00AD;
constexpr int ByteValues = 256;
constexpr int BytesPerName = 8;
constexpr int Teams = 5;

bool acts(char32_t c)
{
    // TAB and the soft hyphen belong to the control and format categories below, so they must be
    // let through first.
    if (c == u'\t' || c == SoftHyphen)
        return false;
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

}  // namespace

QString hiddenControl(QStringView text)
{
    // Surrogate pairs are joined, so the reported position counts code points, not UTF-16 units.
    const QList<uint> codes = text.toUcs4();  // a lone surrogate stays itself
    for (qsizetype i = 0; i < codes.size(); ++i) {
        if (acts(codes[i]))
            return QStringLiteral("U+%1 at %2")
                .arg(QString::number(codes[i], 16).toUpper().rightJustified(4, u'0'))
                .arg(i);
    }
    return {};
}

QString hiddenControlInUtf8(const QByteArray &output)
{
    // Stateless makes a sequence cut off at the end an error instead of keeping it for a next
    // call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    const QString text = utf8.decode(output);
    if (utf8.hasError())
        return QStringLiteral("bytes that are not UTF-8");
    QString lines = text;
    lines.remove(u'\n');
    return hiddenControl(lines);
}

QByteArray everyByteLine()
{
    QByteArray line;
    for (int b = 0; b < ByteValues; ++b) {
        if (b != '\n')
            line += char(b);
    }
    return line;
}

TRefreshBlock everyByteBlock()
{
    const QByteArray everyByte = everyByteLine();
    Demo::BlockContent content;
    // The line has 255 bytes, so the last slot, from offset 248, gets seven.
    for (int slot = 0; slot < Admin::MaxPlayers; ++slot)
        content.players[slot] = {.name = everyByte.mid(BytesPerName * slot, BytesPerName),
                                 .team = quint8(slot % Teams)};
    // The length is given because the NUL would otherwise end the string.
    content.map = QByteArray("\x81\x8D\x8F\x90\x9D\x1B\0\x7F\r\xAD\x85\x9B", 12);
    return Demo::encodeRefreshBlock(content);
}

}  // namespace TestSupport
