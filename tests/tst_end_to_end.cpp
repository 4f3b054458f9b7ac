// SPDX-License-Identifier: GPL-3.0-or-later
// The console's window against the demo game server running as a separate
// process: the whole road from Connect to Shutdown over a real socket.

#include "demo-server/DemoMatch.h"
#include "support/ConsoleWindow.h"
#include "support/DemoServerProcess.h"
#include "text/Cp1252.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include <algorithm>
#include <functional>
#include <memory>

namespace Cp1252 = Text::Cp1252;
using Demo::DemoMatch;
using TestSupport::ConsoleWindow;
using TestSupport::DemoServerProcess;
using Window::ErrorBoxQueue;

namespace {

constexpr int ReplyTimeoutMs = 10000;
constexpr quint32 Seed = 4711;
const QString Password = QStringLiteral("open sesame");
const QByteArray Zoe = "Zo\xEB Quill";  // Windows-1252 bytes, as the server sends them
const QString Rejection = QStringLiteral("Invalid server password. Cannot login.");
const DemoServerProcess::Options DemoSettings{QStringLiteral(VANTOR_DEMO_SERVER), Seed, Password};

// The demo server's log line for the console's connection, whose port the
// test does not know.
QRegularExpression fromConsole(const QString &before, const QString &after = {})
{
    return QRegularExpression(QRegularExpression::escape(before) + QStringLiteral("127\\.0\\.0\\.1:\\d+")
                              + QRegularExpression::escape(after));
}

}  // namespace

class TestEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void connectAndRefreshShowsThePlayers();
    void playerMenuCommands_data();
    void playerMenuCommands();
    void typedCommandsEchoBack_data();
    void typedCommandsEchoBack();
    void wrongPasswordShowsRejectionAndGoesOffline();
    void disconnectSaysFarewell();
    void shutdownEndsTheServerAndTheConsoleReportsTheClose();

private:
    // Connects with the right password and waits for the greeting.
    bool logIn();
    // Polls as fast as the test can wait rather than every 500 ms; the
    // window's own timer goes on ticking too, which changes nothing.
    bool tickUntil(const std::function<bool()> &done);
    bool shows(const QString &line);
    QByteArrayList playerNames();
    QTreeWidgetItem *playerNamed(const QByteArray &name);
    // Refresh and wait for the rows; the list is emptied first, so rows
    // coming back means the answer has been read.
    bool refresh();

    std::unique_ptr<DemoServerProcess> m_server;
    std::unique_ptr<ConsoleWindow> m_console;
};

void TestEndToEnd::init()
{
    m_server = std::make_unique<DemoServerProcess>(DemoSettings);
    QVERIFY(m_server->start());
    m_console = std::make_unique<ConsoleWindow>();
    QVERIFY(m_console->isValid());
    // Refreshes happen when a test asks for them.
    m_console->control<QCheckBox>("Auto")->setChecked(false);
    m_console->form().show();
}

void TestEndToEnd::cleanup()
{
    m_console.reset();
    m_server.reset();
}

bool TestEndToEnd::logIn()
{
    m_console->aimAt(m_server->port(), Password);
    m_console->form().ConnectClick();
    return tickUntil([&] {
        const QStringList lines = m_console->memoLines();
        return m_console->onlineLook() && !lines.isEmpty()
            && lines.last().startsWith(QStringLiteral("Welcome, admin."));
    });
}

bool TestEndToEnd::tickUntil(const std::function<bool()> &done)
{
    return QTest::qWaitFor(
        [&] {
            m_console->form().TimerTimer();
            return done();
        },
        ReplyTimeoutMs);
}

bool TestEndToEnd::shows(const QString &line)
{
    return m_console->memoLines().contains(line);
}

QByteArrayList TestEndToEnd::playerNames()
{
    QTreeWidget *players = m_console->players();
    QByteArrayList names;
    for (int i = 0; i < players->topLevelItemCount(); ++i)
        names.append(players->topLevelItem(i)->data(0, Qt::UserRole).toByteArray());
    return names;
}

