// SPDX-License-Identifier: GPL-3.0-or-later
// The window's small pure helpers: what server text looks like on screen,
// line breaks in one-line fields, the command history, the error box queue
// and the caption check.

#include "version.h"
#include "window/CaptionFit.h"
#include "window/CommandHistory.h"
#include "window/ErrorBoxQueue.h"
#include "window/ScreenText.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

using Window::captionShortfall;
using Window::CommandHistory;
using Window::ErrorBoxQueue;
using Window::fitCaption;
using Window::FlatLine;
using Window::flattenLineBreaks;

// Checks the window's text, history, error box and caption helpers without building the console
// window itself. Most tests are tables: a _data slot gives input and expected result, and the slot
// of the same name runs the helper once per row. The history rows are small scripts played against
// one CommandHistory, where the line returned by one step is passed to the next. The error box
// test goes through one queue from the first message to the last, so its steps depend on their
// order.
class TestWindowText final : public QObject
{
    Q_OBJECT

private slots:
    void visibleControls_data();
    void visibleControls();
    void flattenLineBreaks_data();
    void flattenLineBreaks();
    void history_data();
    void history();
    void historyKeepsOnlyTheNewest();
    void errorBoxesOneAtATime();
    void captionShortfall_data();
    void captionShortfall();
};

void TestWindowText::visibleControls_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");

    QTest::newRow("plain text unchanged") << QStringLiteral("say hello") << QStringLiteral("say hello");
    QTest::newRow("tab stays a tab") << QStringLiteral("a\tb") << QStringLiteral("a\tb");
    // QStringLiteral takes its length from the literal, so the NUL stays inside the string instead
    // of ending it.
    QTest::newRow("NUL") << QStringLiteral("a\0b") << QStringLiteral("a\u2400b");
    QTest::newRow("lone CR does not split the line") << QStringLiteral("a\rb") << QStringLiteral("a\u240Db");
    QTest::newRow("LF") << QStringLiteral("a\nb") << QStringLiteral("a\u240Ab");
    // A C0 code is shown as the symbol at U+2400 plus the code: 0x1B becomes U+241B. Tab is the
    // exception and stays as it is.
    QTest::newRow("ESC of a terminal colour") << QStringLiteral("\x1b[31mred") << QStringLiteral("\u241B[31mred");
    QTest::newRow("unit separator, last C0") << QStringLiteral("\x1f") << QStringLiteral("\u241F");
    // DEL does not follow that sum; its symbol is U+2421.
    QTest::newRow("DEL") << QStringLiteral("\x7f") << QStringLiteral("\u2421");
    QTest::newRow("C1: the code in hex between angle brackets")
        << QStringLiteral("a\u009db") << QStringLiteral("a\u27e89D\u27e9b");
    // Both ends of the range 0x80 to 0x9F and a code between them. The hex digits are upper case.
    QTest::newRow("C1: first, NEL, last") << QStringLiteral("\u0080\u0085\u009f") << QStringLiteral("⟨80⟩⟨85⟩⟨9F⟩");
    QTest::newRow("space and Latin-1 untouched") << QStringLiteral(" \u00e9\u20ac") << QStringLiteral(" \u00e9\u20ac");
    QTest::newRow("markup is just text") << QStringLiteral("<b>x</b>") << QStringLiteral("<b>x</b>");
}

void TestWindowText::visibleControls()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(Text::visibleControls(text), shown);
}

void TestWindowText::flattenLineBreaks_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<QString>("flat");
    // Cursors count places between characters, from 0 to the length of the text.
    QTest::addColumn<int>("flatCursor");

    QTest::newRow("no break") << QStringLiteral("abc") << 2 << QStringLiteral("abc") << 2;
    QTest::newRow("LF") << QStringLiteral("a\nb") << 3 << QStringLiteral("a b") << 3;
    // Two characters become one, so the cursor at the end moves from 4 to 3.
    QTest::newRow("CR LF is one space") << QStringLiteral("a\r\nb") << 4 << QStringLiteral("a b") << 3;
    QTest::newRow("lone CR") << QStringLiteral("a\rb") << 3 << QStringLiteral("a b") << 3;
    // Only CR followed by LF is a pair. In the other order each gets its own space, and the length
    // stays 4.
    QTest::newRow("LF CR is two breaks") << QStringLiteral("a\n\rb") << 4 << QStringLiteral("a  b") << 4;
    // A break at the end becomes a space too; it is not dropped.
    QTest::newRow("trailing CR LF") << QStringLiteral("abc\r\n") << 5 << QStringLiteral("abc ") << 4;
    QTest::newRow("cursor before the break stays") << QStringLiteral("ab\r\ncd") << 1 << QStringLiteral("ab cd") << 1;
    // The cursor stands between "c" and "d" before and after: place 5 in the six characters, place
    // 4 in the five.
    QTest::newRow("cursor after the break moves back")
        << QStringLiteral("ab\r\ncd") << 5 << QStringLiteral("ab cd") << 4;
    // A cursor between CR and LF has no place of its own any more and ends up behind the space.
    QTest::newRow("cursor inside CR LF") << QStringLiteral("ab\r\ncd") << 3 << QStringLiteral("ab cd") << 3;
    // Each separator is one character replaced by one space, so the cursor keeps its number.
    QTest::newRow("unicode separators") << QStringLiteral("a\u2028b\u2029c\u0085d") << 7 << QStringLiteral("a b c d")
                                        << 7;
    QTest::newRow("vertical tab and form feed") << QStringLiteral("a\vb\fc") << 0 << QStringLiteral("a b c") << 0;
    QTest::newRow("tab is not a break") << QStringLiteral("a\tb") << 3 << QStringLiteral("a\tb") << 3;
    // The limit is the length of the flattened text, here 3.
    QTest::newRow("cursor past the end is clamped") << QStringLiteral("a\nb") << 99 << QStringLiteral("a b") << 3;
}

