// SPDX-License-Identifier: GPL-3.0-or-later
// The console's everyday helpers beyond its design: find in the console pane,
// Ctrl+C in the player list and "Save As…" in the pane's menu. Until one is
// used, the window is exactly as designed (the other window tests).

#include "Unit1.h"
#include "demo-server/RefreshBlockEncoder.h"
#include "support/ConsoleWindow.h"
#include "support/Files.h"
#include "support/LoopbackPeer.h"
#include "window/ConsoleFind.h"
#include "window/ErrorBoxQueue.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QTreeWidget>

#include <sys/mount.h>
#include <unistd.h>

#include <memory>

using Demo::BlockContent;
using Demo::encodeRefreshBlock;
using Demo::toBytes;
using TestSupport::ConsoleWindow;
using TestSupport::control;
using TestSupport::LoopbackPeer;
using TestSupport::readFile;
using TestSupport::writeFile;
using Window::ErrorBoxQueue;

namespace {

// Drives a real console window with key presses, a context menu event and a loopback peer, then
// checks the screen, the clipboard or the disk. Each test row gets a fresh window from init(),
// reached through form(), cmd() and memo(). showForm() comes before the keys, because openFind()
// and the focus checks need an active window, and echo() then fills the pane. The find tests
// compare the bar with the pane's caret, marks and scroll position. The save tests compare the
// file with the pane's text, or with its earlier content when the write fails.
constexpr const char *TinyFilesystemOptions = "size=64k,mode=0700";

// Fills the filesystem that holds `dir` until a write fails.
bool fillUp(const QString &dir)
{
    // Unbuffered, so a full filesystem shows up in write() itself and not at a later flush. The
    // file stays behind after the return and keeps the space taken.
    QFile filler(QDir(dir).filePath("filler"));
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    const QByteArray block(4096, 'x');
    // A short or failed write ends the loop. It runs until the disk is full, so call it only on a
    // tiny filesystem: 64k is used up after at most 16 blocks of 4096 bytes.
    while (filler.write(block) == block.size()) {}
    return filler.error() != QFileDevice::NoError;
}

// The menu a right click on the pane opens, with its items' texts.
QMenu *openPaneMenu(QPlainTextEdit *pane)
{
    // The event goes to the viewport, in its coordinates. sendEvent() returns only when the
    // handler is done, so this works only for a menu that is popped up without a loop of its own.
    // With no popup open the result is null.
    const QPoint at = pane->viewport()->rect().center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, pane->viewport()->mapToGlobal(at));
    QApplication::sendEvent(pane->viewport(), &event);
    return qobject_cast<QMenu *>(QApplication::activePopupWidget());
}

}  // namespace

// Qt Test runs the private slots as tests, with init() before and cleanup() after each data row. A
// slot ending in _data fills the rows for the test of the same name.
class TestWindowHelpers final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void findBarOpensOverPaneAndCloses();
    void findSteps_data();
    void findSteps();
    void findHighlightsMatchesInView();
    void arrivingLinesKeepMatchInView_data();
    void arrivingLinesKeepMatchInView();

    void ctrlCCopiesSelectedName_data();
    void ctrlCCopiesSelectedName();

    void saveAsWritesPaneText();
    void failedSaveShowsBoxNamingFile_data();
    void failedSaveShowsBoxNamingFile();

private:
    // The reference, like the pointers from cmd() and memo(), lives only as long as the window of
    // the current row.
    TForm1 &form() { return m_console->form(); }
    QLineEdit *cmd() { return control<QLineEdit>(form(), QStringLiteral("Cmd")); }
    QPlainTextEdit *memo() { return m_console->memo(); }
    void showForm();
    // Lines into the pane the real way: Enter while offline echoes them.
    void echo(const QStringList &lines);
    Window::ConsoleFind *openFind();

    std::unique_ptr<ConsoleWindow> m_console;
};

void TestWindowHelpers::init()
{
    // A new window per row keeps pane text, find state and queued error boxes from leaking into
    // the next one.
    m_console = std::make_unique<ConsoleWindow>();
    QVERIFY(m_console->isValid());
}

void TestWindowHelpers::cleanup()
{
    m_console.reset();
}

void TestWindowHelpers::showForm()
{
    form().show();
    // Without an active window QApplication::focusWidget() is null, and openFind() would have
    // nothing to send its key to.
    QVERIFY(QTest::qWaitForWindowActive(&form()));
}

