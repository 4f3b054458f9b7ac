// SPDX-License-Identifier: GPL-3.0-or-later
// The operator's commands, against a real server socket on the loopback:
// connect, the command line, the player menu, refresh, shutdown and exit.

#include "Unit1.h"
#include "demo-server/RefreshBlockEncoder.h"
#include "support/ConsoleWindow.h"
#include "support/EventLoopWait.h"
#include "support/Files.h"
#include "support/LoopbackPeer.h"
#include "support/StallProbe.h"
#include "text/Cp1252.h"
#include "window/CaptionFit.h"
#include "window/ErrorBoxQueue.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <memory>

namespace Cp1252 = Text::Cp1252;
using Admin::AdminClient;
using Demo::BlockContent;
using Demo::encodeRefreshBlock;
using Demo::toBytes;
using TestSupport::ConsoleWindow;
using TestSupport::control;
using TestSupport::LoopbackPeer;
using TestSupport::readFile;
using TestSupport::spinFor;
using TestSupport::StallProbe;
using Window::captionShortfall;
using Window::ErrorBoxQueue;

namespace {

QByteArray refreshReply(const BlockContent &content)
{
    const TRefreshBlock block = encodeRefreshBlock(content);
    return QByteArray("REFRESH\r\n") + toBytes(block);
}

// Slots 0, 1, 2 hold "Ann", the given name, "Zed"; slot 3 stays empty.
BlockContent threePlayers(const QByteArray &middleName = "Bob")
{
    // Slots 0 to 2 are filled without a gap, so the list row has the same number as the slot and
    // the middle name is found in row 1. The slots not named here keep their default content and
    // yield no row.
    BlockContent content;
    content.players[0] = {.name = "Ann", .team = 0, .score = 3};
    content.players[1] = {.name = middleName, .team = 1, .score = 2};
    content.players[2] = {.name = "Zed", .team = 4, .score = 1};
    content.map = "dust";
    return content;
}

// Sees the Close event before the window handles it, as FormClose's save
// would: records the file as the first save left it and removes it, so what
// is there afterwards can only come from a second save.
class CloseWatch final : public QObject
{
public:
    explicit CloseWatch(QString path)
        : m_path(std::move(path))
    {
    }

    // Counts each Close event that reaches the filter, so a window closed twice would show up as
    // 2.
    int closes = 0;
    // The file's bytes at the latest Close event. They have to be read before the file is removed.
    QByteArray fileAtClose;
    bool existedAtClose = false;

protected:
    // Qt hands an event to an installed filter before the watched object handles it. That is why
    // the state recorded here is the one from before the window's own close handling.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Close) {
            ++closes;
            existedAtClose = QFile::exists(m_path);
            fileAtClose = readFile(m_path);
            // With the file gone, a later read finds content only if the close handling wrote it
            // anew. Without this step a single save would pass as two.
            QFile::remove(m_path);
        }
        // False passes the event on. True would swallow it, and the window would neither close nor
        // save.
        return false;
    }

private:
    QString m_path;
};

}  // namespace

// Drives the real window against a LoopbackPeer standing in for the server. A test finds controls
// by object name, clicks, types or calls a timer slot directly, and then compares what the peer
// received with what the window shows. The peer's lines are read in order through m_seen, which
// connectToPeer sets and nextLineIs advances. Helpers that use QVERIFY return early on failure
// without stopping their caller, so callers check currentTestFailed after them.
class TestWindowCommands final : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs init and cleanup around each test function, and around each data row of one, so
    // no window, connection or line count carries over.
    void init();
    void cleanup();

    void connectSendsPasswordAndGoesOnline_data();
    void connectSendsPasswordAndGoesOnline();
    void disconnectSendsFarewellAndGoesOffline();
    void serverCloseShowsErrorBox();
    void serverTextIsPlainText();

    void enterSendsOrEchoes_data();
    void enterSendsOrEchoes();
    void enterWithFailedSendKeepsCommand();
    void backspaceRecallsLastCommand();
    void backspaceAfterEmptyEnterRecallsNothing();
    void upAndDownWalkHistory();
    void pastedLineBreaksBecomeSpaces_data();
    void pastedLineBreaksBecomeSpaces();
    void overlongEditIsRefusedWhole_data();
    void overlongEditIsRefusedWhole();

    void playerCommands_data();
    void playerCommands();
    void playerCommandNeedsSelectedRow_data();
    void playerCommandNeedsSelectedRow();
    void playerCommandWhileOfflineGoesToConsole();
    void rightClickSelectsRowAndOpensMenuOnce();
    void selectionMarksNameCellOnlyWhileFocused();
    void menuKeysOpenMenuAtSelection();

    void refreshEmptiesListAndSends();
    void repliesWithoutClearKeepAllRows();
    void autoRefresh_data();
    void autoRefresh();
    void autoRefreshWithoutConnectionOnlyEmptiesList();
    void shutdownSends();

    void exitWhileConnected();
    void exitWhileOffline_data();
    void exitWhileOffline();
    void exitWithUnwritableSettingsStaysOpen();
    void closeWhileConnectedSendsNoFarewell();

private:
    TForm1 &form() { return m_console->form(); }
    // Looked up anew on each call, so the pointer stays right when a test replaces the window.
    QLineEdit *cmd() { return control<QLineEdit>(form(), QStringLiteral("Cmd")); }
    QTreeWidget *list() { return m_console->players(); }
    QPlainTextEdit *memo() { return m_console->memo(); }
    QString iniPath() const { return m_console->settingsPath(); }

    bool connectToPeer(const QString &password = QStringLiteral("pw"));
    // The row count is the total in the list afterwards, not the number the reply adds.
    bool receiveRows(const QByteArray &reply, int rows);
    bool nextLineIs(const QByteArray &expected);
    void enter(const QString &text);
    void focusListAtBob();
    void exitSavesTwice(const QByteArray &saved);

    // Held by pointer so that a test can put another window in place of the one from init, as the
    // test with unwritable settings does.
    std::unique_ptr<ConsoleWindow> m_console;
    std::unique_ptr<LoopbackPeer> m_peer;
    qsizetype m_seen = 0;  // server lines already checked
};

