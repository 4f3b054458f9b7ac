// SPDX-License-Identifier: GPL-3.0-or-later
// Every text shown for a failed admin connection, in one table, and how the
// system's reports are sorted into kinds. Other tests compare kinds only.
#include "admin/ConnectionError.h"
#include "admin/SocketState.h"
#include "cli/ExitCode.h"

#include <QCoreApplication>
#include <QMetaEnum>
#include <QSet>
#include <QTest>

#include <cerrno>

using Admin::SocketState;

using Kind = Admin::ConnectionError::Kind;

// Qt Test runs each `_data` slot before the slot it is named after, which then runs once per row.
// Wording and exit codes are checked starting from a Kind, and the sorting starts from what a
// socket reports. The two halves meet only at Kind, so either can change without the other.
class TestConnectionError final : public QObject
{
    Q_OBJECT

private slots:
    void wording_data();
    void wording();
    void everyKindHasItsOwnNumberAndText();
    void connectTimedOutNamesTheTarget();
    void qtErrors_data();
    void qtErrors();
    void unknownSystemErrorKeepsItsWords();
};

// A change of wording or exit code has to be made here as well. Kind::ConnectTimedOut and
// Kind::Other have no row, because their text depends on the host and port or on the system's
// report. Each has a test of its own below.
void TestConnectionError::wording_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("text");  // as the window's error box and the client's stderr get it
    QTest::addColumn<int>("exitCode");  // of the command-line client

    // Puts the number on the first line and the description on the second, so 10061 gives "Socket
    // Error # 10061", a line break, then "Connection refused.". The numbers are written out, so
    // the expected text does not depend on the errno values of the system that runs the test.
    const auto socketError = [](int number, const char *description) {
        return QStringLiteral("Socket Error # %1\n%2").arg(number).arg(QLatin1String(description));
    };
    QTest::newRow("refused") << Kind::Refused << socketError(10061, "Connection refused.") << 1;
    QTest::newRow("host not found") << Kind::HostNotFound << socketError(11001, "Host not found.") << 1;
    QTest::newRow("no route to host") << Kind::HostUnreachable << socketError(10065, "No route to host.") << 1;
    QTest::newRow("host down") << Kind::HostDown << socketError(10064, "Host is down.") << 1;
    QTest::newRow("network unreachable") << Kind::NetworkUnreachable << socketError(10051, "Network is unreachable.")
                                         << 1;
    QTest::newRow("network down") << Kind::NetworkDown << socketError(10050, "Network is down.") << 1;
    QTest::newRow("reset") << Kind::Reset << socketError(10054, "Connection reset by peer.") << 1;
    QTest::newRow("aborted") << Kind::Aborted << socketError(10053, "Software caused connection abort.") << 1;
    QTest::newRow("timed out") << Kind::TimedOut << socketError(10060, "Connection timed out.") << 1;
    QTest::newRow("access denied") << Kind::AccessDenied << socketError(10013, "Permission denied.") << 1;
    QTest::newRow("no buffer space") << Kind::NoBufferSpace << socketError(10055, "No buffer space available.") << 1;
    QTest::newRow("address in use") << Kind::AddressInUse << socketError(10048, "Address already in use.") << 1;
    QTest::newRow("address not available")
        << Kind::AddressNotAvailable << socketError(10049, "Cannot assign requested address.") << 1;
    QTest::newRow("address family not supported")
        << Kind::AddressFamilyNotSupported << socketError(10047, "Address family not supported by protocol family.")
        << 1;
    // From here on the text has no number line, so the rows spell it out in full.
    QTest::newRow("closed in order") << Kind::ClosedInOrder << QStringLiteral("Connection Closed Gracefully.") << 1;
    QTest::newRow("over-long line") << Kind::LineTooLong << QStringLiteral("Max line length exceeded.") << 1;
    QTest::newRow("block time-out") << Kind::BlockTimedOut << QStringLiteral("Timed out waiting for the status block")
                                    << 4;
}

void TestConnectionError::wording()
{
    QFETCH(Kind, kind);
    QFETCH(QString, text);
    QFETCH(int, exitCode);

    // of() gets nothing but the kind, so the whole text must follow from it. The exit code is
    // likewise asked for by kind, not read from the error.
    const Admin::ConnectionError error = Admin::ConnectionError::of(kind);
    QCOMPARE(error.kind, kind);
    QCOMPARE(error.text, text);
    QCOMPARE(ExitCode::of(kind), exitCode);
}

// Walks the enum through Qt's meta-object, so a kind added later is checked without a change here.
// Two kinds with the same description, or with the same non-zero number, fail the test.
void TestConnectionError::everyKindHasItsOwnNumberAndText()
{
    const QMetaEnum kinds = QMetaEnum::fromType<Kind>();
    QSet<int> numbers;
    QSet<QString> descriptions;
    for (int i = 0; i < kinds.keyCount(); ++i) {
        const auto kind = Kind(kinds.value(i));
        const QString description = Admin::errorDescription(kind);
        // The one kind without fixed words. Its empty description must stay out of the set, so the
        // loop moves on before the uniqueness checks.
        if (kind == Kind::Other) {
            QVERIFY(description.isEmpty());  // the system's own words, see below
            continue;
        }
        // The enum key goes along as the message, so a failure names the kind and not just the
        // condition.
        QVERIFY2(!description.isEmpty(), kinds.key(i));
        QVERIFY2(!descriptions.contains(description), kinds.key(i));
        descriptions.insert(description);
        const int number = Admin::errorNumber(kind);
        // Zero means that the kind has no number. Several kinds may return it, so it is left out
        // of the uniqueness check.
        if (number != 0) {
            QVERIFY2(!numbers.contains(number), kinds.key(i));
            numbers.insert(number);
        }
    }
}