void TestWindowHelpers::echo(const QStringList &lines)
{
    for (const QString &line : lines) {
        // setText() replaces what the field held, and the key goes straight to the field, so
        // echo() works wherever the focus is. An empty string gives a blank line in the pane.
        cmd()->setText(line);
        QTest::keyClick(cmd(), Qt::Key_Return);
    }
}

Window::ConsoleFind *TestWindowHelpers::openFind()
{
    // Ctrl+F goes to whatever has the focus, so a test picks the starting place with setFocus()
    // beforehand. That place also decides where Escape returns the focus.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F, Qt::ControlModifier);
    return form().consoleFind();
}

// ---- Find

void TestWindowHelpers::findBarOpensOverPaneAndCloses()
{
    showForm();
    // The bar does not exist until it is first asked for, which keeps an unused window as
    // designed.
    QVERIFY(!form().findChild<Window::ConsoleFind *>());
    const QRect paneBefore = memo()->geometry();
    cmd()->setFocus();

    Window::ConsoleFind *find = openFind();
    QVERIFY(find);
    QVERIFY(find->isVisible());
    QCOMPARE(QApplication::focusWidget(), find->field());
    // Over the bottom of the pane's text area, inside it; the pane itself
    // and every other control stay where they were.
    QCOMPARE(find->parentWidget(), memo());
    // The viewport's geometry is in the pane's coordinates. The bar is a child of the pane, so
    // both rectangles can be compared without mapping.
    const QRect text = memo()->viewport()->geometry();
    QCOMPARE(find->geometry().bottom(), text.bottom());
    QCOMPARE(find->geometry().left(), text.left());
    QCOMPARE(find->width(), text.width());
    QCOMPARE(memo()->geometry(), paneBefore);

    QTest::keyClick(find->field(), Qt::Key_Escape);
    QVERIFY(!find->isVisible());
    QCOMPARE(QApplication::focusWidget(), cmd());
    QVERIFY(memo()->extraSelections().isEmpty());

    // Opened again from the pane, it gives the focus back there.
    memo()->setFocus();
    // The same object comes back: the bar is hidden on closing and reused, not built again.
    QCOMPARE(openFind(), find);
    QVERIFY(find->isVisible());
    QTest::keyClick(find->field(), Qt::Key_Escape);
    QCOMPARE(QApplication::focusWidget(), memo());

    // Escape in the pane, clicked into while the bar was open, closes it too.
    cmd()->setFocus();
    openFind();
    memo()->setFocus();
    QTest::keyClick(memo(), Qt::Key_Escape);
    QVERIFY(!find->isVisible());
    // The focus returns to where it was when the bar opened, not to the pane that was clicked into
    // later.
    QCOMPARE(QApplication::focusWidget(), cmd());
}

void TestWindowHelpers::findSteps_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("matchCase");
    QTest::addColumn<QStringList>("keys");  // after the typing
    QTest::addColumn<int>("line");          // of the current match; -1: none
    QTest::addColumn<QString>("found");

    // The pane: "alpha one", "Beta two", "gamma", "beta three", "BETA four".
    QTest::newRow("first letter, letter case ignored") << "b" << false << QStringList() << 1 << "B";
    QTest::newRow("typing on grows the same match") << "beta" << false << QStringList() << 1 << "Beta";
    QTest::newRow("F3 goes to the next") << "beta" << false << QStringList{"F3"} << 3 << "beta";
    QTest::newRow("Enter goes to the next") << "beta" << false << QStringList{"Enter", "Enter"} << 4 << "BETA";
    QTest::newRow("round the end") << "beta" << false << QStringList{"F3", "F3", "F3"} << 1 << "Beta";
    QTest::newRow("Shift+F3 back round the start") << "beta" << false << QStringList{"Shift+F3"} << 4 << "BETA";
    QTest::newRow("Shift+Enter back") << "beta" << false << QStringList{"F3", "F3", "Shift+Enter"} << 3 << "beta";
    QTest::newRow("match case") << "beta" << true << QStringList() << 3 << "beta";
    QTest::newRow("match case, round the end") << "beta" << true << QStringList{"F3"} << 3 << "beta";
    QTest::newRow("not found") << "zeta" << false << QStringList{"F3"} << -1 << "";
}