void TestWindowCommands::init()
{
    m_console = std::make_unique<ConsoleWindow>();
    // When a check in init fails, Qt Test skips the test function itself, so no test runs on a
    // window that did not come up.
    QVERIFY(m_console->isValid());
    m_peer = std::make_unique<LoopbackPeer>();
    m_seen = 0;
    // LastCommand is reached without going through the form. Left as it was, a command from one
    // test could be recalled by a backspace in the next.
    LastCommand.clear();
}

void TestWindowCommands::cleanup()
{
    // The window goes first, while the server it may still be connected to exists. The other order
    // would cut its connection during teardown.
    m_console.reset();
    m_peer.reset();
}

// Returns true once both ends agree: the peer has the password line and the button's caption has
// changed. Waiting for one of them alone would let a test go on while the other side is still on
// its way.
bool TestWindowCommands::connectToPeer(const QString &password)
{
    m_console->aimAt(m_peer->port(), password);
    QTest::mouseClick(control<QPushButton>(form(), QStringLiteral("Connect")), Qt::LeftButton);
    m_seen = 1;  // the password line
    return m_peer->waitForLines(1) && QTest::qWaitFor([this] {
               return control<QPushButton>(form(), QStringLiteral("Connect"))->text() == QStringLiteral("Disconnect");
           });
}

// Sends a reply and runs poll ticks until the list holds that many rows.
bool TestWindowCommands::receiveRows(const QByteArray &reply, int rows)
{
    m_peer->send(reply);
    // The tick is called by hand on each round, so the wait does not depend on the window's own
    // timer. The reply may arrive in pieces, hence the repeated tries. The count must match
    // exactly: a list that overshoots does not satisfy the wait and it runs into its timeout.
    return QTest::qWaitFor([this, rows] {
        form().TimerTimer();
        return list()->topLevelItemCount() == rows;
    });
}

// The server's next line not yet looked at. A marker typed after an action
// shows that the action itself sent nothing.
bool TestWindowCommands::nextLineIs(const QByteArray &expected)
{
    // Lines count from 0, so line m_seen exists once m_seen + 1 lines have arrived. On a timeout
    // m_seen stays where it is.
    if (!m_peer->waitForLines(m_seen + 1))
        return false;
    // The line counts as looked at even when it turns out to be the wrong one.
    const QByteArray line = m_peer->lines().at(m_seen++);
    if (line != expected)
        qWarning() << "next line" << line << "expected" << expected;
    return line == expected;
}

void TestWindowCommands::enter(const QString &text)
{
    // Setting the text replaces whatever was in the field and avoids key events for characters
    // such as the euro sign. Return is still a real key press, so the window's own key handling
    // runs.
    cmd()->setText(text);
    QTest::keyClick(cmd(), Qt::Key_Return);
}

// The window shown and active, online with three players listed, and the
// list focused with the middle row current.
void TestWindowCommands::focusListAtBob()
{
    form().show();
    // Being active matters here, not just visible: a widget in an inactive window does not get the
    // keyboard focus that the selection mark depends on.
    QVERIFY(QTest::qWaitForWindowActive(&form()));
    QVERIFY(connectToPeer());
    QVERIFY(receiveRows(refreshReply(threePlayers()), 3));
    // The focus comes last, since clicking Connect on the way may have moved it elsewhere.
    list()->setFocus();
    list()->setCurrentItem(list()->topLevelItem(1));
}

// Clicks Exit with a watch on the window's Close event: the settings must be
// saved before the close and again by it, and the window gone after one close.
void TestWindowCommands::exitSavesTwice(const QByteArray &saved)
{
    // The watch is a local object. Qt drops an event filter when the filter object is destroyed,
    // so the form can outlive it.
    CloseWatch watch(iniPath());
    form().installEventFilter(&watch);

    QTest::mouseClick(control<QPushButton>(form(), QStringLiteral("ExitButton")), Qt::LeftButton);

    // The form is hidden but not destroyed, which is why callers can still query it after this
    // helper.
    QVERIFY(!form().isVisible());
    QCOMPARE(watch.closes, 1);
    QVERIFY(watch.existedAtClose);  // saved before the close ...
    // The bytes recorded by the watch come from the first save. The file read on the next line is
    // a new one, because the watch removed the first.
    QCOMPARE(watch.fileAtClose, saved);
    QCOMPARE(readFile(iniPath()), saved);  // ... and again by it
}

// ---- Connection

void TestWindowCommands::connectSendsPasswordAndGoesOnline_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("line");

    QTest::newRow("password") << QStringLiteral("secret") << QByteArray("secret");
    // The password line is sent even when there is nothing in it, so the peer receives just CR LF.
    QTest::newRow("empty password is an empty line") << QString() << QByteArray();
    // In Windows-1252 the a-umlaut is E4 and the euro sign 80, one byte each. UTF-8 would give two
    // and three bytes, and Latin-1 has no euro sign at all.
    QTest::newRow("Windows-1252 bytes") << QStringLiteral("p\u00e4ss\u20ac") << QByteArray("p\xe4ss\x80");
}

void TestWindowCommands::connectSendsPasswordAndGoesOnline()
{
    QFETCH(QString, password);
    QFETCH(QByteArray, line);

    QVERIFY(connectToPeer(password));
    // Compares the raw bytes, so the line end is checked too and anything sent beyond the password
    // would fail.
    QCOMPARE(m_peer->received(), line + "\r\n");
    auto *connect = control<QPushButton>(form(), QStringLiteral("Connect"));
    QCOMPARE(connect->text(), QStringLiteral("Disconnect"));
    // The caption has just grown from "Connect" to "Disconnect", and the longer one must still fit
    // the button.
    QCOMPARE(captionShortfall(connect), 0);
    QVERIFY(control<QPushButton>(form(), QStringLiteral("Refresh"))->isEnabled());
    QVERIFY(control<QPushButton>(form(), QStringLiteral("Shutdown"))->isEnabled());
    QVERIFY(form().errorBoxes().idle());
}