void TestWindowText::flattenLineBreaks()
{
    QFETCH(QString, text);
    QFETCH(int, cursor);
    QFETCH(QString, flat);
    QFETCH(int, flatCursor);

    // The leading colons are needed: inside this method the plain name means the test slot, not
    // the helper.
    const FlatLine result = ::flattenLineBreaks(text, cursor);
    QCOMPARE(result.text, flat);
    QCOMPARE(result.cursor, flatCursor);
}

// Steps: "+x" adds the command x; "^" is Up, "v" is Down, each followed by
// the text the line shows after the key. The line starts with "draft".
void TestWindowText::history_data()
{
    QTest::addColumn<QStringList>("steps");

    QTest::newRow("nothing to walk") << QStringList{QStringLiteral("^ draft"), QStringLiteral("v draft")};
    // Up at the oldest command stays there, so "one" comes twice.
    QTest::newRow("newest first") << QStringList{
        QStringLiteral("+one"),  QStringLiteral("+two"),  QStringLiteral("+three"), QStringLiteral("^ three"),
        QStringLiteral("^ two"), QStringLiteral("^ one"), QStringLiteral("^ one")};
    // Down past the newest command gives back the draft, and a further Down leaves it.
    QTest::newRow("down walks back and restores the draft") << QStringList{
        QStringLiteral("+one"),  QStringLiteral("+two"),    QStringLiteral("^ two"),  QStringLiteral("^ one"),
        QStringLiteral("v two"), QStringLiteral("v draft"), QStringLiteral("v draft")};
    // The empty command and the second "two" add nothing, so two steps up already reach "one".
    QTest::newRow("empty commands and repeats are not kept")
        << QStringList{QStringLiteral("+one"),  QStringLiteral("+"),     QStringLiteral("+two"), QStringLiteral("+two"),
                       QStringLiteral("^ two"), QStringLiteral("^ one"), QStringLiteral("^ one")};
    // Only a repeat of the command just before is dropped. Here the history holds one, two, one.
    QTest::newRow("a repeat of an older command is kept")
        << QStringList{QStringLiteral("+one"),  QStringLiteral("+two"),  QStringLiteral("+one"),
                       QStringLiteral("^ one"), QStringLiteral("^ two"), QStringLiteral("^ one")};
    // Adding "three" in the middle of a walk puts the next Up back at the newest command.
    QTest::newRow("a new command ends the walk")
        << QStringList{QStringLiteral("+one"),   QStringLiteral("+two"),    QStringLiteral("^ two"),
                       QStringLiteral("+three"), QStringLiteral("^ three"), QStringLiteral("^ two")};
}

void TestWindowText::history()
{
    QFETCH(QStringList, steps);

    CommandHistory history;
    QString line = QStringLiteral("draft");
    for (const QString &step : steps) {
        if (step.startsWith(u'+')) {
            history.add(step.mid(1));
            // The line starts over after a command, so the next Up has a fresh draft to keep.
            line = QStringLiteral("draft");
            continue;
        }
        // The line on screen is passed along, because the first Up must keep it for a later Down
        // to restore.
        line = step.startsWith(u'^') ? history.older(line) : history.newer(line);
        QCOMPARE(line, step.mid(2));
    }
}