void TestWindowHelpers::findSteps()
{
    QFETCH(QString, typed);
    QFETCH(bool, matchCase);
    QFETCH(QStringList, keys);
    QFETCH(int, line);
    QFETCH(QString, found);

    showForm();
    echo({QStringLiteral("alpha one"), QStringLiteral("Beta two"), QStringLiteral("gamma"),
          QStringLiteral("beta three"), QStringLiteral("BETA four")});
    Window::ConsoleFind *find = openFind();
    QVERIFY(find);
    // Clicked before the typing, so the very first search already minds the letter case.
    if (matchCase)
        find->findChild<QAbstractButton *>(QStringLiteral("MatchCase"))->click();
    QTest::keyClicks(find->field(), typed);
    for (const QString &key : std::as_const(keys)) {
        // The prefix sets the modifier and the ending picks the key: whatever does not end in "F3"
        // is sent as Return, so "Shift+Enter" becomes Shift with Return.
        const Qt::KeyboardModifiers shift = key.startsWith("Shift+") ? Qt::ShiftModifier : Qt::NoModifier;
        QTest::keyClick(find->field(), key.endsWith("F3") ? Qt::Key_F3 : Qt::Key_Return, shift);
    }

    const QTextCursor current = find->currentMatch();
    // Rows without a match end here, so their "found" column is never compared.
    if (line < 0) {
        QVERIFY(!current.hasSelection());
        QCOMPARE(find->status(), QStringLiteral("Not found"));
        return;
    }
    QCOMPARE(current.block().blockNumber(), line);
    QCOMPARE(current.selectedText(), found);
    // An empty status means a match was found. The caret is at the start of the match for now; the
    // selection is set in the pane only on closing.
    QCOMPARE(find->status(), QString());
    // The caret stands at the match, which is selected once the bar closes.
    QCOMPARE(memo()->textCursor().position(), current.selectionStart());
    QTest::keyClick(find->field(), Qt::Key_Escape);
    QCOMPARE(memo()->textCursor().selectedText(), found);
    QCOMPARE(memo()->textCursor().block().blockNumber(), line);
}

void TestWindowHelpers::findHighlightsMatchesInView()
{
    showForm();
    echo({QStringLiteral("one cat"), QStringLiteral("dog"), QStringLiteral("cat and cat"), QStringLiteral("bird")});
    Window::ConsoleFind *find = openFind();
    QTest::keyClicks(find->field(), QStringLiteral("CAT"));
    QTest::keyClick(find->field(), Qt::Key_F3);

    const QList<QTextEdit::ExtraSelection> marks = memo()->extraSelections();
    // The count is checked first, because the lines below read the first, second and last mark.
    QCOMPARE(marks.size(), 3);
    QStringList where;
    for (const QTextEdit::ExtraSelection &mark : marks)
        where << QStringLiteral("%1:%2").arg(mark.cursor.block().blockNumber()).arg(mark.cursor.positionInBlock());
    // The current match, the second one, last and brightest.
    QCOMPARE(where, (QStringList{QStringLiteral("0:7"), QStringLiteral("2:11"), QStringLiteral("2:3")}));
    QCOMPARE(marks.constLast().format.background().color(), QColor(Qt::yellow));
    QVERIFY(marks.constFirst().format.background().color() != QColor(Qt::yellow));
    QCOMPARE(marks.constFirst().format.background(), marks.at(1).format.background());

    // Closing the bar takes the marks away; the match stays selected.
    QTest::keyClick(find->field(), Qt::Key_Escape);
    QVERIFY(memo()->extraSelections().isEmpty());
    QCOMPARE(memo()->textCursor().selectedText(), QStringLiteral("cat"));
}

void TestWindowHelpers::arrivingLinesKeepMatchInView_data()
{
    QTest::addColumn<QString>("sought");

    // The text is typed letter by letter, so the match may move on the way. Only the one for the
    // full text is checked.
    QTest::newRow("match high up") << "line 100 ";
    // The view followed the new lines before the bar opened; it must not
    // carry the match off now.
    QTest::newRow("match on the last line") << "line 299 ";
}