void TestWindowCommands::disconnectSendsFarewellAndGoesOffline()
{
    QVERIFY(connectToPeer());
    // The same button disconnects when the window is online.
    QTest::mouseClick(control<QPushButton>(form(), QStringLiteral("Connect")), Qt::LeftButton);

    // Once the client has gone no further line can arrive, so the comparison with the complete
    // list below is final.
    QVERIFY(m_peer->waitForClientGone());
    QCOMPARE(m_peer->lines(), (QList<QByteArray>{"pw", "Admin disconnected"}));
    QCOMPARE(control<QPushButton>(form(), QStringLiteral("Connect"))->text(), QStringLiteral("Connect"));
    QVERIFY(!control<QPushButton>(form(), QStringLiteral("Refresh"))->isEnabled());
    QVERIFY(!control<QPushButton>(form(), QStringLiteral("Shutdown"))->isEnabled());
}

void TestWindowCommands::serverCloseShowsErrorBox()
{
    QVERIFY(connectToPeer());
    QSignalSpy shown(&form().errorBoxes(), &ErrorBoxQueue::shown);
    // Sent right before the close, so the text and the end of the connection can reach the window
    // together. The text must still be shown.
    m_peer->sendLine("last words");
    m_peer->closeClient();

    // No tick is called by hand here: the window has to notice the close by itself while the event
    // loop runs.
    QTRY_COMPARE(shown.size(), 1);
    QCOMPARE(shown.at(0).at(0).toString(), QStringLiteral("Connection Closed Gracefully."));
    QCOMPARE(memo()->toPlainText(), QStringLiteral("last words"));
    // The dropped state: the look stays online.
    QCOMPARE(control<QPushButton>(form(), QStringLiteral("Connect"))->text(), QStringLiteral("Disconnect"));
    // A connection ended by the server gets no farewell line.
    QCOMPARE(m_peer->lines(), QList<QByteArray>{"pw"});
}

// Markup from the server is shown as it is, control characters as symbols,
// and every label still shows its whole text.
void TestWindowCommands::serverTextIsPlainText()
{
    QVERIFY(connectToPeer());
    BlockContent content = threePlayers("<b>y</b>");
    // The length is given because the name holds a zero byte: t, NUL, a, CR and b make 5. Without
    // it the array would end after the t.
    content.players[3] = {.name = QByteArray("t\0a\rb", 5), .team = 2};
    content.map = "<b>x";
    // 65535 is the largest value of 16 unsigned bits. It must not turn negative, and its five
    // digits must fit the label.
    content.teamScores = {65535, 2, 3, 4};
    content.scoreLimit = 65535;
    // The label shows these divided by 3600: -7200 gives -2 and 360000 gives 100, hence "Time:
    // -2/100" below.
    content.timeCount = -7200;
    content.timeTotal = 360000;
    content.mode = 3;
    // The lone CR stands in the middle of the line. It must neither split the line in two nor
    // overwrite its start.
    m_peer->sendLine("<i>hi</i> a\rb\x1b[0m");
    QVERIFY(receiveRows(refreshReply(content), 4));

    // One block means one line in the console, so the CR did not become a line break.
    QCOMPARE(memo()->blockCount(), 1);
    // The symbols come from the Unicode block that starts at U+2400, at the offset of the control
    // character: CR is 0D and becomes U+240D, ESC is 1B and becomes U+241B.
    QCOMPARE(memo()->toPlainText(), QStringLiteral("<i>hi</i> a\u240Db\u241B[0m"));
    QCOMPARE(list()->topLevelItem(1)->text(0), QStringLiteral("<b>y</b>"));
    QCOMPARE(list()->topLevelItem(3)->text(0), QStringLiteral("t\u2400a\u240Db"));

    auto *map = control<QLabel>(form(), QStringLiteral("MapName"));
    QCOMPARE(map->text(), QStringLiteral("Map: <b>x"));
    QCOMPARE(map->textFormat(), Qt::PlainText);
    QCOMPARE(control<QLabel>(form(), QStringLiteral("team1"))->text(), QStringLiteral("Alpha: 65535"));
    QCOMPARE(control<QLabel>(form(), QStringLiteral("Time"))->text(), QStringLiteral("Time: -2/100"));
    QCOMPARE(control<QLabel>(form(), QStringLiteral("GameMode"))->text(), QStringLiteral("Game Mode: CTF"));
    // Goes through all labels of the form, including those not compared by text above, so a label
    // left to detect rich text would be found.
    for (QLabel *label : form().findChildren<QLabel *>()) {
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QVERIFY2(captionShortfall(label) == 0, qPrintable(label->objectName()));
    }

    // A mode without a name leaves the label as it was.
    content.mode = 6;
    // Nothing empties the list between the two replies, so the four rows of the second join the
    // four of the first.
    QVERIFY(receiveRows(refreshReply(content), 8));
    QCOMPARE(control<QLabel>(form(), QStringLiteral("GameMode"))->text(), QStringLiteral("Game Mode: CTF"));
}

// ---- Command line

void TestWindowCommands::enterSendsOrEchoes_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("line");

    QTest::newRow("connected: sent") << true << QStringLiteral("say hello") << QByteArray("say hello");
    QTest::newRow("connected: blanks kept") << true << QStringLiteral("  spaced  ") << QByteArray("  spaced  ");
    // An empty line is sent like any other text and is not skipped.
    QTest::newRow("connected: empty line") << true << QString() << QByteArray();
    QTest::newRow("connected: Windows-1252")
        << true << QStringLiteral("caf\u00e9 \u20ac") << QByteArray("caf\xe9 \x80");
    QTest::newRow("offline: to the console") << false << QStringLiteral("say hello") << QByteArray();
    QTest::newRow("offline: empty line") << false << QString() << QByteArray();
}