QTreeWidgetItem *TestEndToEnd::playerNamed(const QByteArray &name)
{
    const int index = int(playerNames().indexOf(name));
    return index < 0 ? nullptr : m_console->players()->topLevelItem(index);
}

bool TestEndToEnd::refresh()
{
    m_console->form().RefreshClick();
    return tickUntil([&] { return m_console->players()->topLevelItemCount() > 0; });
}

void TestEndToEnd::connectAndRefreshShowsThePlayers()
{
    QVERIFY(logIn());
    // That the password came, not what it was.
    QVERIFY(m_server->logged(fromConsole(QStringLiteral("password line received from "))));
    QVERIFY(m_server->logged(fromConsole(QStringLiteral("login accepted from "))));

    QVERIFY(refresh());

    // The rows are the demo's players in slot order, names byte for byte.
    QList<DemoMatch::Player> expected = DemoMatch(Seed).players();
    std::sort(expected.begin(), expected.end(), [](const auto &a, const auto &b) { return a.slot < b.slot; });
    QTreeWidget *list = m_console->players();
    QCOMPARE(list->topLevelItemCount(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        const DemoMatch::Player &player = expected[i];
        const QTreeWidgetItem *row = list->topLevelItem(i);
        QCOMPARE(row->data(0, Qt::UserRole).toByteArray(), player.name);
        QCOMPARE(row->text(0), Cp1252::toText(player.name));
        QCOMPARE(row->text(1), QString::number(player.score));
        QCOMPARE(row->text(4), QString::number(player.team));
        QCOMPARE(row->text(5),
                 QStringLiteral("%1.%2.%3.%4").arg(player.ip[0]).arg(player.ip[1]).arg(player.ip[2]).arg(player.ip[3]));
        QCOMPARE(row->text(6), QString::number(player.number));
    }
    QVERIFY(playerNamed(Zoe));
    QCOMPARE(playerNamed(Zoe)->text(0), QStringLiteral("Zo\u00EB Quill"));

    QCOMPARE(m_console->label("MapName"), QStringLiteral("Map: Harbor"));
    QCOMPARE(m_console->label("Time"), QStringLiteral("Time: 0/2"));
    QCOMPARE(m_console->label("Limit"), QStringLiteral("Score Limit: 50"));
    QCOMPARE(m_console->label("GameMode"), QStringLiteral("Game Mode: TM"));
    QCOMPARE(m_console->label("team1"), QStringLiteral("Alpha: 0"));

    // The REFRESH line itself is never shown.
    QVERIFY(!shows(QStringLiteral("REFRESH")));
}

void TestEndToEnd::playerMenuCommands_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("stillThere");

    QTest::newRow("kick") << "Kick" << Zoe << QStringLiteral("Zo\u00EB Quill was kicked by the admin.") << false;
    QTest::newRow("ban") << "Ban" << QByteArray("J\xF6rg Brenner")
                         << QStringLiteral("J\u00F6rg Brenner was banned by the admin.") << false;
    QTest::newRow("admin") << "Admin" << QByteArray("Night Owl") << QStringLiteral("Night Owl is now an admin.")
                           << true;
}

void TestEndToEnd::playerMenuCommands()
{
    QFETCH(QString, item);
    QFETCH(QByteArray, name);
    QFETCH(QString, reply);
    QFETCH(bool, stillThere);

    QVERIFY(logIn());
    QVERIFY(refresh());
    const qsizetype rowsBefore = playerNames().size();
    QTreeWidgetItem *row = playerNamed(name);
    QVERIFY(row);
    m_console->players()->setCurrentItem(row);

    if (item == QStringLiteral("Kick"))
        m_console->form().Kick1Click();
    else if (item == QStringLiteral("Ban"))
        m_console->form().Ban1Click();
    else
        m_console->form().Admin1Click();

    QVERIFY(tickUntil([&] { return shows(reply); }));
    // The server got the name's own bytes, not a re-encoding of its caption.
    const QString prefix =
        item == QStringLiteral("Admin") ? QStringLiteral("/adm ") : QStringLiteral("/%1 ").arg(item.toLower());
    QVERIFY(m_server->logged("received: \"" + prefix + Cp1252::toText(name) + '"'));

    QVERIFY(refresh());
    QCOMPARE(playerNames().contains(name), stillThere);
    QCOMPARE(playerNames().size(), rowsBefore - (stillThere ? 0 : 1));
}

