// The console's window against the demo game server running as a separate
// process: the whole road from Connect to Shutdown over a real socket.

#include "Unit1.h"

#include "demo/DemoMatch.h"

#include "text/Cp1252.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

// Both timeouts are ceilings, not delays: the waits end as soon as their condition holds, so a
// large value only costs time when a test fails.
constexpr int StartTimeoutMs = 10000;
constexpr int ReplyTimeoutMs = 10000;
// Given to the server process and to the DemoMatch built in connectAndRefreshShowsThePlayers, so
// both sides work out the same players.
constexpr quint32 Seed = 4711;
const QString Password = QStringLiteral("open sesame");
const QByteArray Zoe = "Zo\xEB Quill";  // Windows-1252 bytes, as the server sends them
const QString Rejection = QStringLiteral("Invalid server password. Cannot login.");

// The server executable on a free port, its log lines collected.
class DemoServerProcess final
{
    Q_DISABLE_COPY(DemoServerProcess)

public:
    DemoServerProcess() = default;
    ~DemoServerProcess()
    {
        // Ends the process while log and pending still exist. Waiting can deliver more output to
        // the lambda in start(), and members declared after process are destroyed before it.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }

    // Returns true only once the server has printed the port it listens on. Call it once per
    // object, because each call would connect the output handler again.
    bool start()
    {
        QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] {
            // Output arrives in arbitrary chunks, so only complete lines move to the log and the
            // rest stays in pending. For example, "listen" followed by "ing on x\nrec" logs
            // "listening on x" and keeps "rec".
            pending += process.readAllStandardOutput();
            qsizetype lf;
            while ((lf = pending.indexOf('\n')) >= 0) {
                log.append(QString::fromUtf8(pending.left(lf)));
                pending.remove(0, lf + 1);
            }
        });
        // Error output goes straight to the test's own, so it can't mix with the lines the tests
        // look for.
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Port 0 lets the system pick a free port; the real number is read back from the server's
        // first report below.
        process.start(QStringLiteral(VANTOR_DEMO_SERVER),
                      {"--port", "0", "--seed", QString::number(Seed), "--tick-ms", "0", "--password", Password});
        static const QRegularExpression listening(QStringLiteral("^listening on 127\\.0\\.0\\.1:(\\d+)$"));
        // The wait runs the event loop, which is what lets the output handler fill the log. It
        // also stops when the process has ended, so a server that can't start fails at once
        // instead of after ten seconds.
        const bool up = QTest::qWaitFor([&] {
            for (const QString &line : std::as_const(log)) {
                if (const auto match = listening.match(line); match.hasMatch())
                    port = quint16(match.captured(1).toUInt());
            }
            return port != 0 || process.state() == QProcess::NotRunning;
        }, StartTimeoutMs);
        // A process that died also ends the wait with true, hence the second test on the port.
        return up && port != 0;
    }

    // Matches a whole line exactly, not a part of one.
    bool logged(const QString &line) const { return log.contains(line); }

    QProcess process;
    QStringList log;
    QByteArray pending;
    quint16 port = 0;
};

// The window, offscreen, with its settings file in a scratch directory.
class Console final
{
    Q_DISABLE_COPY(Console)

public:
    Console()
        : form(settings.filePath(QStringLiteral("admin.ini")))
    {
        // Refreshes happen when a test asks for them.
        control<QCheckBox>("Auto")->setChecked(false);
        form.show();
    }

    // Looks a control up by both object name and type. A miss aborts the whole test program, so
    // callers may use the result without a null check.
    template <typename Widget>
    Widget *control(const char *name)
    {
        auto *widget = form.findChild<Widget *>(QLatin1String(name));
        if (!widget)
            qFatal("no control %s in the window", name);
        return widget;
    }

    void fill(quint16 port, const QString &password)
    {
        control<QLineEdit>("Host")->setText(QStringLiteral("127.0.0.1"));
        control<QLineEdit>("Port")->setText(QString::number(port));
        control<QLineEdit>("Pass")->setText(password);
    }

