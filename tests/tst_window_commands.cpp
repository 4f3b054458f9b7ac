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

using namespace Qt::StringLiterals;

namespace {

QByteArray refreshReply(const BlockContent &content)
{
    const TRefreshBlock block = encodeRefreshBlock(content);
    return QByteArray("REFRESH\r\n") + toBytes(block);
}

// Slots 0, 1, 2 hold "Ann", the given name, "Zed"; slot 3 stays empty.
BlockContent threePlayers(const QByteArray &middleName = "Bob")
{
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

    int closes = 0;
    QByteArray fileAtClose;
    bool existedAtClose = false;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Close) {
            ++closes;
            existedAtClose = QFile::exists(m_path);
            fileAtClose = readFile(m_path);
            QFile::remove(m_path);
        }
        return false;
    }

private:
    QString m_path;
};

}  // namespace

class tst_WindowCommands final : public QObject
{
    Q_OBJECT

private slots:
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
    QLineEdit *cmd() { return control<QLineEdit>(form(), u"Cmd"_s); }
    QTreeWidget *list() { return m_console->players(); }
    QPlainTextEdit *memo() { return m_console->memo(); }
    QString iniPath() const { return m_console->settingsPath(); }

    bool connectToPeer(const QString &password = u"pw"_s);
    bool receiveRows(const QByteArray &reply, int rows);
    bool nextLineIs(const QByteArray &expected);
    void enter(const QString &text);
    void focusListAtBob();
    void exitSavesTwice(const QByteArray &saved);

    std::unique_ptr<ConsoleWindow> m_console;
    std::unique_ptr<LoopbackPeer> m_peer;
    qsizetype m_seen = 0;  // server lines already checked
};

void tst_WindowCommands::init()
{
    m_console = std::make_unique<ConsoleWindow>();
    QVERIFY(m_console->isValid());
    m_peer = std::make_unique<LoopbackPeer>();
    m_seen = 0;
    LastCommand.clear();
}

void tst_WindowCommands::cleanup()
{
    m_console.reset();
    m_peer.reset();
}

bool tst_WindowCommands::connectToPeer(const QString &password)
{
    m_console->aimAt(m_peer->port(), password);
    QTest::mouseClick(control<QPushButton>(form(), u"Connect"_s), Qt::LeftButton);
    m_seen = 1;  // the password line
    return m_peer->waitForLines(1)
        && QTest::qWaitFor([this] { return control<QPushButton>(form(), u"Connect"_s)->text() == u"Disconnect"_s; });
}

// Sends a reply and runs poll ticks until the list holds that many rows.
bool tst_WindowCommands::receiveRows(const QByteArray &reply, int rows)
{
    m_peer->send(reply);
    return QTest::qWaitFor([this, rows] {
        form().TimerTimer();
        return list()->topLevelItemCount() == rows;
    });
}

// The server's next line not yet looked at. A marker typed after an action
// shows that the action itself sent nothing.
bool tst_WindowCommands::nextLineIs(const QByteArray &expected)
{
    if (!m_peer->waitForLines(m_seen + 1))
        return false;
    const QByteArray line = m_peer->lines().at(m_seen++);
    if (line != expected)
        qWarning() << "next line" << line << "expected" << expected;
    return line == expected;
}

void tst_WindowCommands::enter(const QString &text)
{
    cmd()->setText(text);
    QTest::keyClick(cmd(), Qt::Key_Return);
}

// The window shown and active, online with three players listed, and the
// list focused with the middle row current.
void tst_WindowCommands::focusListAtBob()
{
    form().show();
    QVERIFY(QTest::qWaitForWindowActive(&form()));
    QVERIFY(connectToPeer());
    QVERIFY(receiveRows(refreshReply(threePlayers()), 3));
    list()->setFocus();
    list()->setCurrentItem(list()->topLevelItem(1));
}