void TestWindowCommands::enterSendsOrEchoes()
{
    QFETCH(bool, connected);
    QFETCH(QString, typed);
    QFETCH(QByteArray, line);

    if (connected)
        QVERIFY(connectToPeer());
    // Text already in the console shows two things: a sent command adds nothing to it, and an
    // echoed one is appended on a line of its own.
    memo()->setPlainText(QStringLiteral("earlier"));
    enter(typed);

    QCOMPARE(cmd()->text(), QString());
    // The empty command is remembered as well and displaces the one before it.
    QCOMPARE(LastCommand, typed);
    if (connected) {
        QVERIFY(nextLineIs(line));
        QCOMPARE(memo()->toPlainText(), QStringLiteral("earlier"));
    } else {
        QCOMPARE(memo()->toPlainText(), QStringLiteral("earlier\n") + typed);
        // With empty text the console reads "earlier" plus a line break. That second, empty block
        // is what shows the echo happened.
        QCOMPARE(memo()->blockCount(), 2);
        QCOMPARE(m_peer->connectionCount(), 0);
    }
}

void TestWindowCommands::enterWithFailedSendKeepsCommand()
{
    QVERIFY(connectToPeer());
    // No tick may notice the close first: the client still counts as
    // connected, and the send is what fails.
    control<QTimer>(form(), QStringLiteral("Timer"))->stop();
    // The spy has to exist before the peer closes, or the signal could be missed and the wait
    // would time out.
    QSignalSpy lost(control<AdminClient>(form(), QStringLiteral("Client")), &AdminClient::connectionLost);
    m_peer->closeClient();
    QVERIFY(lost.wait());

    // A value that differs from the typed command, so the check below can tell "left alone" from
    // "set to the failed command".
    LastCommand = QStringLiteral("before");
    enter(QStringLiteral("lost"));
    QCOMPARE(cmd()->text(), QStringLiteral("lost"));
    QCOMPARE(LastCommand, QStringLiteral("before"));
    // The failed command is not echoed as an offline one would be, because the client still counts
    // as connected.
    QCOMPARE(memo()->toPlainText(), QString());
    QVERIFY(form().errorBoxes().idle());
}

void TestWindowCommands::backspaceRecallsLastCommand()
{
    enter(QStringLiteral("status"));
    QCOMPARE(cmd()->text(), QString());

    // The recalling backspace deletes nothing; the next one does.
    QTest::keyClick(cmd(), Qt::Key_Backspace);
    QCOMPARE(cmd()->text(), QStringLiteral("status"));
    // 6 is the length of "status": the cursor stands at the end, so the next backspace takes the
    // last letter.
    QCOMPARE(cmd()->cursorPosition(), 6);
    QTest::keyClick(cmd(), Qt::Key_Backspace);
    QCOMPARE(cmd()->text(), QStringLiteral("statu"));

    // A backspace in a line that holds text recalls nothing.
    cmd()->setText(QStringLiteral("ab"));
    QTest::keyClick(cmd(), Qt::Key_Backspace);
    QCOMPARE(cmd()->text(), QStringLiteral("a"));
    // Recalling and editing leave the remembered command alone. Pressing Return is what sets it.
    QCOMPARE(LastCommand, QStringLiteral("status"));
}

void TestWindowCommands::backspaceAfterEmptyEnterRecallsNothing()
{
    QVERIFY(connectToPeer());
    enter(QStringLiteral("first"));
    enter(QString());
    QVERIFY(nextLineIs("first"));
    QVERIFY(nextLineIs(""));
    // The empty Return replaced "first", which leaves the backspace below nothing to bring back.
    QCOMPARE(LastCommand, QString());

    QTest::keyClick(cmd(), Qt::Key_Backspace);
    QCOMPARE(cmd()->text(), QString());
}

void TestWindowCommands::upAndDownWalkHistory()
{
    enter(QStringLiteral("one"));
    enter(QStringLiteral("two"));
    enter(QStringLiteral("three"));
    // The unfinished draft must survive the walk through the history and return at its lower end.
    QTest::keyClicks(cmd(), QStringLiteral("dra"));

    // The steps depend on each other, so they form one walk and not separate data rows. The fourth
    // Up stays on the oldest entry, and the last Down goes past the newest one back to the draft.
    const QList<std::pair<Qt::Key, QString>> steps{
        {Qt::Key_Up, QStringLiteral("three")}, {Qt::Key_Up, QStringLiteral("two")},
        {Qt::Key_Up, QStringLiteral("one")},   {Qt::Key_Up, QStringLiteral("one")},
        {Qt::Key_Down, QStringLiteral("two")}, {Qt::Key_Down, QStringLiteral("three")},
        {Qt::Key_Down, QStringLiteral("dra")},
    };
    for (const auto &[key, text] : steps) {
        QTest::keyClick(cmd(), key);
        QCOMPARE(cmd()->text(), text);
    }

    // A recalled command is sent as it stands, and becomes the newest.
    QTest::keyClick(cmd(), Qt::Key_Up);
    // From the draft, the first Up gives "three" and this one "two".
    QTest::keyClick(cmd(), Qt::Key_Up);
    QTest::keyClick(cmd(), Qt::Key_Return);
    QCOMPARE(LastCommand, QStringLiteral("two"));
    // One Up from a fresh line gives "two", where it gave "three" before. The repeated command was
    // added at the end and the walk starts over from there.
    QTest::keyClick(cmd(), Qt::Key_Up);
    QCOMPARE(cmd()->text(), QStringLiteral("two"));
}

void TestWindowCommands::pastedLineBreaksBecomeSpaces_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("kept");

    QTest::newRow("command line") << QStringLiteral("Cmd") << QStringLiteral("a\nb") << QStringLiteral("a b");
    // A CR LF pair becomes one space, not two, and the final pair leaves a trailing space. The
    // word SHUTDOWN must not reach the server as a line of its own.
    QTest::newRow("command line, CR LF") << QStringLiteral("Cmd") << QStringLiteral("say\r\nSHUTDOWN\r\n")
                                         << QStringLiteral("say SHUTDOWN ");
    QTest::newRow("address") << QStringLiteral("Host") << QStringLiteral("10.0.0.1\n") << QStringLiteral("10.0.0.1 ");
    QTest::newRow("password") << QStringLiteral("Pass") << QStringLiteral("pw\rREFRESH")
                              << QStringLiteral("pw REFRESH");
    // Its text goes into admin.ini: a line break there would forge entries.
    QTest::newRow("port") << QStringLiteral("Port") << QStringLiteral("23073\n[ADMIN]\nIP=evil")
                          << QStringLiteral("23073 [ADMIN] IP=evil");
}