void TestConnectionError::connectTimedOutNamesTheTarget()
{
    // Host and port become part of the text, which is why this kind is built by a function of its
    // own and not by of(). The exit code is 4, the same as for the status block time-out.
    const Admin::ConnectionError error = Admin::ConnectionError::connectTimedOut(QStringLiteral("game.example"), 23073);
    QCOMPARE(error.kind, Kind::ConnectTimedOut);
    QCOMPARE(error.text, QStringLiteral("Timed out connecting to game.example port 23073"));
    QCOMPARE(ExitCode::of(error.kind), 4);
}

// Each row holds what a socket reports, a code and a text, and the kind that must come out. Where
// the code is NetworkError, rows differ in the text alone.
void TestConnectionError::qtErrors_data()
{
    QTest::addColumn<QAbstractSocket::SocketError>("error");
    QTest::addColumn<QString>("qtText");
    QTest::addColumn<Kind>("kind");

    // Looks the text up in the translation context Qt's socket engine uses, so the row matches
    // what Qt would report even with a translation installed. Without one, translate() returns the
    // source text.
    const auto qt = [](const char *text) { return QCoreApplication::translate("QNativeSocketEngine", text); };
    QTest::newRow("refused") << QAbstractSocket::ConnectionRefusedError << qt("Connection refused") << Kind::Refused;
    QTest::newRow("host not found") << QAbstractSocket::HostNotFoundError << QStringLiteral("Host not found")
                                    << Kind::HostNotFound;
    QTest::newRow("access") << QAbstractSocket::SocketAccessError << qt("Permission denied") << Kind::AccessDenied;
    QTest::newRow("resources") << QAbstractSocket::SocketResourceError << qt("Insufficient resources")
                               << Kind::NoBufferSpace;
    QTest::newRow("keep-alive time-out") << QAbstractSocket::SocketTimeoutError << qt("Network operation timed out")
                                         << Kind::TimedOut;
    QTest::newRow("IPv6 not supported") << QAbstractSocket::UnsupportedSocketOperationError
                                        << qt("Protocol type not supported") << Kind::AddressFamilyNotSupported;
    // Qt's NetworkError covers several causes; only its text names the cause.
    // When a connect fails, in Qt's own words:
    QTest::newRow("connect: host unreachable")
        << QAbstractSocket::NetworkError << qt("Host unreachable") << Kind::HostUnreachable;
    QTest::newRow("connect: network unreachable")
        << QAbstractSocket::NetworkError << qt("Network unreachable") << Kind::NetworkUnreachable;
    QTest::newRow("connect: timed out") << QAbstractSocket::NetworkError << qt("Connection timed out")
                                        << Kind::TimedOut;
    QTest::newRow("connect: address not available")
        << QAbstractSocket::NetworkError << qt("The address is not available") << Kind::AddressNotAvailable;
    // When a read fails, in the system's:
    QTest::newRow("read: no route to host (the link went down)")
        << QAbstractSocket::NetworkError << qt_error_string(EHOSTUNREACH) << Kind::HostUnreachable;
    // qt_error_string() gives the system's own message for an errno value, so these rows follow
    // the platform's wording and not a copy of it.
    QTest::newRow("read: network unreachable")
        << QAbstractSocket::NetworkError << qt_error_string(ENETUNREACH) << Kind::NetworkUnreachable;
    QTest::newRow("read: network down") << QAbstractSocket::NetworkError << qt_error_string(ENETDOWN)
                                        << Kind::NetworkDown;
    QTest::newRow("read: host down") << QAbstractSocket::NetworkError << qt_error_string(EHOSTDOWN) << Kind::HostDown;
    // This cause also has a row in Qt's words above. Both texts must lead to the same kind.
    QTest::newRow("read: timed out") << QAbstractSocket::NetworkError << qt_error_string(ETIMEDOUT) << Kind::TimedOut;
    QTest::newRow("read: aborted") << QAbstractSocket::NetworkError << qt_error_string(ECONNABORTED) << Kind::Aborted;
    QTest::newRow("read: reset") << QAbstractSocket::NetworkError << qt_error_string(ECONNRESET) << Kind::Reset;
}

void TestConnectionError::qtErrors()
{
    QFETCH(QAbstractSocket::SocketError, error);
    QFETCH(QString, qtText);
    QFETCH(Kind, kind);

    // The reported text only serves to find the kind. What comes back is the table's wording:
    // "Host unreachable" turns into the text with number 10065 and "No route to host.".
    const Admin::ConnectionError attempt = SocketState::attemptFailure(error, qtText);
    QCOMPARE(attempt.kind, kind);
    QCOMPARE(attempt.text, Admin::ConnectionError::of(kind).text);
    // With no handle on a socket, a loss is read the same way.
    QCOMPARE(SocketState().lossFailure(error, qtText).kind, kind);
}

// EPROTO stands for a cause without a kind of its own. It must end as Kind::Other with the
// system's message unchanged, since there is no fixed wording to put in its place.
void TestConnectionError::unknownSystemErrorKeepsItsWords()
{
    const QString words = qt_error_string(EPROTO);
    const Admin::ConnectionError error = SocketState::attemptFailure(QAbstractSocket::NetworkError, words);
    QCOMPARE(error.kind, Kind::Other);
    QCOMPARE(error.text, words);
    QCOMPARE(ExitCode::of(error.kind), 1);
}

// Runs the slots under a QCoreApplication, so no display is needed. The .moc include below is
// required because the Q_OBJECT class is defined in this .cpp.
QTEST_GUILESS_MAIN(TestConnectionError)
#include "tst_connection_error.moc"