// Clicks Exit with a watch on the window's Close event: the settings must be
// saved before the close and again by it, and the window gone after one close.
void tst_WindowCommands::exitSavesTwice(const QByteArray &saved)
{
    CloseWatch watch(iniPath());
    form().installEventFilter(&watch);

    QTest::mouseClick(control<QPushButton>(form(), u"ExitButton"_s), Qt::LeftButton);

    QVERIFY(!form().isVisible());
    QCOMPARE(watch.closes, 1);
    QVERIFY(watch.existedAtClose);  // saved before the close ...
    QCOMPARE(watch.fileAtClose, saved);
    QCOMPARE(readFile(iniPath()), saved);  // ... and again by it
}

// ---- Connection

void tst_WindowCommands::connectSendsPasswordAndGoesOnline_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("line");

    QTest::newRow("password") << u"secret"_s << QByteArray("secret");
    QTest::newRow("empty password is an empty line") << QString() << QByteArray();
    QTest::newRow("Windows-1252 bytes") << u"p\u00e4ss\u20ac"_s << QByteArray("p\xe4ss\x80");
}

void tst_WindowCommands::connectSendsPasswordAndGoesOnline()
{
    QFETCH(QString, password);
    QFETCH(QByteArray, line);

    QVERIFY(connectToPeer(password));
    QCOMPARE(m_peer->received(), line + "\r\n");
    auto *connect = control<QPushButton>(form(), u"Connect"_s);
    QCOMPARE(connect->text(), u"Disconnect"_s);
    QCOMPARE(captionShortfall(connect), 0);
    QVERIFY(control<QPushButton>(form(), u"Refresh"_s)->isEnabled());
    QVERIFY(control<QPushButton>(form(), u"Shutdown"_s)->isEnabled());
    QVERIFY(form().errorBoxes().idle());
}

void tst_WindowCommands::disconnectSendsFarewellAndGoesOffline()
{
    QVERIFY(connectToPeer());
    QTest::mouseClick(control<QPushButton>(form(), u"Connect"_s), Qt::LeftButton);

    QVERIFY(m_peer->waitForClientGone());
    QCOMPARE(m_peer->lines(), (QList<QByteArray>{"pw", "Admin disconnected"}));
    QCOMPARE(control<QPushButton>(form(), u"Connect"_s)->text(), u"Connect"_s);
    QVERIFY(!control<QPushButton>(form(), u"Refresh"_s)->isEnabled());
    QVERIFY(!control<QPushButton>(form(), u"Shutdown"_s)->isEnabled());
}

void tst_WindowCommands::serverCloseShowsErrorBox()
{
    QVERIFY(connectToPeer());
    QSignalSpy shown(&form().errorBoxes(), &ErrorBoxQueue::shown);
    m_peer->sendLine("last words");
    m_peer->closeClient();

    QTRY_COMPARE(shown.size(), 1);
    QCOMPARE(shown.at(0).at(0).toString(), u"Connection Closed Gracefully."_s);
    QCOMPARE(memo()->toPlainText(), u"last words"_s);
    // The dropped state: the look stays online.
    QCOMPARE(control<QPushButton>(form(), u"Connect"_s)->text(), u"Disconnect"_s);
    QCOMPARE(m_peer->lines(), QList<QByteArray>{"pw"});
}

// Markup from the server is shown as it is, control characters as symbols,
// and every label still shows its whole text.
void tst_WindowCommands::serverTextIsPlainText()
{
    QVERIFY(connectToPeer());
    BlockContent content = threePlayers("<b>y</b>");
    content.players[3] = {.name = QByteArray("t\0a\rb", 5), .team = 2};
    content.map = "<b>x";
    content.teamScores = {65535, 2, 3, 4};
    content.scoreLimit = 65535;
    content.timeCount = -7200;
    content.timeTotal = 360000;
    content.mode = 3;
    m_peer->sendLine("<i>hi</i> a\rb\x1b[0m");
    QVERIFY(receiveRows(refreshReply(content), 4));

    QCOMPARE(memo()->blockCount(), 1);
    QCOMPARE(memo()->toPlainText(), u"<i>hi</i> a\u240Db\u241B[0m"_s);
    QCOMPARE(list()->topLevelItem(1)->text(0), u"<b>y</b>"_s);
    QCOMPARE(list()->topLevelItem(3)->text(0), u"t\u2400a\u240Db"_s);

    auto *map = control<QLabel>(form(), u"MapName"_s);
    QCOMPARE(map->text(), u"Map: <b>x"_s);
    QCOMPARE(map->textFormat(), Qt::PlainText);
    QCOMPARE(control<QLabel>(form(), u"team1"_s)->text(), u"Alpha: 65535"_s);
    QCOMPARE(control<QLabel>(form(), u"Time"_s)->text(), u"Time: -2/100"_s);
    QCOMPARE(control<QLabel>(form(), u"GameMode"_s)->text(), u"Game Mode: CTF"_s);
    for (QLabel *label : form().findChildren<QLabel *>()) {
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QVERIFY2(captionShortfall(label) == 0, qPrintable(label->objectName()));
    }

    // A mode without a name leaves the label as it was.
    content.mode = 6;
    QVERIFY(receiveRows(refreshReply(content), 8));
    QCOMPARE(control<QLabel>(form(), u"GameMode"_s)->text(), u"Game Mode: CTF"_s);
}