void TestWindowCommands::pastedLineBreaksBecomeSpaces()
{
    QFETCH(QString, field);
    QFETCH(QString, pasted);
    QFETCH(QString, kept);

    auto *edit = control<QLineEdit>(form(), field);
    // The field may come with a preset value, which would otherwise mix with the pasted text.
    edit->clear();
    QApplication::clipboard()->setText(pasted);
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(edit->text(), kept);
    QCOMPARE(edit->cursorPosition(), kept.size());

    if (field == QStringLiteral("Cmd")) {
        QVERIFY(connectToPeer());
        QTest::keyClick(cmd(), Qt::Key_Return);
        QVERIFY(nextLineIs(Cp1252::fromText(kept)));
        // If a second line had been split off the pasted text, it would arrive before this marker.
        enter(QStringLiteral("marker"));
        QVERIFY(nextLineIs("marker"));
    }
}

// The command line takes up to 32767 characters; an edit that would go
// beyond is refused whole, with one box, whatever way the text comes in. The
// longest stall of each edit is printed.
void TestWindowCommands::overlongEditIsRefusedWhole_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("inserted");
    QTest::addColumn<bool>("taken");

    const QString say = QStringLiteral("say ");
    // Makes exactly the requested number of characters, with a blank at positions 0, 80, 160 and
    // so on, so that the text resembles words and not one endless run.
    const auto payload = [](qsizetype size) {
        QString text(size, u'x');
        for (qsizetype i = 0; i < size; i += 80)
            text[i] = u' ';
        return text;
    };
    // The 4 characters of "say " are part of the limit: 4 + 32763 = 32767 just fits, while the
    // next row reaches 32768.
    QTest::newRow("paste up to the limit is taken") << QStringLiteral("paste") << say << payload(32767 - 4) << true;
    QTest::newRow("paste one past the limit") << QStringLiteral("paste") << say << payload(32767 - 3) << false;
    QTest::newRow("paste of 1 MiB") << QStringLiteral("paste") << say << payload(1 << 20) << false;
    QTest::newRow("drop of 1 MiB") << QStringLiteral("drop") << say << payload(1 << 20) << false;
    // The context menu's Paste calls the field's paste() directly.
    QTest::newRow("menu paste of 1 MiB") << QStringLiteral("menu") << say << payload(1 << 20) << false;
    // The line is already full with 32767 characters, so a single key is enough to go beyond.
    QTest::newRow("key typed at the limit")
        << QStringLiteral("type") << say + payload(32767 - 4) << QStringLiteral("x") << false;
}

void TestWindowCommands::overlongEditIsRefusedWhole()
{
    QFETCH(QString, how);
    QFETCH(QString, before);
    QFETCH(QString, inserted);
    QFETCH(bool, taken);

    form().show();
    QVERIFY(QTest::qWaitForWindowExposed(&form()));
    cmd()->setText(before);
    cmd()->setFocus();
    QSignalSpy shown(&form().errorBoxes(), &ErrorBoxQueue::shown);
    // Stays with the test, which deletes it after the edit has run.
    auto *mime = new QMimeData;  // the drop's; the clipboard takes a text of its own
    mime->setText(inserted);
    QApplication::clipboard()->setText(inserted);

    const auto edit = [&] {
        if (how == QStringLiteral("paste")) {
            QTest::keyClick(cmd(), Qt::Key_V, Qt::ControlModifier);
        } else if (how == QStringLiteral("drop")) {
            const QPoint end = cmd()->rect().center();
            // A drop on a widget follows a drag that entered it, so both events are sent in that
            // order. They go straight to the field and no pointer has to move.
            QDragEnterEvent enter(end, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(cmd(), &enter);
            QDropEvent drop(end, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(cmd(), &drop);
        } else if (how == QStringLiteral("menu")) {
            cmd()->paste();
        } else {
            QTest::keyClicks(cmd(), inserted);
        }
    };
    // The probe has to run before the edit starts and until after it ends, so that the stall falls
    // inside its watch.
    StallProbe probe;
    probe.start();
    // Started from the event loop and not called directly, so the edit blocks the loop the way an
    // operator's action would. The lambda holds the locals by reference, so it must have run
    // before this function returns. The spin below gives it the time.
    QTimer::singleShot(1, cmd(), edit);
    spinFor(300);
    probe.stop();
    // The figure is printed for information. No check depends on it, so a slow machine does not
    // fail the test.
    probe.report(QStringLiteral("%1 of %2 characters").arg(how).arg(inserted.size()));
    delete mime;

    if (taken) {
        QCOMPARE(cmd()->text(), before + inserted);
        QCOMPARE(shown.size(), 0);
        // The whole line goes out as it stands.
        QVERIFY(connectToPeer());
        QTest::keyClick(cmd(), Qt::Key_Return);
        // Besides the text field, the sending path must also carry 32767 characters in one line.
        QVERIFY(nextLineIs(Cp1252::fromText(before + inserted)));
        return;
    }
    // Refused whole means that no part is kept, not even the characters that would still have
    // fitted.
    QCOMPARE(cmd()->text(), before);
    QCOMPARE(cmd()->cursorPosition(), before.size());
    // Nothing of the refused text can be brought back into the line.
    QVERIFY(!cmd()->isRedoAvailable());
    // One edit gives one box, however many characters were refused.
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.at(0).at(0).toString(),
             QStringLiteral("Text too long for the command line: it takes at most 32767 characters."));
}

// ---- Player menu

void TestWindowCommands::playerCommands_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<QByteArray>("line");

    QTest::newRow("kick") << QStringLiteral("Kick1") << QByteArray("Bob") << true << QByteArray("/kick Bob");
    QTest::newRow("ban") << QStringLiteral("Ban1") << QByteArray("Bob") << true << QByteArray("/ban Bob");
    QTest::newRow("admin") << QStringLiteral("Admin1") << QByteArray("Bob") << true << QByteArray("/adm Bob");
    // The blanks at the start, in the middle and at the end belong to the name. Trimming or
    // joining them would name another player.
    QTest::newRow("name with spaces") << QStringLiteral("Kick1") << QByteArray(" Big  Bob ") << true
                                      << QByteArray("/kick  Big  Bob ");
    // Windows-1252 assigns no character to 81 and 9D. They must still survive the way from name to
    // text and back to bytes.
    QTest::newRow("high bytes") << QStringLiteral("Ban1") << QByteArray("J\xe9r\xf4me\x80\x81\x9d\xff") << true
                                << QByteArray("/ban J\xe9r\xf4me\x80\x81\x9d\xff");
    // The lengths are given because of the zero byte: the name has 7 bytes, and "/adm " adds 5 to
    // make 12.
    QTest::newRow("control bytes") << QStringLiteral("Admin1") << QByteArray("a\0b\x1b\x7f\x0b\x0c", 7) << true
                                   << QByteArray("/adm a\0b\x1b\x7f\x0b\x0c", 12);
    QTest::newRow("markup") << QStringLiteral("Kick1") << QByteArray("<b>x</b>") << true
                            << QByteArray("/kick <b>x</b>");
    QTest::newRow("CR in name") << QStringLiteral("Kick1") << QByteArray("Bo\rb") << false << QByteArray();
    QTest::newRow("LF in name") << QStringLiteral("Ban1") << QByteArray("Bo\nb") << false << QByteArray();
    // A line break at the end is refused like one in the middle. It is not trimmed to give "Bob".
    QTest::newRow("CR LF at the end") << QStringLiteral("Admin1") << QByteArray("Bob\r\n") << false << QByteArray();
}

