// SPDX-License-Identifier: GPL-3.0-or-later
// The second factor's codes: RFC 6238's published SHA-1 vectors, the steps
// of drift either side, a code refused the second time, and the text an
// authenticator app is given.
#include "relay/Totp.h"

#include <QTest>

namespace {

// RFC 6238, appendix B: the SHA-1 key is the ASCII of "12345678901234567890".
const QByteArray RfcSecret = QByteArrayLiteral("12345678901234567890");

}  // namespace

// Calls the functions of Relay::Totp directly, with fixed times in place of the clock, so a run
// gives the same result whenever it is made. The slots ending in _data fill the table for the slot
// of the same name, which runs once per row.
class TestRelayTotp final : public QObject
{
    Q_OBJECT

private slots:
    void matchesThePublishedVectors_data();
    void matchesThePublishedVectors();
    void acceptsOneStepOfDriftEitherSide_data();
    void acceptsOneStepOfDriftEitherSide();
    void refusesACodeUsedBefore();
    void refusesWhatIsNoCode_data();
    void refusesWhatIsNoCode();
    void encodesBase32_data();
    void encodesBase32();
    void refusesWhatIsNoBase32();
    void writesTheProvisioningUri();
};

// The times are picked at the edges too: 1111111109 lies in step 37037036 and 1111111111, two
// seconds later, in step 37037037, so the two codes must differ. Codes such as 07081804 hold the
// leading zero, which a number turned into text would lose.
void TestRelayTotp::matchesThePublishedVectors_data()
{
    QTest::addColumn<qint64>("unixSeconds");
    QTest::addColumn<QByteArray>("code");
    QTest::newRow("1970-01-01 00:00:59") << qint64(59) << QByteArray("94287082");
    QTest::newRow("2005-03-18 01:58:29") << qint64(1111111109) << QByteArray("07081804");
    QTest::newRow("2005-03-18 01:58:31") << qint64(1111111111) << QByteArray("14050471");
    QTest::newRow("2009-02-13 23:31:30") << qint64(1234567890) << QByteArray("89005924");
    QTest::newRow("2033-05-18 03:33:20") << qint64(2000000000) << QByteArray("69279037");
    // These seconds do not fit in 32 bits, so a time cut down on its way to the step would give
    // another code.
    QTest::newRow("2603-10-11 11:33:20") << qint64(20000000000) << QByteArray("65353130");
}

void TestRelayTotp::matchesThePublishedVectors()
{
    QFETCH(qint64, unixSeconds);
    QFETCH(QByteArray, code);
    const qint64 step = Relay::Totp::stepAt(unixSeconds);
    QCOMPARE(Relay::Totp::codeAt(RfcSecret, step, 8), code);
    // The six digits an app shows are the same number's last six.
    QCOMPARE(Relay::Totp::codeAt(RfcSecret, step), code.right(6));
    // The last argument is the step last used; 0 leaves even the smallest step here free, as 59
    // seconds is step 1.
    QCOMPARE(Relay::Totp::matchingStep(RfcSecret, code.right(6), unixSeconds, 0), std::optional<qint64>(step));
}

void TestRelayTotp::acceptsOneStepOfDriftEitherSide_data()
{
    QTest::addColumn<qint64>("offsetSteps");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("two steps behind") << qint64(-2) << false;
    QTest::newRow("one step behind") << qint64(-1) << true;
    QTest::newRow("now") << qint64(0) << true;
    QTest::newRow("one step ahead") << qint64(1) << true;
    QTest::newRow("two steps ahead") << qint64(2) << false;
}

// The time is the first second of step 41152263, so the row "two steps behind" makes the code of
// step 41152261. The answer has to be the step the code belongs to, not the step of now, since
// that is what a caller must remember to refuse it later.
void TestRelayTotp::acceptsOneStepOfDriftEitherSide()
{
    QFETCH(qint64, offsetSteps);
    QFETCH(bool, accepted);
    const qint64 now = 1234567890;
    const qint64 step = Relay::Totp::stepAt(now) + offsetSteps;
    const QByteArray code = Relay::Totp::codeAt(RfcSecret, step);
    const std::optional<qint64> matched = Relay::Totp::matchingStep(RfcSecret, code, now, 0);
    QCOMPARE(matched.has_value(), accepted);
    if (accepted)
        QCOMPARE(*matched, step);
}