    // Polls as fast as the test can wait rather than every 500 ms; the
    // window's own timer goes on ticking too, which changes nothing.
    bool tickUntil(const std::function<bool()> &done)
    {
        // The tick comes before the check, so done() sees what that same tick has read. False
        // means the time ran out.
        return QTest::qWaitFor([&] {
            form.TimerTimer();
            return done();
        }, ReplyTimeoutMs);
    }

    // An empty memo still splits into one empty string, so last() has an element to return before
    // anything is shown.
    QStringList consoleLines() { return control<QPlainTextEdit>("Memo")->toPlainText().split('\n'); }
    bool shows(const QString &line) { return consoleLines().contains(line); }

    QTreeWidget *players() { return control<QTreeWidget>("PlayerList"); }
    // Takes the raw bytes kept under UserRole, not the caption. An index in this list is also the
    // row number, which playerNamed relies on.
    QByteArrayList playerNames()
    {
        QByteArrayList names;
        for (int i = 0; i < players()->topLevelItemCount(); ++i)
            names.append(players()->topLevelItem(i)->data(0, Qt::UserRole).toByteArray());
        return names;
    }
    QTreeWidgetItem *playerNamed(const QByteArray &name)
    {
        const int index = int(playerNames().indexOf(name));
        // Null when nobody has that name, the first match when several do. Use the row before the
        // next refresh, which empties the list.
        return index < 0 ? nullptr : players()->topLevelItem(index);
    }

    // Not the opposite of offlineLook: a window with "Disconnect" on the button but Refresh
    // disabled fails both.
    bool onlineLook()
    {
        return control<QPushButton>("Connect")->text() == QLatin1String("Disconnect")
               && control<QPushButton>("Refresh")->isEnabled() && control<QPushButton>("Shutdown")->isEnabled();
    }
    bool offlineLook()
    {
        return control<QPushButton>("Connect")->text() == QLatin1String("Connect")
               && !control<QPushButton>("Refresh")->isEnabled() && !control<QPushButton>("Shutdown")->isEnabled();
    }

    // Refresh and wait for the rows; the list is emptied first, so rows
    // coming back means the answer has been read.
    bool refresh()
    {
        // An answer without players can't be told from no answer here and would end in a timeout,
        // so at least one player must remain.
        form.RefreshClick();
        return tickUntil([&] { return players()->topLevelItemCount() > 0; });
    }

    // Declared before the form because the form's constructor needs the path, and so removed only
    // after the form is gone.
    QTemporaryDir settings;
    TForm1 form;
};

} // namespace

// Qt Test runs init and cleanup around each test function and each data row, so a kicked player or
// a stopped server can't affect the next one.
class tst_EndToEnd : public QObject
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

    std::unique_ptr<DemoServerProcess> m_server;
    std::unique_ptr<Console> m_console;
};

void tst_EndToEnd::init()
{
    m_server = std::make_unique<DemoServerProcess>();
    QVERIFY(m_server->start());
    m_console = std::make_unique<Console>();
}

void tst_EndToEnd::cleanup()
{
    // The window goes first, while its server still runs, so it never sees the server being killed
    // as a lost connection.
    m_console.reset();
    m_server.reset();
}

// Call it only while offline, since the same click disconnects when online. It returns a bool
// because a QVERIFY in here would leave only this helper, not the calling test.
bool tst_EndToEnd::logIn()
{
    m_console->fill(m_server->port, Password);
    m_console->form.ConnectClick();
    return m_console->tickUntil([&] {
        // Looks at the newest line alone, so text left from an earlier attempt doesn't count as
        // the greeting.
        return m_console->onlineLook() && m_console->consoleLines().last().startsWith(QLatin1String("Welcome, admin."));
    });
}