// The operator has half typed another command; the player command replaces
// it, goes out as the prefix and the name's exact bytes, and is recalled by
// a backspace. A name with a line break sends nothing and changes nothing.
void TestWindowCommands::playerCommands()
{
    QFETCH(QString, item);
    QFETCH(QByteArray, name);
    QFETCH(bool, sent);
    QFETCH(QByteArray, line);

    QVERIFY(connectToPeer());
    QVERIFY(receiveRows(refreshReply(threePlayers(name)), 3));
    // Typed with keys, so the line holds an unfinished command when the menu item is triggered.
    QTest::keyClicks(cmd(), QStringLiteral("say hal"));
    list()->setCurrentItem(list()->topLevelItem(1));

    // Triggering the action runs the command for the selected row without opening the menu.
    control<QAction>(form(), item)->trigger();

    if (sent) {
        QVERIFY(nextLineIs(line));
        QCOMPARE(cmd()->text(), QString());
        // Compared as bytes, since a name may hold bytes that are awkward to write as text. The
        // remembered text must convert back to the very line that was sent.
        QCOMPARE(Cp1252::fromText(LastCommand), line);
        QTest::keyClick(cmd(), Qt::Key_Backspace);
        QCOMPARE(Cp1252::fromText(cmd()->text()), line);
    } else {
        QCOMPARE(cmd()->text(), QStringLiteral("say hal"));
        QCOMPARE(LastCommand, QString());
        QTest::keyClick(cmd(), Qt::Key_Return);
        // The half-typed command is the next line the server sees, so the refused player command
        // had sent nothing before it.
        QVERIFY(nextLineIs("say hal"));
    }
}

void TestWindowCommands::playerCommandNeedsSelectedRow_data()
{
    QTest::addColumn<int>("rows");

    QTest::newRow("empty list") << 0;
    QTest::newRow("rows, none selected") << 3;
}

void TestWindowCommands::playerCommandNeedsSelectedRow()
{
    QFETCH(int, rows);

    QVERIFY(connectToPeer());
    if (rows)
        QVERIFY(receiveRows(refreshReply(threePlayers()), rows));
    // A list can have a current row without a selected one. The player commands must go by the
    // selection.
    list()->clearSelection();
    LastCommand = QStringLiteral("before");
    QTest::keyClicks(cmd(), QStringLiteral("typed"));

    // Triggers the three commands in a row. One wrongly sent line would come ahead of "typed" at
    // the server.
    for (const QString &item : {QStringLiteral("Kick1"), QStringLiteral("Ban1"), QStringLiteral("Admin1")})
        control<QAction>(form(), item)->trigger();

    QCOMPARE(cmd()->text(), QStringLiteral("typed"));
    QCOMPARE(LastCommand, QStringLiteral("before"));
    QTest::keyClick(cmd(), Qt::Key_Return);
    QVERIFY(nextLineIs("typed"));
}

void TestWindowCommands::playerCommandWhileOfflineGoesToConsole()
{
    QVERIFY(connectToPeer());
    QVERIFY(receiveRows(refreshReply(threePlayers()), 3));
    form().ConnectClick();
    QVERIFY(m_peer->waitForClientGone());

    // Rows stay after the disconnection; the command goes to the console.
    QCOMPARE(list()->topLevelItemCount(), 3);
    list()->setCurrentItem(list()->topLevelItem(2));
    control<QAction>(form(), QStringLiteral("Ban1"))->trigger();

    QCOMPARE(memo()->toPlainText(), QStringLiteral("/ban Zed"));
    QCOMPARE(LastCommand, QStringLiteral("/ban Zed"));
    QCOMPARE(cmd()->text(), QString());
    // The farewell is still the last line, so the ban was not sent.
    QCOMPARE(m_peer->lines(), (QList<QByteArray>{"pw", "Admin disconnected"}));
}

void TestWindowCommands::rightClickSelectsRowAndOpensMenuOnce()
{
    form().show();
    QVERIFY(QTest::qWaitForWindowExposed(&form()));
    QVERIFY(connectToPeer());
    QVERIFY(receiveRows(refreshReply(threePlayers()), 3));
    // Starts on another row, so the right click has to move the selection from Ann to Zed.
    list()->setCurrentItem(list()->topLevelItem(0));
    auto *popup = control<QMenu>(form(), QStringLiteral("PlayerPopup"));
    QSignalSpy opened(popup, &QMenu::aboutToShow);

    const QRect row = list()->visualItemRect(list()->topLevelItem(2));
    // Press and release are sent apart, because the menu must already be open at the press.
    QTest::mousePress(list()->viewport(), Qt::RightButton, {}, row.center());
    QCOMPARE(list()->selectedItems(), QList<QTreeWidgetItem *>{list()->topLevelItem(2)});
    QVERIFY(popup->isVisible());
    QTest::mouseRelease(list()->viewport(), Qt::RightButton, {}, row.center());
    // Gives a second menu the chance to open, in case the release or a queued context menu event
    // asks for one.
    QCoreApplication::processEvents();
    QCOMPARE(opened.size(), 1);

    control<QAction>(form(), QStringLiteral("Kick1"))->trigger();
    // Triggering an action from code does not close the menu it belongs to.
    popup->close();
    QVERIFY(nextLineIs("/kick Zed"));

    // Left clicks open nothing.
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, row.center());
    QVERIFY(!popup->isVisible());
    QCOMPARE(opened.size(), 1);
}

