// SPDX-License-Identifier: GPL-3.0-or-later
// The relay runtime's pure parts: the login line, the book of status
// requests, on a clock the test moves, and the block without addresses.
#include "admin/RefreshBlockLayout.h"
#include "relay/HiddenAddresses.h"
#include "relay/LoginLine.h"
#include "relay/StatusRequests.h"
#include "support/FakeRelayActions.h"

#include <QTest>

#include <chrono>

using Relay::StatusRequests;
using TestSupport::FakeClock;

namespace {

// Checks parts of the relay that need no process or socket. The login test feeds single lines to
// parseLoginLine, and the last test clears a status block and reads it back. The tests between
// drive StatusRequests as its owner would: ask says whether to send, sent puts a request in the
// queue, and answered, takeLate or dropAll hands back who is waiting. Time is a number in the
// FakeClock, so a request turns late only when a test moves that number on by Late.
constexpr std::chrono::milliseconds Late{5000};

// A destroyed asker comes out as nullptr but keeps its place, and one listed twice stays twice, so
// the comparisons below check order and number as well.
QList<QObject *> objects(const QList<StatusRequests::Asker> &askers)
{
    QList<QObject *> list;
    for (const StatusRequests::Asker &asker : askers)
        list.append(asker.data());
    return list;
}

}  // namespace

class TestRelayRooms final : public QObject
{
    Q_OBJECT

private slots:
    void loginLineSplitsAtTheFirstColon_data();
    void loginLineSplitsAtTheFirstColon();
    void askersShareTheRequestOnItsWay();
    void aLateRequestIsNotJoinedNorSentAgain();
    void blocksAnswerTheOldestRequest();
    void aPollIsAnsweredToNobody();
    void theServerGoneAnswersEveryoneWaiting();
    void askersThatClosedAreGone();
    void blockWithoutAddressesZeroesOnlyTheAddresses();
};

void TestRelayRooms::loginLineSplitsAtTheFirstColon_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("hasName");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("password");
    QTest::newRow("name and password") << QByteArray("alice:secret") << true << "alice" << QByteArray("secret");
    QTest::newRow("a password holding ':'") << QByteArray("alice:a:b:") << true << "alice" << QByteArray("a:b:");
    QTest::newRow("an empty password") << QByteArray("alice:") << true << "alice" << QByteArray();
    // hasName stands for the colon, not for a name with something in it: ":secret" is a login with
    // an empty name, while "secret" is no login at all.
    QTest::newRow("an empty name") << QByteArray(":secret") << true << "" << QByteArray("secret");
    QTest::newRow("no colon") << QByteArray("secret") << false << "" << QByteArray();
    QTest::newRow("empty line") << QByteArray() << false << "" << QByteArray();
    QTest::newRow("blanks kept") << QByteArray(" alice : pw ") << true << " alice " << QByteArray(" pw ");
    QTest::newRow("Windows-1252 name") << QByteArray("J\xf6rg:pw") << true << QStringLiteral("J\u00f6rg")
                                       << QByteArray("pw");
    // QByteArrayLiteral knows its length. The QByteArray constructor used in the rows above stops
    // at the first NUL and would cut this line down to "a".
    QTest::newRow("bytes after a NUL kept")
        << QByteArrayLiteral("a\0b:p\0w") << true << QStringLiteral("a") + QChar(0) + u'b' << QByteArrayLiteral("p\0w");
}

void TestRelayRooms::loginLineSplitsAtTheFirstColon()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, hasName);
    QFETCH(QString, name);
    QFETCH(QByteArray, password);
    const std::optional<Relay::LoginLine> login = Relay::parseLoginLine(line);
    QCOMPARE(login.has_value(), hasName);
    if (login) {
        QCOMPARE(login->name, name);
        QCOMPARE(login->password, password);
    }
}

void TestRelayRooms::askersShareTheRequestOnItsWay()
{
    FakeClock clock;
    StatusRequests requests(clock, Late);
    QObject alice, bob;
    // Send only tells the caller to send; alice is waiting once sent has named her. If ask listed
    // her too, she would be answered twice below.
    QCOMPARE(requests.ask(&alice), StatusRequests::Ask::Send);
    requests.sent(&alice);
    // At 4999, one millisecond before the limit, bob still joins. The time to wake stays 5000: it
    // counts from the sending, and those who join do not move it.
    clock.now = Late.count() - 1;
    QCOMPARE(requests.ask(&bob), StatusRequests::Ask::Joined);
    QCOMPARE(requests.ask(&bob), StatusRequests::Ask::Joined);  // asked twice, answered twice
    QVERIFY(requests.takeLate().isEmpty());
    QCOMPARE(requests.nextLate(), std::optional<qint64>(Late.count()));
    QCOMPARE(objects(requests.answered()), (QList<QObject *>{&alice, &bob, &bob}));
    QVERIFY(requests.isEmpty());
    QCOMPARE(requests.nextLate(), std::nullopt);
}