// ---- Command line

void tst_WindowCommands::enterSendsOrEchoes_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("line");

    QTest::newRow("connected: sent") << true << u"say hello"_s << QByteArray("say hello");
    QTest::newRow("connected: blanks kept") << true << u"  spaced  "_s << QByteArray("  spaced  ");
    QTest::newRow("connected: empty line") << true << QString() << QByteArray();
    QTest::newRow("connected: Windows-1252") << true << u"caf\u00e9 \u20ac"_s << QByteArray("caf\xe9 \x80");
    QTest::newRow("offline: to the console") << false << u"say hello"_s << QByteArray();
    QTest::newRow("offline: empty line") << false << QString() << QByteArray();
}

void tst_WindowCommands::enterSendsOrEchoes()
{
    QFETCH(bool, connected);
    QFETCH(QString, typed);
    QFETCH(QByteArray, line);

    if (connected)
        QVERIFY(connectToPeer());
    memo()->setPlainText(u"earlier"_s);
    enter(typed);

    QCOMPARE(cmd()->text(), QString());
    QCOMPARE(LastCommand, typed);
    if (connected) {
        QVERIFY(nextLineIs(line));
        QCOMPARE(memo()->toPlainText(), u"earlier"_s);
    } else {
        QCOMPARE(memo()->toPlainText(), u"earlier\n"_s + typed);
        QCOMPARE(memo()->blockCount(), 2);
        QCOMPARE(m_peer->connectionCount(), 0);
    }
}

void tst_WindowCommands::enterWithFailedSendKeepsCommand()
{
    QVERIFY(connectToPeer());
    // No tick may notice the close first: the client still counts as
    // connected, and the send is what fails.
    control<QTimer>(form(), u"Timer"_s)->stop();
    QSignalSpy lost(control<AdminClient>(form(), u"Client"_s), &AdminClient::connectionLost);
    m_peer->closeClient();
    QVERIFY(lost.wait());

    LastCommand = u"before"_s;
    enter(u"lost"_s);
    QCOMPARE(cmd()->text(), u"lost"_s);
    QCOMPARE(LastCommand, u"before"_s);
    QCOMPARE(memo()->toPlainText(), QString());
    QVERIFY(form().errorBoxes().idle());
}

void tst_WindowCommands::backspaceRecallsLastCommand()
{
    enter(u"status"_s);
    QCOMPARE(cmd()->text(), QString());

    // The recalling backspace deletes nothing; the next one does.
    QTest::keyClick(cmd(), Qt::Key_Backspace);
    QCOMPARE(cmd()->text(), u"status"_s);
    QCOMPARE(cmd()->cursorPosition(), 6);
    QTest::keyClick(cmd(), Qt::Key_Backspace);
    QCOMPARE(cmd()->text(), u"statu"_s);

    // A backspace in a line that holds text recalls nothing.
    cmd()->setText(u"ab"_s);
    QTest::keyClick(cmd(), Qt::Key_Backspace);
    QCOMPARE(cmd()->text(), u"a"_s);
    QCOMPARE(LastCommand, u"status"_s);
}