void TestWindowCommands::selectionMarksNameCellOnlyWhileFocused()
{
    focusListAtBob();
    if (QTest::currentTestFailed())
        return;

    // Points in the row's name and score cells clear of their short texts.
    const QRect row = list()->visualItemRect(list()->topLevelItem(1));
    // Ten pixels in from the right edge of the first column. The point below does the same for the
    // second column, whose right edge is the sum of both widths.
    const QPoint nameCell(list()->columnWidth(0) - 10, row.center().y());
    const QPoint scoreCell(list()->columnWidth(0) + list()->columnWidth(1) - 10, row.center().y());
    const QColor highlight = list()->palette().color(QPalette::Active, QPalette::Highlight);
    const QColor base = list()->palette().color(QPalette::Active, QPalette::Base);

    // Styles shade the highlight a little.
    const auto near = [](const QColor &a, const QColor &b) {
        return qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue()) <= 12;
    };

    QImage shot = list()->viewport()->grab().toImage();
    QVERIFY(near(shot.pixelColor(nameCell), highlight));
    // The mark covers the name cell and not the whole row.
    QVERIFY(near(shot.pixelColor(scoreCell), base));

    // The row the player menu will act on stays marked while it is open.
    auto *popup = control<QMenu>(form(), QStringLiteral("PlayerPopup"));
    // The open menu takes the keyboard from the list, so the mark must not hang on the list's
    // focus alone.
    QTest::keyClick(list(), Qt::Key_F10, Qt::ShiftModifier);
    QVERIFY(popup->isVisible());
    shot = list()->viewport()->grab().toImage();
    QVERIFY(near(shot.pixelColor(nameCell), highlight));
    popup->close();

    cmd()->setFocus();
    QTRY_VERIFY(cmd()->hasFocus());
    // A new picture is needed, since the earlier one does not change with the list.
    shot = list()->viewport()->grab().toImage();
    QVERIFY(near(shot.pixelColor(nameCell), base));
    QCOMPARE(list()->selectedItems().size(), 1);  // still selected, only not shown
}

void TestWindowCommands::menuKeysOpenMenuAtSelection()
{
    focusListAtBob();
    if (QTest::currentTestFailed())
        return;
    auto *popup = control<QMenu>(form(), QStringLiteral("PlayerPopup"));

    const QRect row = list()->visualItemRect(list()->topLevelItem(1));
    // The menu reports its position in screen coordinates, so the row's corner is converted to
    // them too.
    const QPoint below = list()->viewport()->mapToGlobal(row.bottomLeft());
    for (const auto &[key, modifiers] :
         {std::pair{Qt::Key_F10, Qt::ShiftModifier}, std::pair{Qt::Key_Menu, Qt::NoModifier}}) {
        QTest::keyClick(list(), key, modifiers);
        QVERIFY(popup->isVisible());
        // The distance is the sum of the horizontal and vertical offsets. A little room is needed
        // because the bottom of a QRect is its last row of pixels, which puts a menu directly
        // below it one pixel off.
        QVERIFY((popup->pos() - below).manhattanLength() <= 2);
        popup->close();
    }
    // Closing the menu twice has left the selection on Bob.
    control<QAction>(form(), QStringLiteral("Admin1"))->trigger();
    QVERIFY(nextLineIs("/adm Bob"));
}

// ---- Refresh and shutdown

void TestWindowCommands::refreshEmptiesListAndSends()
{
    QVERIFY(connectToPeer());
    QVERIFY(receiveRows(refreshReply(threePlayers()), 3));

    QTest::mouseClick(control<QPushButton>(form(), QStringLiteral("Refresh")), Qt::LeftButton);
    // Checked right after the click, without running the event loop: the list is emptied at once
    // and does not wait for the reply.
    QCOMPARE(list()->topLevelItemCount(), 0);
    QVERIFY(nextLineIs("REFRESH"));
}

void TestWindowCommands::repliesWithoutClearKeepAllRows()
{
    QVERIFY(connectToPeer());
    BlockContent second;
    // Slot 5 is filled and the slots before it are empty. Empty slots make no row, so this reply
    // adds one row: 3 + 1 = 4.
    second.players[5] = {.name = "Late", .team = 2};
    // Sent without waiting for its rows, so both replies may be waiting when the first tick reads
    // them. Each has to be taken apart and shown in turn.
    m_peer->send(refreshReply(threePlayers()));
    QVERIFY(receiveRows(refreshReply(second), 4));

    QStringList names;
    for (int row = 0; row < list()->topLevelItemCount(); ++row)
        names << list()->topLevelItem(row)->text(0);
    QCOMPARE(
        names,
        (QStringList{QStringLiteral("Ann"), QStringLiteral("Bob"), QStringLiteral("Zed"), QStringLiteral("Late")}));
    QCOMPARE(list()->topLevelItem(3)->text(4), QStringLiteral("2"));
}

void TestWindowCommands::autoRefresh_data()
{
    QTest::addColumn<bool>("autoChecked");
    QTest::addColumn<bool>("minimized");
    QTest::addColumn<bool>("refreshes");

    QTest::newRow("Auto checked") << true << false << true;
    QTest::newRow("Auto unchecked") << false << false << false;
    QTest::newRow("Auto checked, minimised") << true << true << false;
}

