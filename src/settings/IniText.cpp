// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/IniText.h"

#include "text/Cp1252.h"

#include <QList>

namespace {

const QByteArray DefaultLineEnd = QByteArrayLiteral("\r\n");

enum class LineKind { Blank, Comment, Header, Entry, Other };

// One line of the text, as byte offsets into it.
struct IniLine
{
    qsizetype begin = 0;  // first byte
    qsizetype end = 0;    // one past the last byte before the line end
    qsizetype next = 0;   // first byte of the next line
    LineKind kind = LineKind::Blank;
    qsizetype nameBegin = 0;  // section name of a header, entry name of an entry; trimmed
    qsizetype nameEnd = 0;
    qsizetype valueBegin = 0;  // value of an entry; trimmed
    qsizetype valueEnd = 0;
};

// Spaces and every control character count as blank.
bool isBlank(char c)
{
    return static_cast<unsigned char>(c) <= 32;
}

void trim(QByteArrayView text, qsizetype &begin, qsizetype &end)
{
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
}

// A NUL byte ends the text; whatever follows it is never interpreted.
qsizetype textLength(QByteArrayView bytes)
{
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\0')
            return i;
    }
    return bytes.size();
}

void classify(QByteArrayView text, IniLine &line)
{
    qsizetype begin = line.begin;
    qsizetype end = line.end;
    trim(text, begin, end);
    if (begin == end) {
        line.kind = LineKind::Blank;
        return;
    }
    if (text[begin] == ';') {
        line.kind = LineKind::Comment;
        return;
    }
    if (text[begin] == '[' && text[end - 1] == ']') {
        line.kind = LineKind::Header;
        line.nameBegin = begin + 1;
        line.nameEnd = end - 1;
        trim(text, line.nameBegin, line.nameEnd);
        return;
    }
    qsizetype equals = begin;
    while (equals < end && text[equals] != '=')
        ++equals;
    if (equals == end) {
        line.kind = LineKind::Other;
        return;
    }
    line.kind = LineKind::Entry;
    line.nameBegin = begin;
    line.nameEnd = equals;
    trim(text, line.nameBegin, line.nameEnd);
    line.valueBegin = equals + 1;
    line.valueEnd = end;
    trim(text, line.valueBegin, line.valueEnd);
}

// Lines end at CR LF, CR or LF; the last one needs no line end.
QList<IniLine> splitLines(QByteArrayView text)
{
    QList<IniLine> lines;
    qsizetype pos = 0;
    while (pos < text.size()) {
        IniLine line;
        line.begin = pos;
        line.end = pos;
        while (line.end < text.size() && text[line.end] != '\r' && text[line.end] != '\n')
            ++line.end;
        line.next = line.end;
        if (line.next < text.size()) {
            if (text[line.next] == '\r' && line.next + 1 < text.size() && text[line.next + 1] == '\n')
                line.next += 2;
            else
                line.next += 1;
        }
        classify(text, line);
        lines.append(line);
        pos = line.next;
    }
    return lines;
}

bool sameName(QByteArrayView text, qsizetype begin, qsizetype end, QStringView name)
{
    return Text::Cp1252::toText(text.sliced(begin, end - begin)).compare(name, Qt::CaseInsensitive) == 0;
}

// Index of the header of the last section called `section`, or -1. Sections
// of the same name are never merged: only the last one counts.
qsizetype lastSection(QByteArrayView text, const QList<IniLine> &lines, QStringView section)
{
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        const IniLine &line = lines[i];
        if (line.kind == LineKind::Header && sameName(text, line.nameBegin, line.nameEnd, section))
            return i;
    }
    return -1;
}

QByteArrayView lineEndOf(QByteArrayView text, const IniLine &line)
{
    return text.sliced(line.end, line.next - line.end);
}

// Lines we add follow the file's own convention, as set by its first line.
QByteArrayView defaultLineEnd(QByteArrayView text, const QList<IniLine> &lines)
{
    for (const IniLine &line : lines) {
        if (line.next > line.end)
            return lineEndOf(text, line);
    }
    return DefaultLineEnd;
}

}  // namespace

QString Settings::readIniValue(QByteArrayView bytes, QStringView section, QStringView name)
{
    const QByteArrayView text = bytes.first(textLength(bytes));
    const QList<IniLine> lines = splitLines(text);
    const qsizetype header = lastSection(text, lines, section);
    if (header < 0)
        return {};
    for (qsizetype i = header + 1; i < lines.size() && lines[i].kind != LineKind::Header; ++i) {
        const IniLine &line = lines[i];
        if (line.kind == LineKind::Entry && sameName(text, line.nameBegin, line.nameEnd, name))
            return Text::Cp1252::toText(text.sliced(line.valueBegin, line.valueEnd - line.valueBegin));
    }
    return {};
}

QByteArray Settings::updateIniValue(QByteArrayView bytes, QStringView section, QStringView name, QStringView value)
{
    // Only the text before a NUL is seen by the reader, so that is where the
    // entry has to go; the bytes after it are carried along untouched.
    const QByteArrayView text = bytes.first(textLength(bytes));
    const QList<IniLine> lines = splitLines(text);
    // A line break or NUL in a value would end its line (or the whole text,
    // for the reader) and let the rest pose as other entries: write spaces.
    QByteArray valueBytes = Text::Cp1252::fromText(value);
    valueBytes.replace('\r', ' ').replace('\n', ' ').replace('\0', ' ');
    const QByteArray entryLine = Text::Cp1252::fromText(name) + '=' + valueBytes;

    QByteArray out;
    out.reserve(bytes.size() + entryLine.size() + section.size() + 8);

    const qsizetype header = lastSection(text, lines, section);
    if (header < 0) {
        const QByteArrayView lineEnd = defaultLineEnd(text, lines);
        out.append(text);
        if (!lines.isEmpty() && lines.last().next == lines.last().end)
            out.append(lineEnd);
        out.append('[').append(Text::Cp1252::fromText(section)).append(']').append(lineEnd);
        out.append(entryLine).append(lineEnd);
        out.append(bytes.sliced(text.size()));
        return out;
    }

    // A new entry goes after the section's last line of content, so that
    // comments and blank lines that lead into the next section stay there.
    qsizetype anchor = header;
    for (qsizetype i = header + 1; i < lines.size() && lines[i].kind != LineKind::Header; ++i) {
        const IniLine &line = lines[i];
        if (line.kind == LineKind::Entry && sameName(text, line.nameBegin, line.nameEnd, name)) {
            // The line is written afresh from its name: blanks kept around
            // the old value would add to the new one's at every save.
            out.append(bytes.first(line.begin));
            out.append(text.sliced(line.nameBegin, line.nameEnd - line.nameBegin)).append('=');
            out.append(valueBytes);
            out.append(bytes.sliced(line.end));
            return out;
        }
        if (line.kind != LineKind::Blank && line.kind != LineKind::Comment)
            anchor = i;
    }

    // Reusing the anchor's own line end keeps a lone CR from joining an LF
    // that follows into one line end.
    const IniLine &after = lines[anchor];
    QByteArrayView lineEnd = lineEndOf(text, after);
    out.append(bytes.first(after.next));
    if (lineEnd.isEmpty()) {
        lineEnd = defaultLineEnd(text, lines);
        out.append(lineEnd);
    }
    out.append(entryLine).append(lineEnd);
    out.append(bytes.sliced(after.next));
    return out;
}
