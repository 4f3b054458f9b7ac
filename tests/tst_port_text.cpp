// SPDX-License-Identifier: GPL-3.0-or-later
#include "admin/PortText.h"

#include <QTest>

#include <limits>

namespace {
// Checks the conversion of typed text into a signed 32-bit number, and the stricter step that
// turns such text into a port or an error message. Each test pairs with a _data function that
// fills a table; Qt Test calls that function first and then runs the test once per row. Accepted
// and refused texts sit in separate tables because the first needs an expected value and the
// second only the absence of one. The port table adds the wording of the message, which differs
// between text that is no number and a number out of range.
constexpr qint32 Int32Max = std::numeric_limits<qint32>::max();
constexpr qint32 Int32Min = std::numeric_limits<qint32>::min();
}  // namespace

class TestPortText final : public QObject
{
    Q_OBJECT

private slots:
    void numbers_data();
    void numbers();
    void notNumbers_data();
    void notNumbers();
    void ports_data();
    void ports();
};

void TestPortText::numbers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint32>("value");

    QTest::newRow("decimal") << QStringLiteral("23073") << 23073;
    QTest::newRow("zero") << QStringLiteral("0") << 0;
    QTest::newRow("minus zero") << QStringLiteral("-0") << 0;
    QTest::newRow("plus sign") << QStringLiteral("+80") << 80;
    QTest::newRow("minus sign") << QStringLiteral("-80") << -80;
    QTest::newRow("leading zeros") << QStringLiteral("000000000000080") << 80;
    QTest::newRow("leading blanks") << QStringLiteral("   80") << 80;
    QTest::newRow("leading blanks before sign") << QStringLiteral("  -80") << -80;
    QTest::newRow("largest") << QStringLiteral("2147483647") << Int32Max;
    // The magnitude 2147483648 does not fit a positive qint32, so the sign has to count in the
    // range check: the same digits without it are refused in notNumbers_data.
    QTest::newRow("smallest") << QStringLiteral("-2147483648") << Int32Min;

    // 5A21 is 5*4096 + 10*256 + 2*16 + 1 = 23073, so the five spellings of the prefix must agree
    // with the decimal row.
    QTest::newRow("hex $") << QStringLiteral("$5A21") << 23073;
    QTest::newRow("hex x") << QStringLiteral("x5a21") << 23073;
    QTest::newRow("hex X") << QStringLiteral("X5A21") << 23073;
    QTest::newRow("hex 0x") << QStringLiteral("0x5a21") << 23073;
    QTest::newRow("hex 0X") << QStringLiteral("0X5A21") << 23073;
    QTest::newRow("hex mixed case digits") << QStringLiteral("$aBcD") << 0xABCD;
    QTest::newRow("hex with blanks and sign") << QStringLiteral("  +$10") << 16;
    QTest::newRow("hex negated") << QStringLiteral("-$10") << -16;
    QTest::newRow("hex negated with 0x") << QStringLiteral("-0x10") << -16;
    QTest::newRow("8 hex digits, top bit clear") << QStringLiteral("$7FFFFFFF") << Int32Max;
    // Eight hex digits fill all 32 bits and are read as two's complement: every bit set gives -1,
    // while the four digits of $aBcD stay positive.
    QTest::newRow("8 hex digits are signed") << QStringLiteral("$FFFFFFFF") << -1;
    QTest::newRow("8 hex digits after 0x") << QStringLiteral("0x80000000") << Int32Min;
    QTest::newRow("8 hex digits with leading zeros") << QStringLiteral("$00000010") << 16;
    // The minus sign applies after the bits are read as signed: $FFFFFFFF is -1, and its negation
    // is 1.
    QTest::newRow("negated $FFFFFFFF") << QStringLiteral("-$FFFFFFFF") << 1;
    // $80000000 is already the smallest value; its negation, 2147483648, has no place in 32 bits
    // and wraps back to the same number.
    QTest::newRow("negated $80000000 wraps") << QStringLiteral("-$80000000") << Int32Min;
}

void TestPortText::numbers()
{
    QFETCH(QString, text);
    QFETCH(qint32, value);

    const std::optional<qint32> result = Admin::textToInt(text);
    // QVERIFY leaves the function on failure, so the dereference below is reached only with a
    // value present.
    QVERIFY(result.has_value());
    QCOMPARE(*result, value);
}