void TestWindowCommands::autoRefresh()
{
    QFETCH(bool, autoChecked);
    QFETCH(bool, minimized);
    QFETCH(bool, refreshes);

    control<QTimer>(form(), QStringLiteral("RefreshTimer"))->stop();  // ticks come from the test
    if (minimized)
        form().showMinimized();
    else
        form().show();
    QVERIFY(connectToPeer());
    QVERIFY(receiveRows(refreshReply(threePlayers()), 3));
    // Set after the rows have arrived, so the list is known to be full when the tick comes.
    control<QCheckBox>(form(), QStringLiteral("Auto"))->setChecked(autoChecked);

    form().RefreshTimerTimer();

    // A tick that does not refresh must leave the list alone too, not just send nothing.
    QCOMPARE(list()->topLevelItemCount(), refreshes ? 0 : 3);
    if (!refreshes)
        enter(QStringLiteral("marker"));
    // When nothing was to be sent, the marker typed above has to be the next line.
    QVERIFY(nextLineIs(refreshes ? "REFRESH" : "marker"));
}

void TestWindowCommands::autoRefreshWithoutConnectionOnlyEmptiesList()
{
    QVERIFY(connectToPeer());
    QVERIFY(receiveRows(refreshReply(threePlayers()), 3));
    form().ConnectClick();
    QVERIFY(m_peer->waitForClientGone());
    control<QCheckBox>(form(), QStringLiteral("Auto"))->setChecked(true);

    form().RefreshTimerTimer();
    QCOMPARE(list()->topLevelItemCount(), 0);
    // Unlike a command typed offline, the refresh request is not echoed to the console.
    QCOMPARE(memo()->toPlainText(), QString());
    QVERIFY(form().errorBoxes().idle());
}

void TestWindowCommands::shutdownSends()
{
    QVERIFY(connectToPeer());
    QTest::mouseClick(control<QPushButton>(form(), QStringLiteral("Shutdown")), Qt::LeftButton);
    QVERIFY(nextLineIs("SHUTDOWN"));
    // The window does not hang up by itself after asking for the shutdown.
    QVERIFY(m_peer->hasClient());
}

// ---- Leaving

void TestWindowCommands::exitWhileConnected()
{
    form().show();
    QVERIFY(connectToPeer());

    // The port is picked when the test runs, so the expected text is built from it. The password
    // "pw" does not appear in the file.
    exitSavesTwice("[ADMIN]\r\nIP=127.0.0.1\r\nPort=" + QByteArray::number(m_peer->port()) + "\r\n");
    if (QTest::currentTestFailed())
        return;
    QVERIFY(m_peer->waitForClientGone());
    QCOMPARE(m_peer->lines(), (QList<QByteArray>{"pw", "Admin disconnected"}));
    QVERIFY(form().errorBoxes().idle());
}

void TestWindowCommands::exitWhileOffline_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QByteArray>("saved");

    // The port is saved as typed, even when it is not a number.
    QTest::newRow("plain") << QStringLiteral("game.example") << QStringLiteral("x1")
                           << QByteArray("[ADMIN]\r\nIP=game.example\r\nPort=x1\r\n");
    // The second save must not keep the first one's blanks as well as the field's.
    QTest::newRow("padded") << QStringLiteral(" padded ") << QStringLiteral(" 7")
                            << QByteArray("[ADMIN]\r\nIP= padded \r\nPort= 7\r\n");
}

void TestWindowCommands::exitWhileOffline()
{
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(QByteArray, saved);

    form().show();
    control<QLineEdit>(form(), QStringLiteral("Host"))->setText(host);
    control<QLineEdit>(form(), QStringLiteral("Port"))->setText(port);

    exitSavesTwice(saved);
    if (QTest::currentTestFailed())
        return;
    // Leaving while offline makes no connection, not even to say goodbye.
    QCOMPARE(m_peer->connectionCount(), 0);
}

void TestWindowCommands::exitWithUnwritableSettingsStaysOpen()
{
    // Takes the place of the window from init. The new one is built before the old one is
    // destroyed, so both exist for a moment.
    m_console = std::make_unique<ConsoleWindow>(QStringLiteral("missing/admin.ini"));
    QVERIFY(m_console->isValid());
    const QString path = iniPath();
    form().show();
    QVERIFY(connectToPeer());
    QSignalSpy shown(&form().errorBoxes(), &ErrorBoxQueue::shown);

    QTest::mouseClick(control<QPushButton>(form(), QStringLiteral("ExitButton")), Qt::LeftButton);

    // Compared without waiting: the box appears during the click, and the click returns while the
    // box is still open.
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.at(0).at(0).toString(), QStringLiteral("Unable to write to %1.").arg(path));
    // The box must be dismissed by its own button. The window has to stay open after that too.
    form().errorBoxes().currentBox()->button(QMessageBox::Ok)->click();
    QVERIFY(form().isVisible());
    // Disconnected all the same, and left in the dropped look.
    QVERIFY(m_peer->waitForClientGone());
    // The farewell goes out even though the settings could not be written, so this exit leaves the
    // connection closed and the window open.
    QCOMPARE(m_peer->lines().constLast(), QByteArray("Admin disconnected"));
    QCOMPARE(control<QPushButton>(form(), QStringLiteral("Connect"))->text(), QStringLiteral("Disconnect"));
}

void TestWindowCommands::closeWhileConnectedSendsNoFarewell()
{
    form().show();
    QVERIFY(connectToPeer());
    // True means the window accepted the close. It is hidden now, but the object and its
    // connection may live on until the next step.
    QVERIFY(form().close());
    // From here on form() must not be used. The settings path and the peer do not depend on it and
    // can still be read.
    m_console->destroyForm();

    QVERIFY(m_peer->waitForClientGone());
    // The server sees the connection end without the farewell that Exit and Disconnect send.
    QCOMPARE(m_peer->lines(), QList<QByteArray>{"pw"});
    // Closing by itself saves the settings, without the save that Exit makes beforehand.
    QCOMPARE(readFile(iniPath()), "[ADMIN]\r\nIP=127.0.0.1\r\nPort=" + QByteArray::number(m_peer->port()) + "\r\n");
}

// Supplies a main function with a QApplication, which the widgets need. The moc output is included
// below because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestWindowCommands)
#include "tst_window_commands.moc"