void TestWindowText::historyKeepsOnlyTheNewest()
{
    CommandHistory history;
    for (int i = 0; i < CommandHistory::MaxEntries + 5; ++i)
        history.add(QString::number(i));
    // The loop adds five more than fit, "0" onwards, so "0" to "4" have been dropped and "5" is
    // the oldest left.
    QCOMPARE(history.size(), CommandHistory::MaxEntries);

    QString line;
    // More steps than there are entries: the extra ones must stay at the oldest.
    for (int i = 0; i < CommandHistory::MaxEntries + 5; ++i)
        line = history.older(line);
    QCOMPARE(line, QStringLiteral("5"));
}

void TestWindowText::errorBoxesOneAtATime()
{
    QWidget parent;
    ErrorBoxQueue boxes(&parent);
    // Both spies are set up before the first message, as the first box is shown at once.
    QSignalSpy shown(&boxes, &ErrorBoxQueue::shown);
    QSignalSpy allClosed(&boxes, &ErrorBoxQueue::allClosed);

    // A missing full stop is added to the message. The second one already ends in one and stays as
    // it is.
    boxes.show(QStringLiteral("'abc' is not a valid integer value"));
    boxes.show(QStringLiteral("Connection Closed Gracefully."));
    boxes.show(QStringLiteral("<b>Unable to write to /x/admin.ini"));

    QCOMPARE(shown.size(), 1);
    // The box on screen does not count as waiting.
    QCOMPARE(boxes.waiting(), 2);
    QMessageBox *box = boxes.currentBox();
    QVERIFY(box);
    QCOMPARE(box->text(), QStringLiteral("'abc' is not a valid integer value."));
    QCOMPARE(box->windowTitle(), QString::fromUtf8(AppInfo::Name));
    QCOMPARE(box->icon(), QMessageBox::Critical);
    QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
    // Plain text, so the "<b>" of the third message is shown as written.
    QCOMPARE(box->textFormat(), Qt::PlainText);
    QVERIFY(box->isVisible());

    const QStringList expected{QStringLiteral("'abc' is not a valid integer value."),
                               QStringLiteral("Connection Closed Gracefully."),
                               QStringLiteral("<b>Unable to write to /x/admin.ini.")};
    // Each OK closes one box and brings up the next before click() returns. After the second round
    // the third box is open, and allClosed has not been sent yet.
    for (int i = 1; i < expected.size(); ++i) {
        // Asked for again each time, as the current box changes with the click.
        boxes.currentBox()->button(QMessageBox::Ok)->click();
        QCOMPARE(shown.size(), i + 1);
        QCOMPARE(allClosed.size(), 0);
    }
    QCOMPARE(boxes.currentBox()->text(), expected.last());
    QCOMPARE(boxes.currentBox()->textFormat(), Qt::PlainText);
    boxes.currentBox()->button(QMessageBox::Ok)->click();

    QCOMPARE(allClosed.size(), 1);
    QVERIFY(boxes.idle());
    QStringList texts;
    for (const QList<QVariant> &args : shown)
        texts.append(args.at(0).toString());
    QCOMPARE(texts, expected);
}

void TestWindowText::captionShortfall_data()
{
    // The kind selects the widget class, since each has its own extra space around the caption.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("caption");

    QTest::newRow("label") << QStringLiteral("label") << QStringLiteral("Score Limit: 65535");
    QTest::newRow("push button") << QStringLiteral("button") << QStringLiteral("Disconnect");
    QTest::newRow("check box") << QStringLiteral("check") << QStringLiteral("Auto (every 5 sec)");
    QTest::newRow("group box") << QStringLiteral("group") << QStringLiteral("Remote Server:");
}

// A control squeezed to 10 pixels must be reported short, and fitCaption
// must widen it until the caption fits, keeping its position.
void TestWindowText::captionShortfall()
{
    QFETCH(QString, kind);
    QFETCH(QString, caption);

    // The parent owns the control and deletes it at the end of the test. Neither is ever shown, so
    // the measuring has to work on hidden widgets.
    QWidget parent;
    QWidget *control = nullptr;
    if (kind == u"label")
        control = new QLabel(caption, &parent);
    else if (kind == u"button")
        control = new QPushButton(caption, &parent);
    else if (kind == u"check")
        control = new QCheckBox(caption, &parent);
    else
        control = new QGroupBox(caption, &parent);
    control->setGeometry(20, 30, 10, 25);

    QVERIFY(::captionShortfall(control) > 0);
    fitCaption(control);
    QCOMPARE(::captionShortfall(control), 0);
    QCOMPARE(control->pos(), QPoint(20, 30));
    // The text alone sets the lower limit; a check box or a button needs more than that.
    QVERIFY(control->width() >= control->fontMetrics().horizontalAdvance(caption));

    // A second call on a control that already fits must not widen it further.
    const int fitted = control->width();
    fitCaption(control);
    QCOMPARE(control->width(), fitted);
}

QTEST_MAIN(TestWindowText)
#include "tst_window_text.moc"