void tst_WindowCommands::backspaceAfterEmptyEnterRecallsNothing()
{
    QVERIFY(connectToPeer());
    enter(u"first"_s);
    enter(QString());
    QVERIFY(nextLineIs("first"));
    QVERIFY(nextLineIs(""));
    QCOMPARE(LastCommand, QString());

    QTest::keyClick(cmd(), Qt::Key_Backspace);
    QCOMPARE(cmd()->text(), QString());
}

void tst_WindowCommands::upAndDownWalkHistory()
{
    enter(u"one"_s);
    enter(u"two"_s);
    enter(u"three"_s);
    QTest::keyClicks(cmd(), u"dra"_s);

    const QList<std::pair<Qt::Key, QString>> steps{
        {Qt::Key_Up, u"three"_s}, {Qt::Key_Up, u"two"_s},     {Qt::Key_Up, u"one"_s},   {Qt::Key_Up, u"one"_s},
        {Qt::Key_Down, u"two"_s}, {Qt::Key_Down, u"three"_s}, {Qt::Key_Down, u"dra"_s},
    };
    for (const auto &[key, text] : steps) {
        QTest::keyClick(cmd(), key);
        QCOMPARE(cmd()->text(), text);
    }

    // A recalled command is sent as it stands, and becomes the newest.
    QTest::keyClick(cmd(), Qt::Key_Up);
    QTest::keyClick(cmd(), Qt::Key_Up);
    QTest::keyClick(cmd(), Qt::Key_Return);
    QCOMPARE(LastCommand, u"two"_s);
    QTest::keyClick(cmd(), Qt::Key_Up);
    QCOMPARE(cmd()->text(), u"two"_s);
}

void tst_WindowCommands::pastedLineBreaksBecomeSpaces_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("kept");

    QTest::newRow("command line") << u"Cmd"_s << u"a\nb"_s << u"a b"_s;
    QTest::newRow("command line, CR LF") << u"Cmd"_s << u"say\r\nSHUTDOWN\r\n"_s << u"say SHUTDOWN "_s;
    QTest::newRow("address") << u"Host"_s << u"10.0.0.1\n"_s << u"10.0.0.1 "_s;
    QTest::newRow("password") << u"Pass"_s << u"pw\rREFRESH"_s << u"pw REFRESH"_s;
    // Its text goes into admin.ini: a line break there would forge entries.
    QTest::newRow("port") << u"Port"_s << u"23073\n[ADMIN]\nIP=evil"_s << u"23073 [ADMIN] IP=evil"_s;
}

void tst_WindowCommands::pastedLineBreaksBecomeSpaces()
{
    QFETCH(QString, field);
    QFETCH(QString, pasted);
    QFETCH(QString, kept);

    auto *edit = control<QLineEdit>(form(), field);
    edit->clear();
    QApplication::clipboard()->setText(pasted);
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(edit->text(), kept);
    QCOMPARE(edit->cursorPosition(), kept.size());

    if (field == u"Cmd") {
        QVERIFY(connectToPeer());
        QTest::keyClick(cmd(), Qt::Key_Return);
        QVERIFY(nextLineIs(Cp1252::fromText(kept)));
        enter(u"marker"_s);
        QVERIFY(nextLineIs("marker"));
    }
}

// The command line takes up to 32767 characters; an edit that would go
// beyond is refused whole, with one box, whatever way the text comes in. The
// longest stall of each edit is printed.
void tst_WindowCommands::overlongEditIsRefusedWhole_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("inserted");
    QTest::addColumn<bool>("taken");

    const QString say = u"say "_s;
    const auto payload = [](qsizetype size) {
        QString text(size, u'x');
        for (qsizetype i = 0; i < size; i += 80)
            text[i] = u' ';
        return text;
    };
    QTest::newRow("paste up to the limit is taken") << u"paste"_s << say << payload(32767 - 4) << true;
    QTest::newRow("paste one past the limit") << u"paste"_s << say << payload(32767 - 3) << false;
    QTest::newRow("paste of 1 MiB") << u"paste"_s << say << payload(1 << 20) << false;
    QTest::newRow("drop of 1 MiB") << u"drop"_s << say << payload(1 << 20) << false;
    // The context menu's Paste calls the field's paste() directly.
    QTest::newRow("menu paste of 1 MiB") << u"menu"_s << say << payload(1 << 20) << false;
    QTest::newRow("key typed at the limit") << u"type"_s << say + payload(32767 - 4) << u"x"_s << false;
}

