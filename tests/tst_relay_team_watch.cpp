// SPDX-License-Identifier: GPL-3.0-or-later
// Who is kicked and whose join is news, from the team's bans and watch list
// as players appear in status blocks and join lines, on times the test sets.
#include "relay/TeamWatch.h"

#include <QTest>

using Relay::Ban;
using Relay::PlayerAppearance;
using Relay::TeamWatch;

namespace {

constexpr qint64 T0 = 1'000'000'000;
constexpr qint64 Hour = 3600 * 1000;

Ban ban(qint64 id, const QByteArray &name, std::optional<qint64> expiresAt = std::nullopt, const QString &address = {})
{
    Ban b;
    b.id = id;
    b.name = name;
    b.address = address;
    b.createdBy = QStringLiteral("alice");
    b.createdAt = T0;
    b.expiresAt = expiresAt;
    return b;
}

QList<QByteArray> kicked(const TeamWatch::Outcome &outcome)
{
    QList<QByteArray> names;
    for (const TeamWatch::Kick &kick : outcome.kicks)
        names.append(kick.name);
    return names;
}

QList<QByteArray> joined(const TeamWatch::Outcome &outcome)
{
    QList<QByteArray> names;
    for (const TeamWatch::Join &join : outcome.watchedJoins)
        names.append(join.name);
    return names;
}

}  // namespace

class TestRelayTeamWatch final : public QObject
{
    Q_OBJECT

private slots:
    void aBannedPlayerIsKickedOncePerAppearance();
    void aJoinLineIsANewAppearance();
    void expiredAndLiftedBansKickNobody();
    void addressBansKickWhateverTheName();
    void aBanReadLaterKicksWhoIsThere();
    void aKickNotSentIsTriedAgain();
    void watchedJoinsAreNewsOncePerAppearance();
};

void TestRelayTeamWatch::aBannedPlayerIsKickedOncePerAppearance()
{
    TeamWatch watch;
    watch.setBans({ban(1, "Big Tom")});
    const QList<PlayerAppearance> withTom{{"Kai", "10.0.0.1"}, {"Big Tom", "10.0.0.2"}, {"Big Tom", "10.0.0.2"}};
    const QList<PlayerAppearance> withoutTom{{"Kai", "10.0.0.1"}};
    QCOMPARE(kicked(watch.block(withTom, T0)), QList<QByteArray>{"Big Tom"});  // a name twice is one player
    QCOMPARE(kicked(watch.block(withTom, T0 + 1000)), QList<QByteArray>());    // the kick is taking effect
    QCOMPARE(kicked(watch.block(withoutTom, T0 + 2000)), QList<QByteArray>());
    QCOMPARE(kicked(watch.block(withTom, T0 + 3000)), QList<QByteArray>{"Big Tom"});  // back: a new appearance
    QCOMPARE(kicked(watch.block(withTom, T0 + 4000)), QList<QByteArray>());
    // Byte for byte: another case is another name.
    QCOMPARE(kicked(watch.block({{"big tom", "10.0.0.2"}}, T0 + 5000)), QList<QByteArray>());
}

void TestRelayTeamWatch::aJoinLineIsANewAppearance()
{
    TeamWatch watch;
    watch.setBans({ban(1, "Big Tom")});
    QCOMPARE(kicked(watch.joined("Big Tom", T0)), QList<QByteArray>{"Big Tom"});
    // The block after the join line still shows him: no second kick.
    QCOMPARE(kicked(watch.block({{"Big Tom", "10.0.0.2"}}, T0 + 1000)), QList<QByteArray>());
    // He came back before any block missed him: the join line says so.
    QCOMPARE(kicked(watch.joined("Big Tom", T0 + 2000)), QList<QByteArray>{"Big Tom"});
    QCOMPARE(kicked(watch.joined("Kai", T0 + 3000)), QList<QByteArray>());
}