void tst_EndToEnd::connectAndRefreshShowsThePlayers()
{
    QVERIFY(logIn());
    QVERIFY(m_server->logged(QStringLiteral("received: \"%1\"").arg(Password)));
    QVERIFY(m_server->logged(QStringLiteral("login accepted")));

    QVERIFY(m_console->refresh());

    // The rows are the demo's players in slot order, names byte for byte.
    QList<DemoMatch::Player> expected = DemoMatch(Seed).players();
    // Sorted here so that the comparison doesn't depend on the order in which players() lists
    // them.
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
        QCOMPARE(row->text(5), QStringLiteral("%1.%2.%3.%4")
                                   .arg(player.ip[0]).arg(player.ip[1]).arg(player.ip[2]).arg(player.ip[3]));
        QCOMPARE(row->text(6), QString::number(player.number));
    }
    // Checks the decoding against a literal too, independently of Cp1252::toText: byte 0xEB must
    // show as U+00EB.
    QVERIFY(m_console->playerNamed(Zoe));
    QCOMPARE(m_console->playerNamed(Zoe)->text(0), QStringLiteral("Zo\u00EB Quill"));

    QCOMPARE(m_console->control<QLabel>("MapName")->text(), QStringLiteral("Map: Harbor"));
    QCOMPARE(m_console->control<QLabel>("Time")->text(), QStringLiteral("Time: 0/2"));
    QCOMPARE(m_console->control<QLabel>("Limit")->text(), QStringLiteral("Score Limit: 50"));
    QCOMPARE(m_console->control<QLabel>("GameMode")->text(), QStringLiteral("Game Mode: TM"));
    QCOMPARE(m_console->control<QLabel>("team1")->text(), QStringLiteral("Alpha: 0"));

    // The REFRESH line itself is never shown.
    QVERIFY(!m_console->shows(QStringLiteral("REFRESH")));
}

void tst_EndToEnd::playerMenuCommands_data()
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

void tst_EndToEnd::playerMenuCommands()
{
    QFETCH(QString, item);
    QFETCH(QByteArray, name);
    QFETCH(QString, reply);
    QFETCH(bool, stillThere);

    QVERIFY(logIn());
    QVERIFY(m_console->refresh());
    const qsizetype rowsBefore = m_console->playerNames().size();
    QTreeWidgetItem *row = m_console->playerNamed(name);
    QVERIFY(row);
    // The menu handlers take no argument, so the current row is what tells them whom to act on.
    m_console->players()->setCurrentItem(row);

    if (item == QLatin1String("Kick"))
        m_console->form.Kick1Click();
    else if (item == QLatin1String("Ban"))
        m_console->form.Ban1Click();
    else
        m_console->form.Admin1Click();

    QVERIFY(m_console->tickUntil([&] { return m_console->shows(reply); }));
    // The server got the name's own bytes, not a re-encoding of its caption.
    const QString prefix = item == QLatin1String("Admin") ? QStringLiteral("/adm ")
                                                          : QStringLiteral("/%1 ").arg(item.toLower());
    // In the kick row this expects received: "/kick Zoë Quill". The log is UTF-8, so the name's
    // bytes are compared through their Windows-1252 text.
    QVERIFY(m_server->logged("received: \"" + prefix + Cp1252::toText(name) + '"'));

    QVERIFY(m_console->refresh());
    QCOMPARE(m_console->playerNames().contains(name), stillThere);
    // Exactly one row may go, so removing a second player along with the named one would fail
    // here.
    QCOMPARE(m_console->playerNames().size(), rowsBefore - (stillThere ? 0 : 1));
}

void tst_EndToEnd::typedCommandsEchoBack_data()
{
    QTest::addColumn<QString>("typed");

    QTest::newRow("plain") << QStringLiteral("status please");
    QTest::newRow("8-bit letters") << QStringLiteral("say h\u00E9 Zo\u00EB");
    // The command is upper case only; in lower case it is text like any other and gets the unknown
    // command reply.
    QTest::newRow("refresh in lower case") << QStringLiteral("refresh");
}