void tst_WindowCommands::overlongEditIsRefusedWhole()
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
    auto *mime = new QMimeData;  // the drop's; the clipboard takes a text of its own
    mime->setText(inserted);
    QApplication::clipboard()->setText(inserted);

    const auto edit = [&] {
        if (how == u"paste") {
            QTest::keyClick(cmd(), Qt::Key_V, Qt::ControlModifier);
        } else if (how == u"drop") {
            const QPoint end = cmd()->rect().center();
            QDragEnterEvent enter(end, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(cmd(), &enter);
            QDropEvent drop(end, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(cmd(), &drop);
        } else if (how == u"menu") {
            cmd()->paste();
        } else {
            QTest::keyClicks(cmd(), inserted);
        }
    };
    StallProbe probe;
    probe.start();
    QTimer::singleShot(1, cmd(), edit);
    spinFor(300);
    probe.stop();
    probe.report(u"%1 of %2 characters"_s.arg(how).arg(inserted.size()));
    delete mime;

    if (taken) {
        QCOMPARE(cmd()->text(), before + inserted);
        QCOMPARE(shown.size(), 0);
        // The whole line goes out as it stands.
        QVERIFY(connectToPeer());
        QTest::keyClick(cmd(), Qt::Key_Return);
        QVERIFY(nextLineIs(Cp1252::fromText(before + inserted)));
        return;
    }
    QCOMPARE(cmd()->text(), before);
    QCOMPARE(cmd()->cursorPosition(), before.size());
    // Nothing of the refused text can be brought back into the line.
    QVERIFY(!cmd()->isRedoAvailable());
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.at(0).at(0).toString(), u"Text too long for the command line: it takes at most 32767 characters."_s);
}

// ---- Player menu

void tst_WindowCommands::playerCommands_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<QByteArray>("line");

    QTest::newRow("kick") << u"Kick1"_s << QByteArray("Bob") << true << QByteArray("/kick Bob");
    QTest::newRow("ban") << u"Ban1"_s << QByteArray("Bob") << true << QByteArray("/ban Bob");
    QTest::newRow("admin") << u"Admin1"_s << QByteArray("Bob") << true << QByteArray("/adm Bob");
    QTest::newRow("name with spaces") << u"Kick1"_s << QByteArray(" Big  Bob ") << true
                                      << QByteArray("/kick  Big  Bob ");
    QTest::newRow("high bytes") << u"Ban1"_s << QByteArray("J\xe9r\xf4me\x80\x81\x9d\xff") << true
                                << QByteArray("/ban J\xe9r\xf4me\x80\x81\x9d\xff");
    QTest::newRow("control bytes") << u"Admin1"_s << QByteArray("a\0b\x1b\x7f\x0b\x0c", 7) << true
                                   << QByteArray("/adm a\0b\x1b\x7f\x0b\x0c", 12);
    QTest::newRow("markup") << u"Kick1"_s << QByteArray("<b>x</b>") << true << QByteArray("/kick <b>x</b>");
    QTest::newRow("CR in name") << u"Kick1"_s << QByteArray("Bo\rb") << false << QByteArray();
    QTest::newRow("LF in name") << u"Ban1"_s << QByteArray("Bo\nb") << false << QByteArray();
    QTest::newRow("CR LF at the end") << u"Admin1"_s << QByteArray("Bob\r\n") << false << QByteArray();
}

