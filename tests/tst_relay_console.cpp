// SPDX-License-Identifier: GPL-3.0-or-later
// The console's own window through the relay shows what it shows when
// connected to the game server directly, but for the lines that say which
// other admin sent a command and the two around the greeting the relay
// replays.

#include "admin/ProtocolLines.h"
#include "support/ConsoleWindow.h"
#include "support/DemoServerProcess.h"
#include "support/RelayProcess.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>

#include <functional>
#include <memory>

using TestSupport::ConsoleWindow;
using TestSupport::DemoServerProcess;
using TestSupport::RelayProcess;

namespace {

constexpr int ReplyTimeoutMs = 10000;
constexpr quint32 Seed = 4711;
const QString DemoPassword = QStringLiteral("open sesame");
const DemoServerProcess::Options DemoOptions{QStringLiteral(VANTOR_DEMO_SERVER), Seed, DemoPassword};
const QByteArray Zoe = "Zo\xEB Quill";

// What a session left on the screen.
struct Screen
{
    QStringList memo;
    QList<QStringList> rows;
    QStringList labels;
};

std::unique_ptr<ConsoleWindow> newConsole()
{
    auto console = std::make_unique<ConsoleWindow>();
    // Refreshes happen when the test asks for them.
    console->control<QCheckBox>(QStringLiteral("Auto"))->setChecked(false);
    console->form().show();
    return console;
}

bool tickUntil(ConsoleWindow &console, const std::function<bool()> &done)
{
    return QTest::qWaitFor(
        [&] {
            console.form().TimerTimer();
            return done();
        },
        ReplyTimeoutMs);
}

bool logIn(ConsoleWindow &console, quint16 port, const QString &password)
{
    console.aimAt(port, password);
    console.form().ConnectClick();
    return tickUntil(console, [&] {
        const QStringList lines = console.memoLines();
        // Through the relay, the greeting is followed by the end of the replay.
        return console.onlineLook() && !lines.isEmpty()
            && (lines.last().startsWith(QStringLiteral("Welcome, admin."))
                || lines.last() == QLatin1String(Admin::ProtocolLines::RelayReplayEnd));
    });
}

void withoutReplayMarkers(QStringList &memo)
{
    memo.removeOne(QLatin1String(Admin::ProtocolLines::RelayReplayStart));
    memo.removeOne(QLatin1String(Admin::ProtocolLines::RelayReplayEnd));
}

bool refreshTo(ConsoleWindow &console, int rows)
{
    console.players()->clear();
    console.form().RefreshClick();
    return tickUntil(console, [&] { return console.players()->topLevelItemCount() == rows; });
}

// Refresh, kick a player from the list's menu, type a command, refresh again.
bool play(ConsoleWindow &console)
{
    if (!refreshTo(console, 8))
        return false;
    for (int i = 0; i < console.players()->topLevelItemCount(); ++i) {
        if (console.players()->topLevelItem(i)->data(0, Qt::UserRole).toByteArray() == Zoe)
            console.players()->setCurrentItem(console.players()->topLevelItem(i));
    }
    console.form().Kick1Click();
    if (!tickUntil(console, [&] {
            return console.memoLines().contains(QStringLiteral("Zo\u00EB Quill was kicked by the admin."));
        }))
        return false;
    console.control<QLineEdit>(QStringLiteral("Cmd"))->setText(QStringLiteral("status please"));
    QChar enter = u'\r';
    console.form().CmdKeyPress(enter);
    if (!tickUntil(console,
                   [&] { return console.memoLines().contains(QStringLiteral("Unknown command: status please")); }))
        return false;
    return refreshTo(console, 7);
}

Screen screenOf(ConsoleWindow &console)
{
    Screen screen;
    screen.memo = console.memoLines();
    for (int i = 0; i < console.players()->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *item = console.players()->topLevelItem(i);
        QStringList row;
        for (int column = 0; column < item->columnCount(); ++column)
            row << item->text(column);
        screen.rows << row;
    }
    for (const char *name : {"MapName", "Time", "Limit", "GameMode", "team1", "team2", "team3", "team4"})
        screen.labels << console.label(QLatin1String(name));
    return screen;
}

}  // namespace

class TestRelayConsole : public QObject
{
    Q_OBJECT

private slots:
    void theConsoleShowsTheSameThroughTheRelay();
};

void TestRelayConsole::theConsoleShowsTheSameThroughTheRelay()
{
    Screen direct;
    {
        DemoServerProcess server(DemoOptions);
        QVERIFY(server.start());
        const auto console = newConsole();
        QVERIFY(logIn(*console, server.port(), DemoPassword));
        QVERIFY(play(*console));
        direct = screenOf(*console);
    }

    // The same match again, now with a relay in front and two admins.
    DemoServerProcess server(DemoOptions);
    QVERIFY(server.start());
    RelayProcess relay{QStringLiteral(VANTOR_RELAY)};
    QVERIFY2(relay.unavailable().isEmpty(), qPrintable(relay.unavailable()));
    QVERIFY(relay.configure(server.port(), DemoPassword.toUtf8()));
    QVERIFY(relay.addUser(QStringLiteral("alice"), QStringLiteral("owner"), QStringLiteral("alice-pass-1")));
    QVERIFY(relay.addUser(QStringLiteral("bob"), QStringLiteral("moderator"), QStringLiteral("bob-pass-22")));
    QVERIFY(relay.start());
    QVERIFY(relay.waitForLog(QRegularExpression(QStringLiteral("logged in to the game server"))));

    const auto alice = newConsole();
    const auto bob = newConsole();
    QVERIFY(logIn(*alice, relay.port(), QStringLiteral("alice:alice-pass-1")));
    QVERIFY(logIn(*bob, relay.port(), QStringLiteral("bob:bob-pass-22")));
    QVERIFY(play(*alice));
    Screen relayed = screenOf(*alice);
    QCOMPARE(relayed.memo.first(), QString::fromLatin1(Admin::ProtocolLines::RelayReplayStart));
    withoutReplayMarkers(relayed.memo);
    QCOMPARE(relayed.memo, direct.memo);
    QCOMPARE(relayed.rows, direct.rows);
    QCOMPARE(relayed.labels, direct.labels);

    // Bob saw the same lines, with who sent the commands (and the two
    // replay lines), and no status blocks he did not ask for.
    QVERIFY(tickUntil(*bob, [&] { return bob->memoLines().size() >= direct.memo.size() + 4; }));
    const QStringList named = bob->memoLines().filter(QRegularExpression(QStringLiteral("^alice: ")));
    QCOMPARE(named,
             (QStringList{QStringLiteral("alice: /kick Zo\u00EB Quill"), QStringLiteral("alice: status please")}));
    QStringList rest = bob->memoLines();
    rest.removeIf([](const QString &line) { return line.startsWith(QStringLiteral("alice: ")); });
    withoutReplayMarkers(rest);
    QCOMPARE(rest, direct.memo);
    QCOMPARE(bob->players()->topLevelItemCount(), 0);

    // Alice leaves; bob's console stays online and the relay keeps the seat.
    alice->form().ConnectClick();
    QVERIFY(relay.waitForLog(QRegularExpression(QStringLiteral("alice logged out \\(farewell\\)"))));
    QVERIFY(bob->onlineLook());
    QVERIFY(!server.logged(QStringLiteral("received: \"Admin disconnected\"")));
}

QTEST_MAIN(TestRelayConsole)
#include "tst_relay_console.moc"