void TestPortText::notNumbers_data()
{
    QTest::addColumn<QString>("text");

    QTest::newRow("empty") << QString();
    QTest::newRow("only blanks") << QStringLiteral("   ");
    // Blanks are accepted only in front of the number and its sign; this row and the next two put
    // one after the digits, between them, and after the sign.
    QTest::newRow("trailing blank") << QStringLiteral("80 ");
    QTest::newRow("inner blank") << QStringLiteral("8 0");
    QTest::newRow("blank after sign") << QStringLiteral("- 80");
    QTest::newRow("leading tab") << QStringLiteral("\t80");
    QTest::newRow("only sign") << QStringLiteral("-");
    QTest::newRow("two signs") << QStringLiteral("+-80");
    QTest::newRow("letter after digits") << QStringLiteral("80a");
    QTest::newRow("hex digits without prefix") << QStringLiteral("5A21");
    QTest::newRow("decimal point") << QStringLiteral("80.0");
    QTest::newRow("exponent") << QStringLiteral("1e3");
    QTest::newRow("one beyond largest") << QStringLiteral("2147483648");
    QTest::newRow("one beyond smallest") << QStringLiteral("-2147483649");
    QTest::newRow("far beyond 64 bits") << QStringLiteral("99999999999999999999999");

    QTest::newRow("only prefix $") << QStringLiteral("$");
    QTest::newRow("only prefix 0x") << QStringLiteral("0x");
    QTest::newRow("only prefix X") << QStringLiteral("X");
    QTest::newRow("9 hex digits") << QStringLiteral("$100000000");
    // The value would fit 32 bits, so it is the count of digits that rules here. Decimal text
    // differs: numbers_data accepts 80 behind a long run of zeros.
    QTest::newRow("9 hex digits with a leading zero") << QStringLiteral("0x0FFFFFFFF");
    QTest::newRow("non-hex letter") << QStringLiteral("$5G");
    QTest::newRow("sign after prefix") << QStringLiteral("$-5");
    QTest::newRow("blank after prefix") << QStringLiteral("$ 5");
    QTest::newRow("two prefixes") << QStringLiteral("0x$5");
    QTest::newRow("zero before 0x") << QStringLiteral("00x10");
    QTest::newRow("trailing blank after hex") << QStringLiteral("$10 ");

    // These characters are digits to Unicode, here 8 and 0, but only ASCII digits may count. A
    // check built on a general "is it a digit" test would let them through.
    QTest::newRow("Arabic-Indic digits") << QStringLiteral(u"\u0668\u0660");
    QTest::newRow("fullwidth digits") << QStringLiteral(u"\uFF18\uFF10");
    QTest::newRow("fullwidth digit after ASCII") << QStringLiteral(u"8\uFF10");
    QTest::newRow("fullwidth hex letter") << QStringLiteral(u"$\uFF21");
    QTest::newRow("superscript digit") << QStringLiteral(u"8\u00B2");
    QTest::newRow("no-break space before digits") << QStringLiteral(u"\u00A080");
}

void TestPortText::notNumbers()
{
    QFETCH(QString, text);

    const std::optional<qint32> result = Admin::textToInt(text);
    // The message reads the result only when there is one, so a row that passes does not
    // dereference an empty optional.
    QVERIFY2(!result, result ? qPrintable(QStringLiteral("taken as %1").arg(*result)) : "");
}

void TestPortText::ports_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("port");  // -1: none
    QTest::addColumn<QString>("error");

    QTest::newRow("usual port") << QStringLiteral("23073") << 23073 << QString();
    QTest::newRow("lowest") << QStringLiteral("1") << 1 << QString();
    QTest::newRow("highest") << QStringLiteral("65535") << 65535 << QString();
    QTest::newRow("hex with blanks") << QStringLiteral("  $5A21") << 23073 << QString();

    // From here to the blank line the text is a number but lies outside 1 to 65535, so the message
    // names the range. The group after it fails earlier, as no integer at all, and gets the other
    // message.
    QTest::newRow("zero") << QStringLiteral("0") << -1
                          << QStringLiteral("'0' is not a valid port number, expected 1 to 65535");
    QTest::newRow("one above highest") << QStringLiteral("65536") << -1
                                       << QStringLiteral("'65536' is not a valid port number, expected 1 to 65535");
    QTest::newRow("negative") << QStringLiteral("-23073") << -1
                              << QStringLiteral("'-23073' is not a valid port number, expected 1 to 65535");
    QTest::newRow("hex -1 named as typed")
        << QStringLiteral(" $FFFFFFFF") << -1
        << QStringLiteral("' $FFFFFFFF' is not a valid port number, expected 1 to 65535");
    // 65536 + 23073 must not wrap round into a usable port.
    QTest::newRow("port plus 65536") << QStringLiteral("88609") << -1
                                     << QStringLiteral("'88609' is not a valid port number, expected 1 to 65535");

    QTest::newRow("empty") << QString() << -1 << QStringLiteral("'' is not a valid integer value");
    QTest::newRow("trailing blank kept in message")
        << QStringLiteral("80 ") << -1 << QStringLiteral("'80 ' is not a valid integer value");
    QTest::newRow("word") << QStringLiteral("http") << -1 << QStringLiteral("'http' is not a valid integer value");
    // The typed text holds place markers of QString::arg; it must appear unchanged, not be filled
    // in by a later argument.
    QTest::newRow("placeholder-like text kept")
        << QStringLiteral("%1%2") << -1 << QStringLiteral("'%1%2' is not a valid integer value");
}

void TestPortText::ports()
{
    QFETCH(QString, text);
    QFETCH(int, port);
    QFETCH(QString, error);

    const Admin::PortParse result = Admin::parsePort(text);
    // The error is compared first, so a mismatch shows the message itself and not just a missing
    // port. An empty expected error also matches a null one.
    QCOMPARE(result.error, error);
    QCOMPARE(result.port.has_value(), port >= 0);
    if (port >= 0)
        QCOMPARE(int(*result.port), port);
}

QTEST_APPLESS_MAIN(TestPortText)

#include "tst_port_text.moc"