// The operator has half typed another command; the player command replaces
// it, goes out as the prefix and the name's exact bytes, and is recalled by
// a backspace. A name with a line break sends nothing and changes nothing.
void tst_WindowCommands::playerCommands()
{
    QFETCH(QString, item);
    QFETCH(QByteArray, name);
    QFETCH(bool, sent);
    QFETCH(QByteArray, line);

    QVERIFY(connectToPeer());
    QVERIFY(receiveRows(refreshReply(threePlayers(name)), 3));
    QTest::keyClicks(cmd(), u"say hal"_s);
    list()->setCurrentItem(list()->topLevelItem(1));

    control<QAction>(form(), item)->trigger();

    if (sent) {
        QVERIFY(nextLineIs(line));
        QCOMPARE(cmd()->text(), QString());
        QCOMPARE(Cp1252::fromText(LastCommand), line);
        QTest::keyClick(cmd(), Qt::Key_Backspace);
        QCOMPARE(Cp1252::fromText(cmd()->text()), line);
    } else {
        QCOMPARE(cmd()->text(), u"say hal"_s);
        QCOMPARE(LastCommand, QString());
        QTest::keyClick(cmd(), Qt::Key_Return);
        QVERIFY(nextLineIs("say hal"));
    }
}

void tst_WindowCommands::playerCommandNeedsSelectedRow_data()
{
    QTest::addColumn<int>("rows");

    QTest::newRow("empty list") << 0;
    QTest::newRow("rows, none selected") << 3;
}

void tst_WindowCommands::playerCommandNeedsSelectedRow()
{
    QFETCH(int, rows);

    QVERIFY(connectToPeer());
    if (rows)
        QVERIFY(receiveRows(refreshReply(threePlayers()), rows));
    list()->clearSelection();
    LastCommand = u"before"_s;
    QTest::keyClicks(cmd(), u"typed"_s);

    for (const QString &item : {u"Kick1"_s, u"Ban1"_s, u"Admin1"_s})
        control<QAction>(form(), item)->trigger();

    QCOMPARE(cmd()->text(), u"typed"_s);
    QCOMPARE(LastCommand, u"before"_s);
    QTest::keyClick(cmd(), Qt::Key_Return);
    QVERIFY(nextLineIs("typed"));
}

void tst_WindowCommands::playerCommandWhileOfflineGoesToConsole()
{
    QVERIFY(connectToPeer());
    QVERIFY(receiveRows(refreshReply(threePlayers()), 3));
    form().ConnectClick();
    QVERIFY(m_peer->waitForClientGone());

    // Rows stay after the disconnection; the command goes to the console.
    QCOMPARE(list()->topLevelItemCount(), 3);
    list()->setCurrentItem(list()->topLevelItem(2));
    control<QAction>(form(), u"Ban1"_s)->trigger();

    QCOMPARE(memo()->toPlainText(), u"/ban Zed"_s);
    QCOMPARE(LastCommand, u"/ban Zed"_s);
    QCOMPARE(cmd()->text(), QString());
    QCOMPARE(m_peer->lines(), (QList<QByteArray>{"pw", "Admin disconnected"}));
}

void tst_WindowCommands::rightClickSelectsRowAndOpensMenuOnce()
{
    form().show();
    QVERIFY(QTest::qWaitForWindowExposed(&form()));
    QVERIFY(connectToPeer());
    QVERIFY(receiveRows(refreshReply(threePlayers()), 3));
    list()->setCurrentItem(list()->topLevelItem(0));
    auto *popup = control<QMenu>(form(), u"PlayerPopup"_s);
    QSignalSpy opened(popup, &QMenu::aboutToShow);

    const QRect row = list()->visualItemRect(list()->topLevelItem(2));
    QTest::mousePress(list()->viewport(), Qt::RightButton, {}, row.center());
    QCOMPARE(list()->selectedItems(), QList<QTreeWidgetItem *>{list()->topLevelItem(2)});
    QVERIFY(popup->isVisible());
    QTest::mouseRelease(list()->viewport(), Qt::RightButton, {}, row.center());
    QCoreApplication::processEvents();
    QCOMPARE(opened.size(), 1);

    control<QAction>(form(), u"Kick1"_s)->trigger();
    popup->close();
    QVERIFY(nextLineIs("/kick Zed"));

    // Left clicks open nothing.
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, row.center());
    QVERIFY(!popup->isVisible());
    QCOMPARE(opened.size(), 1);
}