void TestRelayTeamWatch::expiredAndLiftedBansKickNobody()
{
    TeamWatch watch;
    Ban lifted = ban(2, "Kai");
    lifted.liftedAt = T0 - 1;
    lifted.liftedBy = QStringLiteral("bob");
    watch.setBans({ban(1, "Big Tom", T0 + 2 * Hour), lifted});
    const QList<PlayerAppearance> both{{"Big Tom", "10.0.0.2"}, {"Kai", "10.0.0.1"}};
    QCOMPARE(kicked(watch.block(both, T0 + 2 * Hour - 1)), QList<QByteArray>{"Big Tom"});
    QCOMPARE(kicked(watch.block({}, T0 + 2 * Hour - 1)), QList<QByteArray>());
    // The list still holds the ban; the clock says it has run out.
    QCOMPARE(kicked(watch.block(both, T0 + 2 * Hour)), QList<QByteArray>());
    QCOMPARE(kicked(watch.joined("Big Tom", T0 + 3 * Hour)), QList<QByteArray>());
}

void TestRelayTeamWatch::addressBansKickWhateverTheName()
{
    TeamWatch watch;
    watch.setBans({ban(1, "Big Tom", std::nullopt, QStringLiteral("10.0.0.2"))});
    const TeamWatch::Outcome outcome =
        watch.block({{"Kai", "10.0.0.1"}, {"Tiny Tim", "10.0.0.2"}, {"Big Tom", "10.9.9.9"}, {"Nobody", {}}}, T0);
    QCOMPARE(kicked(outcome), (QList<QByteArray>{"Tiny Tim", "Big Tom"}));
    QCOMPARE(outcome.kicks.constFirst().ban.id, 1);
    // A join line gives no address: the name alone can be judged.
    QCOMPARE(kicked(watch.joined("Other Alt", T0 + 1)), QList<QByteArray>());
}

void TestRelayTeamWatch::aBanReadLaterKicksWhoIsThere()
{
    TeamWatch watch;
    QCOMPARE(kicked(watch.block({{"Big Tom", "10.0.0.2"}}, T0)), QList<QByteArray>());
    watch.setBans({ban(1, "Big Tom")});
    QCOMPARE(kicked(watch.recheck(T0 + 1)), QList<QByteArray>{"Big Tom"});
    QCOMPARE(kicked(watch.recheck(T0 + 2)), QList<QByteArray>());
    QCOMPARE(kicked(watch.block({{"Big Tom", "10.0.0.2"}}, T0 + 3)), QList<QByteArray>());
}

void TestRelayTeamWatch::aKickNotSentIsTriedAgain()
{
    TeamWatch watch;
    watch.setBans({ban(1, "Big Tom")});
    QCOMPARE(kicked(watch.block({{"Big Tom", "10.0.0.2"}}, T0)), QList<QByteArray>{"Big Tom"});
    watch.notKicked("Big Tom");
    QCOMPARE(kicked(watch.block({{"Big Tom", "10.0.0.2"}}, T0 + 1)), QList<QByteArray>{"Big Tom"});
}

void TestRelayTeamWatch::watchedJoinsAreNewsOncePerAppearance()
{
    TeamWatch watch;
    watch.setWatches({Relay::Watch{"J\xf6rg", QStringLiteral("alt of Kai"), QStringLiteral("bob"), T0}});
    // The first block only says who is there.
    QCOMPARE(joined(watch.block({{"J\xf6rg", "10.0.0.3"}}, T0)), QList<QByteArray>());
    QCOMPARE(joined(watch.block({}, T0 + 1)), QList<QByteArray>());
    const TeamWatch::Outcome back = watch.block({{"J\xf6rg", "10.0.0.3"}, {"Kai", "10.0.0.1"}}, T0 + 2);
    QCOMPARE(joined(back), QList<QByteArray>{"J\xf6rg"});
    QCOMPARE(back.watchedJoins.constFirst().watch.reason, QStringLiteral("alt of Kai"));
    QCOMPARE(joined(watch.block({{"J\xf6rg", "10.0.0.3"}}, T0 + 3)), QList<QByteArray>());
    // A join line is news, and the block behind it is not again.
    QCOMPARE(joined(watch.block({}, T0 + 4)), QList<QByteArray>());
    QCOMPARE(joined(watch.joined("J\xf6rg", T0 + 5)), QList<QByteArray>{"J\xf6rg"});
    QCOMPARE(joined(watch.block({{"J\xf6rg", "10.0.0.3"}}, T0 + 6)), QList<QByteArray>());
    watch.setWatches({});
    QCOMPARE(joined(watch.joined("J\xf6rg", T0 + 7)), QList<QByteArray>());
}

QTEST_GUILESS_MAIN(TestRelayTeamWatch)
#include "tst_relay_team_watch.moc"
