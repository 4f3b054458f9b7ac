// SPDX-License-Identifier: GPL-3.0-or-later
#include "admin/ErrorText.h"

#include <QTest>

class TestErrorText final : public QObject
{
    Q_OBJECT

private slots:
    void fullStop_data();
    void fullStop();
};

// The rows fit one rule: a full stop is added when the last character's code is above that of '.',
// 0x2E. So '/' (0x2F) gets one and '-' (0x2D) doesn't.
void TestErrorText::fullStop_data()
{
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("shown");

    QTest::newRow("ends in a letter") << QStringLiteral("'x' is not a valid integer value")
                                      << QStringLiteral("'x' is not a valid integer value.");
    QTest::newRow("ends in a full stop") << QStringLiteral("Connection Closed Gracefully.")
                                         << QStringLiteral("Connection Closed Gracefully.");
    // Only the very last character counts; the line break inside the text makes no difference.
    QTest::newRow("socket error with description") << QStringLiteral("Socket Error # 10054\nConnection reset by peer.")
                                                   << QStringLiteral("Socket Error # 10054\nConnection reset by peer.");
    QTest::newRow("socket error without description ends in a line break")
        << QStringLiteral("Socket Error # 10099\n") << QStringLiteral("Socket Error # 10099\n");
    // There is no last character to look at, and nothing is added.
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("ends in a digit") << QStringLiteral("Error 5") << QStringLiteral("Error 5.");
    QTest::newRow("ends in '/', just above '.'") << QStringLiteral("a/") << QStringLiteral("a/.");
    QTest::newRow("ends in '-', just below '.'") << QStringLiteral("a-") << QStringLiteral("a-");
    QTest::newRow("ends in '!'") << QStringLiteral("Stop!") << QStringLiteral("Stop!");
    // '?' is 0x3F, above '.', so it gets a full stop, while '!' at 0x21 is left alone.
    QTest::newRow("ends in '?'") << QStringLiteral("Why?") << QStringLiteral("Why?.");
    QTest::newRow("ends in a blank") << QStringLiteral("text ") << QStringLiteral("text ");
    QTest::newRow("ends in ')'") << QStringLiteral("'0' is not a valid port number (1 to 65535)")
                                 << QStringLiteral("'0' is not a valid port number (1 to 65535)");
    // U+00E9 must count as 233, above '.', and not as a negative 8-bit value.
    QTest::newRow("ends beyond ASCII") << QStringLiteral(u"caf\u00E9") << QStringLiteral(u"caf\u00E9.");
}

void TestErrorText::fullStop()
{
    QFETCH(QString, error);
    QFETCH(QString, shown);

    QCOMPARE(Admin::errorBoxText(error), shown);
}

// The function under test works on strings alone, so no application object is created.
QTEST_APPLESS_MAIN(TestErrorText)

#include "tst_error_text.moc"