void TestRelayRooms::aLateRequestIsNotJoinedNorSentAgain()
{
    FakeClock clock;
    StatusRequests requests(clock, Late);
    QObject alice, bob;
    requests.sent(&alice);
    clock.now = Late.count();
    // Late by the clock even before the owner is woken: not joined.
    QCOMPARE(requests.ask(&bob), StatusRequests::Ask::FromHeld);
    QCOMPARE(objects(requests.takeLate()), QList<QObject *>{&alice});
    // Late askers are handed out once. The request itself stays in the queue with no time to wake
    // for, and holds back a new one until its block has come.
    QVERIFY(requests.takeLate().isEmpty());
    QCOMPARE(requests.nextLate(), std::nullopt);
    QCOMPARE(requests.ask(&bob), StatusRequests::Ask::FromHeld);
    // The late block still comes in order, to nobody.
    QVERIFY(requests.answered().isEmpty());
    QCOMPARE(requests.ask(&bob), StatusRequests::Ask::Send);
}

void TestRelayRooms::blocksAnswerTheOldestRequest()
{
    FakeClock clock;
    StatusRequests requests(clock, Late);
    QObject alice, bob;
    requests.sent(&alice);
    clock.now = Late.count();
    QCOMPARE(objects(requests.takeLate()), QList<QObject *>{&alice});
    requests.sent(&bob);  // the owner sends again once the late one has come
    clock.now += 10;
    // Sent at 5000, bob's request is late at 10000. The late one ahead of it no longer counts
    // here.
    QCOMPARE(requests.nextLate(), std::optional<qint64>(2 * Late.count()));
    QVERIFY(requests.answered().isEmpty());  // the late one's block, already answered from held
    QCOMPARE(objects(requests.answered()), QList<QObject *>{&bob});
}

void TestRelayRooms::aPollIsAnsweredToNobody()
{
    FakeClock clock;
    StatusRequests requests(clock, Late);
    QObject alice;
    // A request without an asker is on its way like another one: alice can join it, and the null
    // is not handed back as somebody to answer.
    requests.sent(nullptr);
    QCOMPARE(requests.ask(&alice), StatusRequests::Ask::Joined);
    QCOMPARE(objects(requests.answered()), QList<QObject *>{&alice});
}

void TestRelayRooms::theServerGoneAnswersEveryoneWaiting()
{
    FakeClock clock;
    StatusRequests requests(clock, Late);
    QObject alice, bob, carol;
    requests.sent(&alice);
    clock.now = Late.count();
    QCOMPARE(objects(requests.takeLate()), QList<QObject *>{&alice});
    requests.sent(&bob);
    QCOMPARE(requests.ask(&carol), StatusRequests::Ask::Joined);
    // takeLate has handed out alice already, so she is not named again, but her request is dropped
    // with bob's.
    QCOMPARE(objects(requests.dropAll()), (QList<QObject *>{&bob, &carol}));
    QVERIFY(requests.isEmpty());
    QVERIFY(requests.answered().isEmpty());
}

void TestRelayRooms::askersThatClosedAreGone()
{
    FakeClock clock;
    StatusRequests requests(clock, Late);
    auto *alice = new QObject;
    QObject bob;
    requests.sent(alice);
    requests.ask(&bob);
    delete alice;
    // Unlike the null of a poll, an asker destroyed while waiting leaves a null in the list, so
    // whoever answers has to check the entries.
    QCOMPARE(objects(requests.answered()), (QList<QObject *>{nullptr, &bob}));
}

// Every byte differs from its neighbours and none is zero, so that a field
// zeroed one byte too far, or not at all, shows.
void TestRelayRooms::blockWithoutAddressesZeroesOnlyTheAddresses()
{
    using namespace Admin::RefreshBlockLayout;
    TRefreshBlock block;
    for (qsizetype i = 0; i < Admin::RefreshBlockSize; ++i)
        block[i] = char(1 + i % 251);
    // The last slot's name runs on past its field into the first addresses:
    // what a client reads as its name holds no address either.
    block[NamesAt + (Admin::MaxPlayers - 1) * NameFieldSize] = char(255);
    block[TeamsAt + Admin::MaxPlayers - 1] = 0;

    const TRefreshBlock hidden = Relay::blockWithoutAddresses(block);
    QCOMPARE(hidden.size(), std::size_t(Admin::RefreshBlockSize));
    for (qsizetype i = 0; i < Admin::RefreshBlockSize; ++i) {
        // Four bytes for each slot, the end not included.
        const bool address = i >= IpsAt && i < IpsAt + 4 * Admin::MaxPlayers;
        if (hidden[i] != (address ? '\0' : block[i]))
            QFAIL(qPrintable(QStringLiteral("byte %1 is %2").arg(i).arg(int(hidden[i]))));
    }
    const Admin::BlockValues values = Admin::readRefreshBlock(hidden);
    for (const Admin::PlayerValues &player : values.players)
        QCOMPARE(player.ip, (std::array<quint8, 4>{}));
    // The name's first byte is its length, and 255 takes it far past its field. Its last seven
    // bytes are 1024 to 1030, so its text starts at byte 776, right after the length at 775.
    const QByteArray runOn = values.players.constLast().name;
    QCOMPARE(runOn.size(), 255);
    QCOMPARE(runOn.right(7), QByteArray(7, '\0'));  // bytes 1024 to 1030
    // A second pass changes nothing, so a block already cleared may go through again.
    QVERIFY(Relay::blockWithoutAddresses(hidden) == hidden);
}

QTEST_GUILESS_MAIN(TestRelayRooms)
#include "tst_relay_rooms.moc"