void TestEndToEnd::typedCommandsEchoBack_data()
{
    QTest::addColumn<QString>("typed");

    QTest::newRow("plain") << QStringLiteral("status please");
    QTest::newRow("8-bit letters") << QStringLiteral("say h\u00E9 Zo\u00EB");
    QTest::newRow("refresh in lower case") << QStringLiteral("refresh");
}

void TestEndToEnd::typedCommandsEchoBack()
{
    QFETCH(QString, typed);

    QVERIFY(logIn());
    auto *cmd = m_console->control<QLineEdit>("Cmd");
    cmd->setText(typed);
    QChar enter = u'\r';
    m_console->form().CmdKeyPress(enter);
    QCOMPARE(cmd->text(), QString());

    QVERIFY(tickUntil([&] { return shows(QStringLiteral("Unknown command: ") + typed); }));
}

void TestEndToEnd::wrongPasswordShowsRejectionAndGoesOffline()
{
    QSignalSpy boxes(&m_console->form().errorBoxes(), &ErrorBoxQueue::shown);
    m_console->aimAt(m_server->port(), QStringLiteral("guess"));
    m_console->form().ConnectClick();

    QVERIFY(tickUntil([&] { return shows(Rejection); }));
    QVERIFY(m_console->offlineLook());
    QTRY_VERIFY_WITH_TIMEOUT(
        m_server->logged(fromConsole(QStringLiteral("login rejected from "), QStringLiteral(": wrong password"))),
        ReplyTimeoutMs);

    // A rejection is an answer, not a failure: no error box, and the next
    // try with the right password gets in.
    QTest::qWait(300);
    m_console->form().TimerTimer();
    QCOMPARE(boxes.count(), 0);
    QVERIFY(logIn());
}

void TestEndToEnd::disconnectSaysFarewell()
{
    QVERIFY(logIn());
    m_console->form().ConnectClick();

    QVERIFY(m_console->offlineLook());
    QTRY_VERIFY_WITH_TIMEOUT(m_server->logged(QStringLiteral("received: \"Admin disconnected\"")), ReplyTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(m_server->log().last().endsWith(QStringLiteral(" closed")), ReplyTimeoutMs);
}

void TestEndToEnd::shutdownEndsTheServerAndTheConsoleReportsTheClose()
{
    QVERIFY(logIn());
    QSignalSpy boxes(&m_console->form().errorBoxes(), &ErrorBoxQueue::shown);

    m_console->form().ShutdownClick();

    QTRY_COMPARE_WITH_TIMEOUT(m_server->process().state(), QProcess::NotRunning, ReplyTimeoutMs);
    QCOMPARE(m_server->process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_server->process().exitCode(), 0);

    // The goodbye is shown, then the read that finds the close reports it;
    // the window stays in its online look (the dropped state).
    QVERIFY(tickUntil([&] { return !boxes.isEmpty(); }));
    QVERIFY(shows(QStringLiteral("The server is shutting down. Goodbye.")));
    QCOMPARE(boxes.first().first().toString(), QStringLiteral("Connection Closed Gracefully."));
    QMessageBox *box = m_console->form().errorBoxes().currentBox();
    QVERIFY(box);
    QCOMPARE(box->text(), QStringLiteral("Connection Closed Gracefully."));
    QVERIFY(m_console->onlineLook());
    box->accept();
    QTRY_VERIFY(m_console->form().errorBoxes().idle());
}

QTEST_MAIN(TestEndToEnd)
#include "tst_end_to_end.moc"