void TestWindowHelpers::arrivingLinesKeepMatchInView()
{
    QFETCH(QString, sought);

    showForm();
    QStringList lines;
    // Enough lines to overflow the pane, so that its scroll bar has room to move.
    for (int i = 0; i < 300; ++i)
        lines << QStringLiteral("line %1 of the log").arg(i);
    echo(lines);
    QScrollBar *bar = memo()->verticalScrollBar();
    QCOMPARE(bar->value(), bar->maximum());

    Window::ConsoleFind *find = openFind();
    QTest::keyClicks(find->field(), sought);
    const QTextCursor match = find->currentMatch();
    QCOMPARE(match.selectedText(), sought);
    // Viewport coordinates, so this rectangle changes as soon as the view scrolls against the
    // match.
    const QRect seen = memo()->cursorRect(match);
    // In view, and not under the bar.
    QVERIFY(seen.top() >= 0);
    QVERIFY2(seen.bottom() < find->geometry().top(), qPrintable(QStringLiteral("match at %1").arg(seen.bottom())));

    // New lines come in while the bar is open, and the field keeps the
    // focus: the operator is looking at the match.
    cmd()->setFocus();
    echo({QStringLiteral("more"), QStringLiteral("and more"), QStringLiteral("and even more")});
    for (int i = 0; i < 50; ++i)
        echo({QStringLiteral("late line %1").arg(i)});
    QCOMPARE(memo()->cursorRect(find->currentMatch()), seen);
    QCOMPARE(find->currentMatch().selectedText(), sought);

    // Closed, the pane follows new lines at the bottom again.
    find->field()->setFocus();
    QTest::keyClick(find->field(), Qt::Key_Escape);
    // The view is put at the bottom by hand, so the check covers a pane that already stands at its
    // end when a line arrives.
    bar->setValue(bar->maximum());
    echo({QStringLiteral("after")});
    QCOMPARE(bar->value(), bar->maximum());
}

// ---- Copy

void TestWindowHelpers::ctrlCCopiesSelectedName_data()
{
    QTest::addColumn<int>("row");     // -1: none selected
    QTest::addColumn<int>("column");  // where the keyboard's cell stands
    QTest::addColumn<QString>("copied");

    QTest::newRow("the name") << 1 << 0 << "Bob Two";
    // The copy takes the name of the row, whatever column the current cell is in.
    QTest::newRow("the name, from the row's Ping cell") << 1 << 3 << "Bob Two";
    // The list shows the ESC byte as the symbol U+241B, and the clipboard gets that symbol, not
    // the raw byte.
    QTest::newRow("control characters as shown") << 2 << 0 << QStringLiteral("Z\u241Bd");
    QTest::newRow("no row selected: the clipboard stays") << -1 << 0 << "untouched";
}

void TestWindowHelpers::ctrlCCopiesSelectedName()
{
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(QString, copied);

    showForm();
    LoopbackPeer peer;
    m_console->aimAt(peer.port(), QStringLiteral("pw"));
    QTest::mouseClick(control<QPushButton>(form(), QStringLiteral("Connect")), Qt::LeftButton);
    QVERIFY(peer.waitForLines(1));
    BlockContent content;
    // The scores fall in the order of the slots, so row 1 is "Bob Two" by either order.
    content.players[0] = {.name = "Ann", .team = 0, .score = 3};
    content.players[1] = {.name = "Bob Two", .team = 1, .score = 2};
    // The literal is split because a hex escape takes in as many hex digits as follow: "\x1bd"
    // would be read as one character.
    content.players[2] = {.name = "Z\x1b"
                                  "d",
                          .team = 4,
                          .score = 1};
    peer.send(QByteArray("REFRESH\r\n") + toBytes(encodeRefreshBlock(content)));
    QTreeWidget *list = m_console->players();
    // The timer handler is called by hand on each poll, as the block may take several rounds to
    // arrive and be shown.
    QVERIFY(QTest::qWaitFor([&] {
        form().TimerTimer();
        return list->topLevelItemCount() == 3;
    }));

    // Set after the list is filled and before the key, so a copy that does nothing leaves this
    // text to be found.
    QApplication::clipboard()->setText(QStringLiteral("untouched"));
    list->setFocus();
    // clearSelection() leaves the current item alone, so the last row shows that copying goes by
    // the selection.
    if (row >= 0)
        list->setCurrentItem(list->topLevelItem(row), column);
    else
        list->clearSelection();
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), copied);
}

// ---- Save As