void tst_EndToEnd::typedCommandsEchoBack()
{
    QFETCH(QString, typed);

    QVERIFY(logIn());
    auto *cmd = m_console->control<QLineEdit>("Cmd");
    cmd->setText(typed);
    QChar enter = u'\r';
    m_console->form.CmdKeyPress(enter);
    // Checked without a tick: the key press itself must empty the field.
    QCOMPARE(cmd->text(), QString());

    // The reply equals the typed text only if its accented letters survive the way to the server
    // and back.
    QVERIFY(m_console->tickUntil([&] { return m_console->shows(QStringLiteral("Unknown command: ") + typed); }));
}

void tst_EndToEnd::wrongPasswordShowsRejectionAndGoesOffline()
{
    // Set up before the click so that a box raised at any point of the attempt is counted.
    QSignalSpy boxes(&m_console->form.errorBoxes(), &ErrorBoxQueue::shown);
    m_console->fill(m_server->port, QStringLiteral("guess"));
    m_console->form.ConnectClick();

    QVERIFY(m_console->tickUntil([&] { return m_console->shows(Rejection); }));
    QVERIFY(m_console->offlineLook());
    // The log comes through the process's pipe, not the socket, so it may lag behind what the
    // window shows.
    QTRY_VERIFY_WITH_TIMEOUT(m_server->logged(QStringLiteral("login rejected: wrong password")), ReplyTimeoutMs);

    // A rejection is an answer, not a failure: no error box, and the next
    // try with the right password gets in.
    QTest::qWait(300);
    // One more read after the pause, so that a late close of the socket would have raised its box
    // before the count.
    m_console->form.TimerTimer();
    QCOMPARE(boxes.count(), 0);
    QVERIFY(logIn());
}

void tst_EndToEnd::disconnectSaysFarewell()
{
    QVERIFY(logIn());
    m_console->form.ConnectClick();

    // No tick in between: the click itself must put the window offline.
    QVERIFY(m_console->offlineLook());
    QTRY_VERIFY_WITH_TIMEOUT(m_server->logged(QStringLiteral("received: \"Admin disconnected\"")), ReplyTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(m_server->log.last().endsWith(QLatin1String(" closed")), ReplyTimeoutMs);
}

void tst_EndToEnd::shutdownEndsTheServerAndTheConsoleReportsTheClose()
{
    QVERIFY(logIn());
    // Must exist before the shutdown, because the window's own timer may raise the box while the
    // test waits for the process to end.
    QSignalSpy boxes(&m_console->form.errorBoxes(), &ErrorBoxQueue::shown);

    m_console->form.ShutdownClick();

    QTRY_COMPARE_WITH_TIMEOUT(m_server->process.state(), QProcess::NotRunning, ReplyTimeoutMs);
    // Rules out a crash first, as the exit code means something only after a normal exit.
    QCOMPARE(m_server->process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_server->process.exitCode(), 0);

    // The goodbye is shown, then the read that finds the close reports it;
    // the window stays in its online look (the dropped state).
    QVERIFY(m_console->tickUntil([&] { return !boxes.isEmpty(); }));
    QVERIFY(m_console->shows(QStringLiteral("The server is shutting down. Goodbye.")));
    QCOMPARE(boxes.first().first().toString(), QStringLiteral("Connection Closed Gracefully."));
    QMessageBox *box = m_console->form.errorBoxes().currentBox();
    QVERIFY(box);
    QCOMPARE(box->text(), QStringLiteral("Connection Closed Gracefully."));
    QVERIFY(m_console->onlineLook());
    box->accept();
    QTRY_VERIFY(m_console->form.errorBoxes().idle());
}

// Creates the QApplication that widgets need.
QTEST_MAIN(tst_EndToEnd)
#include "tst_endtoend.moc"
