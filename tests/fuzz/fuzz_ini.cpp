// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target for the ini text rules: any bytes read without harm, and
// values written into any bytes read back while every other line stays.
//
// Input layout: byte 0 and byte 1 give the lengths (mod 32) of an address and
// a port value, which follow; the rest is the file.

#include "settings/IniText.h"
#include "text/Cp1252.h"

#include <QList>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace Cp1252 = Text::Cp1252;

namespace {

constexpr std::size_t MaxValueLength = 32;

void check(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_ini: %s\n", what);
        std::abort();
    }
}

bool staysOnOneLine(QStringView value)
{
    for (QChar c : value) {
        if (c == u'\r' || c == u'\n' || c == u'\0')
            return false;
    }
    return true;
}

// A value reads back as written exactly when it stays on its own line and
// the reader's trimming has nothing to take off it.
bool readsBackAsWritten(QStringView value)
{
    return staysOnOneLine(value) && (value.isEmpty() || (value.front().unicode() > 32 && value.back().unicode() > 32));
}

qsizetype textLength(const QByteArray &bytes)
{
    const qsizetype nul = bytes.indexOf('\0');
    return nul < 0 ? bytes.size() : nul;
}

// The lines of the text before any NUL, without their line ends; written
// here independently of the code under test.
QList<QByteArray> linesOf(const QByteArray &bytes)
{
    QList<QByteArray> lines;
    const qsizetype size = textLength(bytes);
    qsizetype begin = 0;
    while (begin < size) {
        qsizetype end = begin;
        while (end < size && bytes[end] != '\r' && bytes[end] != '\n')
            ++end;
        lines.append(bytes.mid(begin, end - begin));
        begin = end;
        if (begin < size && bytes[begin] == '\r') {
            ++begin;
            if (begin < size && bytes[begin] == '\n')
                ++begin;
        } else if (begin < size) {
            ++begin;
        }
    }
    return lines;
}

bool hasLineBreak(QByteArrayView bytes)
{
    for (char c : bytes) {
        if (c == '\r' || c == '\n' || c == '\0')
            return true;
    }
    return false;
}

// What an update did, as the bytes it took away from `before` and the bytes
// it put in their place.
struct Change
{
    QByteArrayView removed;
    QByteArrayView inserted;
};

Change changeBetween(const QByteArray &before, const QByteArray &after)
{
    qsizetype prefix = 0;
    while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix])
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < before.size() - prefix && suffix < after.size() - prefix
           && before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
        ++suffix;
    return {QByteArrayView(before).sliced(prefix, before.size() - prefix - suffix),
            QByteArrayView(after).sliced(prefix, after.size() - prefix - suffix)};
}

// Every line of `before` is still there, in order: an entry rewritten within
// its line, or one or two whole lines added (an entry, or a header and entry).
void checkLinesKept(const QByteArray &before, const QByteArray &after)
{
    const Change change = changeBetween(before, after);
    const QList<QByteArray> old = linesOf(before);
    const QList<QByteArray> now = linesOf(after);
    if (!hasLineBreak(change.inserted)) {
        check(now.size() == old.size(), "an entry rewritten in its line changed the lines");
        return;
    }
    check(now.size() > old.size() && now.size() - old.size() <= 2, "an update added too few or too many lines");
    qsizetype matched = 0;
    for (qsizetype i = 0; i < now.size() && matched < old.size(); ++i)
        matched += now[i] == old[matched];
    check(matched == old.size(), "an update lost or changed a line while adding one");
}

QByteArray writeAndCheck(const QByteArray &before, QStringView name, QStringView value, QStringView otherName)
{
    const QString otherBefore = Settings::readIniValue(before, u"ADMIN", otherName);
    const QByteArray after = Settings::updateIniValue(before, u"ADMIN", name, value);
    // Only ever part of one line goes, whatever the new value holds.
    check(!hasLineBreak(changeBetween(before, after).removed), "an update took away more than a line");
    check(Settings::updateIniValue(after, u"ADMIN", name, value) == after, "second update changed the file");
    check(after.endsWith(before.sliced(textLength(before))), "the bytes after a NUL changed");
    if (staysOnOneLine(value))
        checkLinesKept(before, after);
    if (readsBackAsWritten(value)) {
        check(Settings::readIniValue(after, u"ADMIN", name) == value, "written value does not read back");
        check(Settings::readIniValue(after, u"ADMIN", otherName) == otherBefore, "the other entry changed");
    }
    return after;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const std::size_t ipLength = data[0] % MaxValueLength;
    const std::size_t portLength = data[1] % MaxValueLength;
    if (size < 2 + ipLength + portLength)
        return 0;
    const char *bytes = reinterpret_cast<const char *>(data);
    const QString ip = Cp1252::toText(QByteArrayView(bytes + 2, ipLength));
    const QString port = Cp1252::toText(QByteArrayView(bytes + 2 + ipLength, portLength));
    const QByteArray file(bytes + 2 + ipLength + portLength, size - 2 - ipLength - portLength);

    // Reading must cope with anything.
    Settings::readIniValue(file, u"ADMIN", u"IP");
    Settings::readIniValue(file, u"admin", u"port");

    // Saving: the address, then the port, into the one text that replaces
    // the file. Exit saves twice; the second save must change nothing.
    const QByteArray withIp = writeAndCheck(file, u"IP", ip, u"Port");
    const QByteArray withBoth = writeAndCheck(withIp, u"Port", port, u"IP");
    const QByteArray savedAgain =
        Settings::updateIniValue(Settings::updateIniValue(withBoth, u"ADMIN", u"IP", ip), u"ADMIN", u"Port", port);
    check(savedAgain == withBoth, "saving twice differs from saving once");
    if (readsBackAsWritten(ip) && readsBackAsWritten(port)) {
        check(Settings::readIniValue(withBoth, u"ADMIN", u"IP") == ip, "address lost by the port update");
        check(Settings::readIniValue(withBoth, u"ADMIN", u"Port") == port, "port does not read back");
    }
    return 0;
}