void TestWindowHelpers::saveAsWritesPaneText()
{
    showForm();
    // One long line must reach the file unbroken, however the pane shows it.
    const QString wide = QString(400, u'w');
    echo({QStringLiteral("first"), QStringLiteral(""), QStringLiteral("Zoë – ½ €"), wide});
    const QString path = m_console->settingsPath() + QStringLiteral(".log");

    QMenu *menu = openPaneMenu(memo());
    QVERIFY(menu);
    QStringList items;
    // Menu texts can carry a mnemonic mark and a shortcut, so the standard items are looked up by
    // part of their text.
    for (const QAction *action : menu->actions())
        items << action->text();
    // The pane's usual menu, and the new item last.
    QVERIFY(items.filter(QStringLiteral("Copy")).size() == 1);
    QVERIFY(items.filter(QStringLiteral("Select All")).size() == 1);
    QCOMPARE(items.constLast(), QStringLiteral("Save As\u2026"));

    // The file dialog is modal: answer it once it is up.
    bool answered = false;
    // Queued before trigger(), which does not return until the dialog closes; the timer fires
    // inside the dialog's own loop. A failed check leaves only the lambda, so "answered" tells the
    // test whether it got to its end.
    QTimer::singleShot(0, this, [&] {
        QVERIFY(QTest::qWaitFor([] { return qobject_cast<QFileDialog *>(QApplication::activeModalWidget()); }));
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Save As\u2026"));
        dialog->selectFile(path);
        // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so the
        // file dialog's version still runs.
        static_cast<QDialog *>(dialog)->accept();  // as the Save button does
        answered = true;
    });
    menu->actions().constLast()->trigger();
    menu->close();
    QVERIFY(answered);

    // The file is UTF-8 with a line feed after every line, the last one included.
    QCOMPARE(readFile(path), (QStringLiteral("first\n\nZoë – ½ €\n") + wide + u'\n').toUtf8());
    QVERIFY(form().errorBoxes().idle());
}

void TestWindowHelpers::failedSaveShowsBoxNamingFile_data()
{
    QTest::addColumn<QString>("setup");

    QTest::newRow("full filesystem, file kept") << "full";
    QTest::newRow("folder is a regular file") << "file-as-folder";
}

void TestWindowHelpers::failedSaveShowsBoxNamingFile()
{
    QFETCH(QString, setup);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString path = dir.filePath(QStringLiteral("console.txt"));
    const QByteArray before = "an earlier save\n";
    bool mounted = false;
    // Declared after the temporary folder and so destroyed before it: the mount is gone when the
    // folder is removed. It also runs when a check or a skip returns early.
    const auto unmount = qScopeGuard([&] {
        if (mounted)
            ::umount(QFile::encodeName(dir.path()).constData());
    });
    if (setup == "full") {
        if (::geteuid() != 0)
            QSKIP("mounting a tiny filesystem needs root");
        // The mount hides what the folder held, so the files are written only afterwards.
        if (::mount("tmpfs", QFile::encodeName(dir.path()).constData(), "tmpfs", 0, TinyFilesystemOptions) != 0)
            QSKIP("cannot mount a tmpfs here");
        mounted = true;
        // The earlier save has to be there before the filler takes the remaining space.
        QVERIFY(writeFile(path, before));
        QVERIFY(fillUp(dir.path()));
    } else {
        // A path through a regular file cannot be opened even by root, which a folder without
        // write permission would not ensure.
        QVERIFY(writeFile(dir.filePath(QStringLiteral("plain")), before));
        path = dir.filePath(QStringLiteral("plain/console.txt"));
    }
    // The pane gets 40 lines of 200 letters, which with their line breaks make 8040 bytes to save.
    showForm();
    // More than the full filesystem could still take in a partly used block.
    echo(QStringList(40, QString(200, u'x')));
    // The spy must be in place before the save, or it would miss the signal.
    QSignalSpy shown(&form().errorBoxes(), &ErrorBoxQueue::shown);

    QVERIFY(!form().SaveConsole(path));

    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.at(0).at(0).toString(), QStringLiteral("Unable to write to %1.").arg(path));
    if (setup == "full") {
        QCOMPARE(readFile(path), before);
        // The list includes hidden files and is sorted by name, so a leftover temporary file would
        // show up here.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{QStringLiteral("console.txt"), QStringLiteral("filler")}));
    }
    // Closes the box, so that none is open when the window is destroyed.
    form().errorBoxes().currentBox()->button(QMessageBox::Ok)->click();
}

// Supplies main() with a QApplication. The moc output is included below because the class is
// declared in this source file.
QTEST_MAIN(TestWindowHelpers)
#include "tst_window_helpers.moc"
