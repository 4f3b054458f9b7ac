// SPDX-License-Identifier: GPL-3.0-or-later
// Server text as the operator sees it, for every byte a server can send: the
// window's text and the client's default output (a tail line, the status
// table, the JSON) show each byte as something visible and never pass on a
// control that a terminal would act on or the window would hide.

#include "cli/ServerOutput.h"
#include "cli/StatusText.h"
#include "demo-server/RefreshBlockEncoder.h"
#include "support/HiddenControls.h"
#include "text/ControlPictures.h"
#include "text/Cp1252.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTest>

namespace Cp1252 = Text::Cp1252;
using Demo::BlockContent;
using Demo::encodeRefreshBlock;
using TestSupport::everyByteLine;
using TestSupport::hiddenControl;
using TestSupport::hiddenControlInUtf8;

namespace {

constexpr int ByteValues = 256;

// What the window shows for a server line, label or name.
QString onScreen(const QByteArray &bytes)
{
    return Text::visibleControls(Cp1252::toText(bytes));
}

QByteArray tailLine(const QByteArray &bytes, OutputStyle style = {})
{
    return formatServerLine(bytes, style, QDateTime::currentDateTime());
}

// A block whose one player's name and whose map are these bytes.
TRefreshBlock blockNaming(const QByteArray &bytes)
{
    BlockContent content;
    content.players[0] = {.name = bytes, .team = 1};
    content.map = bytes;
    return encodeRefreshBlock(content);
}

}  // namespace

class TestServerText final : public QObject
{
    Q_OBJECT

private slots:
    void shown_data();
    void shown();
    void everyByteIsVisible();
    void noTwoShortLinesLookAlike();
    void everyByteInTheStatus();
};

void TestServerText::shown_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");

    QTest::newRow("the five bytes Windows-1252 leaves undefined")
        << QByteArrayLiteral("\x81\x8D\x8F\x90\x9D") << QStringLiteral("⟨81⟩⟨8D⟩⟨8F⟩⟨90⟩⟨9D⟩");
    QTest::newRow("0x9D, an OSC to a terminal, does not swallow what follows")
        << QByteArrayLiteral("\x9D"
                             "8;;http://x\x07link")
        << QStringLiteral("⟨9D⟩8;;http://x␇link");
    QTest::newRow("the other high bytes are letters and signs, not C1")
        << QByteArrayLiteral("\x80\x85\x9B\x9F") << QStringLiteral("€…›Ÿ");
    QTest::newRow("C1 written as UTF-8") << QByteArrayLiteral("\xC2\x9D\xC2\x85") << QStringLiteral("Â⟨9D⟩Â…");
    QTest::newRow("a seven-bit OSC") << QByteArrayLiteral("\x1B]0;title\x07") << QStringLiteral("␛]0;title␇");
    QTest::newRow("a bidi override written as UTF-8") << QByteArrayLiteral("\xE2\x80\xAE") << QStringLiteral("â€®");
    QTest::newRow("a zero-width space written as UTF-8") << QByteArrayLiteral("\xE2\x80\x8B") << QStringLiteral("â€‹");
    QTest::newRow("the stand-in's look-alike in plain text") << QByteArrayLiteral("<9D>") << QStringLiteral("<9D>");
    QTest::newRow("soft hyphen and no-break space are text")
        << QByteArrayLiteral("a\xAD\xA0z") << QStringLiteral("a\u00AD\u00A0z");
}

// The window and the client's default output show the same text.
void TestServerText::shown()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);

    QCOMPARE(onScreen(bytes), shown);
    QCOMPARE(tailLine(bytes), shown.toUtf8() + '\n');
    QCOMPARE(tailLine(bytes, {.raw = true}), bytes + '\n');
}

void TestServerText::everyByteIsVisible()
{
    for (int b = 0; b < ByteValues; ++b) {
        const QByteArray byte(1, char(b));
        const QString text = onScreen(byte);
        const QString found = hiddenControl(text);
        QVERIFY2(found.isEmpty(), qPrintable(QStringLiteral("byte %1 shows %2").arg(b).arg(found)));
        QVERIFY2(!text.isEmpty(), qPrintable(QStringLiteral("byte %1 vanishes").arg(b)));

        for (const bool timestamps : {false, true}) {
            const QString printed = hiddenControlInUtf8(tailLine(byte, {.timestamps = timestamps}));
            QVERIFY2(printed.isEmpty(), qPrintable(QStringLiteral("byte %1 prints %2").arg(b).arg(printed)));
        }
    }

    const QByteArray line = everyByteLine();
    QCOMPARE(hiddenControl(onScreen(line)), QString());
    QCOMPARE(hiddenControlInUtf8(tailLine(line)), QString());
    QCOMPARE(tailLine(line, {.raw = true}), line + '\n');
}

// Each byte shows as its own text, and no stand-in can be read as bytes that
// were sent: every line of one or two bytes looks different.
void TestServerText::noTwoShortLinesLookAlike()
{
    QSet<QString> seen;
    for (int first = -1; first < ByteValues; ++first) {
        for (int second = 0; second < ByteValues; ++second) {
            QByteArray bytes(1, char(second));
            if (first >= 0)
                bytes.prepend(char(first));
            const QString text = onScreen(bytes);
            QVERIFY2(!seen.contains(text),
                     qPrintable(QStringLiteral("%1 looks like another line").arg(bytes.toHex(' '))));
            seen.insert(text);
        }
    }
}

// The status table and the JSON, with each byte in a name and in the map.
// The JSON escapes what would act on a terminal and keeps the values.
void TestServerText::everyByteInTheStatus()
{
    for (int b = 0; b < ByteValues; ++b) {
        const QByteArray bytes = QByteArray(1, char(b)) + "x";
        const TRefreshBlock block = blockNaming(bytes);

        QString table = statusTable(block);
        table.remove(u'\n');
        const QString inTable = hiddenControl(table);
        QVERIFY2(inTable.isEmpty(), qPrintable(QStringLiteral("byte %1 in the table: %2").arg(b).arg(inTable)));
        QVERIFY(table.contains(onScreen(bytes)));

        const QByteArray json = statusJson(block);
        const QString inJson = hiddenControlInUtf8(json);
        QVERIFY2(inJson.isEmpty(), qPrintable(QStringLiteral("byte %1 in the JSON: %2").arg(b).arg(inJson)));
        const QJsonObject object = QJsonDocument::fromJson(json).object();
        QCOMPARE(object[QStringLiteral("players")].toArray().at(0).toObject()[QStringLiteral("name")].toString(),
                 Cp1252::toText(bytes));
        QCOMPARE(object[QStringLiteral("map")].toString(), Cp1252::toText(bytes));
    }
}

QTEST_GUILESS_MAIN(TestServerText)
#include "tst_server_text.moc"