void tst_WindowCommands::selectionMarksNameCellOnlyWhileFocused()
{
    focusListAtBob();
    if (QTest::currentTestFailed())
        return;

    // Points in the row's name and score cells clear of their short texts.
    const QRect row = list()->visualItemRect(list()->topLevelItem(1));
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
    QVERIFY(near(shot.pixelColor(scoreCell), base));

    // The row the player menu will act on stays marked while it is open.
    auto *popup = control<QMenu>(form(), u"PlayerPopup"_s);
    QTest::keyClick(list(), Qt::Key_F10, Qt::ShiftModifier);
    QVERIFY(popup->isVisible());
    shot = list()->viewport()->grab().toImage();
    QVERIFY(near(shot.pixelColor(nameCell), highlight));
    popup->close();

    cmd()->setFocus();
    QTRY_VERIFY(cmd()->hasFocus());
    shot = list()->viewport()->grab().toImage();
    QVERIFY(near(shot.pixelColor(nameCell), base));
    QCOMPARE(list()->selectedItems().size(), 1);  // still selected, only not shown
}

void tst_WindowCommands::menuKeysOpenMenuAtSelection()
{
    focusListAtBob();
    if (QTest::currentTestFailed())
        return;
    auto *popup = control<QMenu>(form(), u"PlayerPopup"_s);

    const QRect row = list()->visualItemRect(list()->topLevelItem(1));
    const QPoint below = list()->viewport()->mapToGlobal(row.bottomLeft());
    for (const auto &[key, modifiers] :
         {std::pair{Qt::Key_F10, Qt::ShiftModifier}, std::pair{Qt::Key_Menu, Qt::NoModifier}}) {
        QTest::keyClick(list(), key, modifiers);
        QVERIFY(popup->isVisible());
        QVERIFY((popup->pos() - below).manhattanLength() <= 2);
        popup->close();
    }
    control<QAction>(form(), u"Admin1"_s)->trigger();
    QVERIFY(nextLineIs("/adm Bob"));
}

// ---- Refresh and shutdown

void tst_WindowCommands::refreshEmptiesListAndSends()
{
    QVERIFY(connectToPeer());
    QVERIFY(receiveRows(refreshReply(threePlayers()), 3));

    QTest::mouseClick(control<QPushButton>(form(), u"Refresh"_s), Qt::LeftButton);
    QCOMPARE(list()->topLevelItemCount(), 0);
    QVERIFY(nextLineIs("REFRESH"));
}

void tst_WindowCommands::repliesWithoutClearKeepAllRows()
{
    QVERIFY(connectToPeer());
    BlockContent second;
    second.players[5] = {.name = "Late", .team = 2};
    m_peer->send(refreshReply(threePlayers()));
    QVERIFY(receiveRows(refreshReply(second), 4));

    QStringList names;
    for (int row = 0; row < list()->topLevelItemCount(); ++row)
        names << list()->topLevelItem(row)->text(0);
    QCOMPARE(names, (QStringList{u"Ann"_s, u"Bob"_s, u"Zed"_s, u"Late"_s}));
    QCOMPARE(list()->topLevelItem(3)->text(4), u"2"_s);
}

void tst_WindowCommands::autoRefresh_data()
{
    QTest::addColumn<bool>("autoChecked");
    QTest::addColumn<bool>("minimized");
    QTest::addColumn<bool>("refreshes");

    QTest::newRow("Auto checked") << true << false << true;
    QTest::newRow("Auto unchecked") << false << false << false;
    QTest::newRow("Auto checked, minimised") << true << true << false;
}

void tst_WindowCommands::autoRefresh()
{
    QFETCH(bool, autoChecked);
    QFETCH(bool, minimized);
    QFETCH(bool, refreshes);

    control<QTimer>(form(), u"RefreshTimer"_s)->stop();  // ticks come from the test
    if (minimized)
        form().showMinimized();
    else
        form().show();
    QVERIFY(connectToPeer());
    QVERIFY(receiveRows(refreshReply(threePlayers()), 3));
    control<QCheckBox>(form(), u"Auto"_s)->setChecked(autoChecked);

    form().RefreshTimerTimer();

    QCOMPARE(list()->topLevelItemCount(), refreshes ? 0 : 3);
    if (!refreshes)
        enter(u"marker"_s);
    QVERIFY(nextLineIs(refreshes ? "REFRESH" : "marker"));
}