void TestRelayTotp::refusesACodeUsedBefore()
{
    const qint64 now = 2000000000;
    const qint64 step = Relay::Totp::stepAt(now);
    const QByteArray code = Relay::Totp::codeAt(RfcSecret, step);
    QCOMPARE(Relay::Totp::matchingStep(RfcSecret, code, now, step - 1), std::optional<qint64>(step));
    // Once used, neither it nor an older step's code is good again, even within the window.
    QCOMPARE(Relay::Totp::matchingStep(RfcSecret, code, now, step), std::nullopt);
    // This code is unused and within the drift, yet its step is below the last one taken: only
    // later steps count.
    QCOMPARE(Relay::Totp::matchingStep(RfcSecret, Relay::Totp::codeAt(RfcSecret, step - 1), now, step), std::nullopt);
    // The next step's code still is.
    const QByteArray next = Relay::Totp::codeAt(RfcSecret, step + 1);
    QCOMPARE(Relay::Totp::matchingStep(RfcSecret, next, now, step), std::optional<qint64>(step + 1));
}

void TestRelayTotp::refusesWhatIsNoCode_data()
{
    QTest::addColumn<QByteArray>("typed");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("five digits") << QByteArray("12345");
    QTest::newRow("seven digits") << QByteArray("1234567");
    // This row and the next have the right length, so they fail on what they hold and not on a
    // count of characters.
    QTest::newRow("a letter") << QByteArray("12345a");
    QTest::newRow("a blank") << QByteArray("12345 ");
}

void TestRelayTotp::refusesWhatIsNoCode()
{
    QFETCH(QByteArray, typed);
    QVERIFY(!Relay::Totp::isCode(typed));
    QCOMPARE(Relay::Totp::matchingStep(RfcSecret, typed, 59, 0), std::nullopt);
}

void TestRelayTotp::encodesBase32_data()
{
    // RFC 4648's own examples, without the padding apps do without.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    // One byte is 8 bits, two letters hold 10: 0x66 splits into 01100 (M) and 110, filled up with
    // two zero bits to 11000 (Y). Five bytes fill eight letters exactly.
    QTest::newRow("f") << QByteArray("f") << QByteArray("MY");
    QTest::newRow("fo") << QByteArray("fo") << QByteArray("MZXQ");
    QTest::newRow("foo") << QByteArray("foo") << QByteArray("MZXW6");
    QTest::newRow("foob") << QByteArray("foob") << QByteArray("MZXW6YQ");
    QTest::newRow("fooba") << QByteArray("fooba") << QByteArray("MZXW6YTB");
    QTest::newRow("foobar") << QByteArray("foobar") << QByteArray("MZXW6YTBOI");
}

void TestRelayTotp::encodesBase32()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, text);
    QCOMPARE(Relay::Totp::base32(bytes), text);
    // Read back from lower case, as people may type it. The empty row must give empty bytes, not
    // nullopt.
    QCOMPARE(Relay::Totp::fromBase32(text.toLower()), std::optional<QByteArray>(bytes));
}

void TestRelayTotp::refusesWhatIsNoBase32()
{
    QCOMPARE(Relay::Totp::fromBase32("MZXW1"), std::nullopt);  // 1 is not base32's
    QCOMPARE(Relay::Totp::fromBase32("MZ-XW"), std::nullopt);
    // Blanks and padding are skipped, unlike the dash above, so a key shown in groups can be read
    // back as it stands.
    QCOMPARE(Relay::Totp::fromBase32("MZXW 6YQ="), std::optional<QByteArray>("foob"));
}

// The colon in the name has to come out as %3A, because a bare one parts issuer and account. The
// 20 bytes of the secret make 32 letters, with nothing left to pad.
void TestRelayTotp::writesTheProvisioningUri()
{
    QCOMPARE(Relay::Totp::provisioningUri(QStringLiteral("Vantor Admin eu-1"), QStringLiteral("al:ice"), RfcSecret),
             QStringLiteral("otpauth://totp/Vantor%20Admin%20eu-1:al%3Aice?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"
                            "&issuer=Vantor%20Admin%20eu-1&algorithm=SHA1&digits=6&period=30"));
}

QTEST_GUILESS_MAIN(TestRelayTotp)
#include "tst_relay_totp.moc"