void tst_WindowCommands::autoRefreshWithoutConnectionOnlyEmptiesList()
{
    QVERIFY(connectToPeer());
    QVERIFY(receiveRows(refreshReply(threePlayers()), 3));
    form().ConnectClick();
    QVERIFY(m_peer->waitForClientGone());
    control<QCheckBox>(form(), u"Auto"_s)->setChecked(true);

    form().RefreshTimerTimer();
    QCOMPARE(list()->topLevelItemCount(), 0);
    QCOMPARE(memo()->toPlainText(), QString());
    QVERIFY(form().errorBoxes().idle());
}

void tst_WindowCommands::shutdownSends()
{
    QVERIFY(connectToPeer());
    QTest::mouseClick(control<QPushButton>(form(), u"Shutdown"_s), Qt::LeftButton);
    QVERIFY(nextLineIs("SHUTDOWN"));
    QVERIFY(m_peer->hasClient());
}

// ---- Leaving

void tst_WindowCommands::exitWhileConnected()
{
    form().show();
    QVERIFY(connectToPeer());

    exitSavesTwice("[ADMIN]\r\nIP=127.0.0.1\r\nPort=" + QByteArray::number(m_peer->port()) + "\r\n");
    if (QTest::currentTestFailed())
        return;
    QVERIFY(m_peer->waitForClientGone());
    QCOMPARE(m_peer->lines(), (QList<QByteArray>{"pw", "Admin disconnected"}));
    QVERIFY(form().errorBoxes().idle());
}

void tst_WindowCommands::exitWhileOffline_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QByteArray>("saved");

    QTest::newRow("plain") << u"game.example"_s << u"x1"_s << QByteArray("[ADMIN]\r\nIP=game.example\r\nPort=x1\r\n");
    // The second save must not keep the first one's blanks as well as the field's.
    QTest::newRow("padded") << u" padded "_s << u" 7"_s << QByteArray("[ADMIN]\r\nIP= padded \r\nPort= 7\r\n");
}

void tst_WindowCommands::exitWhileOffline()
{
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(QByteArray, saved);

    form().show();
    control<QLineEdit>(form(), u"Host"_s)->setText(host);
    control<QLineEdit>(form(), u"Port"_s)->setText(port);

    exitSavesTwice(saved);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(m_peer->connectionCount(), 0);
}

void tst_WindowCommands::exitWithUnwritableSettingsStaysOpen()
{
    m_console = std::make_unique<ConsoleWindow>(u"missing/admin.ini"_s);
    QVERIFY(m_console->isValid());
    const QString path = iniPath();
    form().show();
    QVERIFY(connectToPeer());
    QSignalSpy shown(&form().errorBoxes(), &ErrorBoxQueue::shown);

    QTest::mouseClick(control<QPushButton>(form(), u"ExitButton"_s), Qt::LeftButton);

    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.at(0).at(0).toString(), u"Unable to write to %1."_s.arg(path));
    form().errorBoxes().currentBox()->button(QMessageBox::Ok)->click();
    QVERIFY(form().isVisible());
    // Disconnected all the same, and left in the dropped look.
    QVERIFY(m_peer->waitForClientGone());
    QCOMPARE(m_peer->lines().constLast(), QByteArray("Admin disconnected"));
    QCOMPARE(control<QPushButton>(form(), u"Connect"_s)->text(), u"Disconnect"_s);
}

void tst_WindowCommands::closeWhileConnectedSendsNoFarewell()
{
    form().show();
    QVERIFY(connectToPeer());
    QVERIFY(form().close());
    m_console->destroyForm();

    QVERIFY(m_peer->waitForClientGone());
    QCOMPARE(m_peer->lines(), QList<QByteArray>{"pw"});
    QCOMPARE(readFile(iniPath()), "[ADMIN]\r\nIP=127.0.0.1\r\nPort=" + QByteArray::number(m_peer->port()) + "\r\n");
}

QTEST_MAIN(tst_WindowCommands)
#include "tst_window_commands.moc"
