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

using namespace Qt::StringLiterals;

class tst_WindowText final : public QObject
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

void tst_WindowText::visibleControls_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");

    QTest::newRow("plain text unchanged") << u"say hello"_s << u"say hello"_s;
    QTest::newRow("tab stays a tab") << u"a\tb"_s << u"a\tb"_s;
    QTest::newRow("NUL") << u"a\0b"_s << u"a\u2400b"_s;
    QTest::newRow("lone CR does not split the line") << u"a\rb"_s << u"a\u240Db"_s;
    QTest::newRow("LF") << u"a\nb"_s << u"a\u240Ab"_s;
    QTest::newRow("ESC of a terminal colour") << u"\x1b[31mred"_s << u"\u241B[31mred"_s;
    QTest::newRow("unit separator, last C0") << u"\x1f"_s << u"\u241F"_s;
    QTest::newRow("DEL") << u"\x7f"_s << u"\u2421"_s;
    QTest::newRow("C1: the code in hex between angle brackets") << u"a\u009db"_s << u"a\u27e89D\u27e9b"_s;
    QTest::newRow("C1: first, NEL, last") << u"\u0080\u0085\u009f"_s << u"⟨80⟩⟨85⟩⟨9F⟩"_s;
    QTest::newRow("space and Latin-1 untouched") << u" \u00e9\u20ac"_s << u" \u00e9\u20ac"_s;
    QTest::newRow("markup is just text") << u"<b>x</b>"_s << u"<b>x</b>"_s;
}

void tst_WindowText::visibleControls()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(Text::visibleControls(text), shown);
}

void tst_WindowText::flattenLineBreaks_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<QString>("flat");
    QTest::addColumn<int>("flatCursor");

    QTest::newRow("no break") << u"abc"_s << 2 << u"abc"_s << 2;
    QTest::newRow("LF") << u"a\nb"_s << 3 << u"a b"_s << 3;
    QTest::newRow("CR LF is one space") << u"a\r\nb"_s << 4 << u"a b"_s << 3;
    QTest::newRow("lone CR") << u"a\rb"_s << 3 << u"a b"_s << 3;
    QTest::newRow("LF CR is two breaks") << u"a\n\rb"_s << 4 << u"a  b"_s << 4;
    QTest::newRow("trailing CR LF") << u"abc\r\n"_s << 5 << u"abc "_s << 4;
    QTest::newRow("cursor before the break stays") << u"ab\r\ncd"_s << 1 << u"ab cd"_s << 1;
    QTest::newRow("cursor after the break moves back") << u"ab\r\ncd"_s << 5 << u"ab cd"_s << 4;
    QTest::newRow("cursor inside CR LF") << u"ab\r\ncd"_s << 3 << u"ab cd"_s << 3;
    QTest::newRow("unicode separators") << u"a\u2028b\u2029c\u0085d"_s << 7 << u"a b c d"_s << 7;
    QTest::newRow("vertical tab and form feed") << u"a\vb\fc"_s << 0 << u"a b c"_s << 0;
    QTest::newRow("tab is not a break") << u"a\tb"_s << 3 << u"a\tb"_s << 3;
    QTest::newRow("cursor past the end is clamped") << u"a\nb"_s << 99 << u"a b"_s << 3;
}

void tst_WindowText::flattenLineBreaks()
{
    QFETCH(QString, text);
    QFETCH(int, cursor);
    QFETCH(QString, flat);
    QFETCH(int, flatCursor);

    const FlatLine result = ::flattenLineBreaks(text, cursor);
    QCOMPARE(result.text, flat);
    QCOMPARE(result.cursor, flatCursor);
}

// Steps: "+x" adds the command x; "^" is Up, "v" is Down, each followed by
// the text the line shows after the key. The line starts with "draft".
void tst_WindowText::history_data()
{
    QTest::addColumn<QStringList>("steps");

    QTest::newRow("nothing to walk") << QStringList{u"^ draft"_s, u"v draft"_s};
    QTest::newRow("newest first") << QStringList{u"+one"_s,  u"+two"_s,  u"+three"_s, u"^ three"_s,
                                                 u"^ two"_s, u"^ one"_s, u"^ one"_s};
    QTest::newRow("down walks back and restores the draft")
        << QStringList{u"+one"_s, u"+two"_s, u"^ two"_s, u"^ one"_s, u"v two"_s, u"v draft"_s, u"v draft"_s};
    QTest::newRow("empty commands and repeats are not kept")
        << QStringList{u"+one"_s, u"+"_s, u"+two"_s, u"+two"_s, u"^ two"_s, u"^ one"_s, u"^ one"_s};
    QTest::newRow("a repeat of an older command is kept")
        << QStringList{u"+one"_s, u"+two"_s, u"+one"_s, u"^ one"_s, u"^ two"_s, u"^ one"_s};
    QTest::newRow("a new command ends the walk")
        << QStringList{u"+one"_s, u"+two"_s, u"^ two"_s, u"+three"_s, u"^ three"_s, u"^ two"_s};
}

void tst_WindowText::history()
{
    QFETCH(QStringList, steps);

    CommandHistory history;
    QString line = u"draft"_s;
    for (const QString &step : steps) {
        if (step.startsWith(u'+')) {
            history.add(step.mid(1));
            line = u"draft"_s;
            continue;
        }
        line = step.startsWith(u'^') ? history.older(line) : history.newer(line);
        QCOMPARE(line, step.mid(2));
    }
}

void tst_WindowText::historyKeepsOnlyTheNewest()
{
    CommandHistory history;
    for (int i = 0; i < CommandHistory::MaxEntries + 5; ++i)
        history.add(QString::number(i));
    QCOMPARE(history.size(), CommandHistory::MaxEntries);

    QString line;
    for (int i = 0; i < CommandHistory::MaxEntries + 5; ++i)
        line = history.older(line);
    QCOMPARE(line, u"5"_s);
}

void tst_WindowText::errorBoxesOneAtATime()
{
    QWidget parent;
    ErrorBoxQueue boxes(&parent);
    QSignalSpy shown(&boxes, &ErrorBoxQueue::shown);
    QSignalSpy allClosed(&boxes, &ErrorBoxQueue::allClosed);

    boxes.show(u"'abc' is not a valid integer value"_s);
    boxes.show(u"Connection Closed Gracefully."_s);
    boxes.show(u"<b>Unable to write to /x/admin.ini"_s);

    QCOMPARE(shown.size(), 1);
    QCOMPARE(boxes.waiting(), 2);
    QMessageBox *box = boxes.currentBox();
    QVERIFY(box);
    QCOMPARE(box->text(), u"'abc' is not a valid integer value."_s);
    QCOMPARE(box->windowTitle(), QString::fromUtf8(AppInfo::Name));
    QCOMPARE(box->icon(), QMessageBox::Critical);
    QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(box->textFormat(), Qt::PlainText);
    QVERIFY(box->isVisible());

    const QStringList expected{u"'abc' is not a valid integer value."_s, u"Connection Closed Gracefully."_s,
                               u"<b>Unable to write to /x/admin.ini."_s};
    for (int i = 1; i < expected.size(); ++i) {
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

void tst_WindowText::captionShortfall_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("caption");

    QTest::newRow("label") << u"label"_s << u"Score Limit: 65535"_s;
    QTest::newRow("push button") << u"button"_s << u"Disconnect"_s;
    QTest::newRow("check box") << u"check"_s << u"Auto (every 5 sec)"_s;
    QTest::newRow("group box") << u"group"_s << u"Remote Server:"_s;
}

// A control squeezed to 10 pixels must be reported short, and fitCaption
// must widen it until the caption fits, keeping its position.
void tst_WindowText::captionShortfall()
{
    QFETCH(QString, kind);
    QFETCH(QString, caption);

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
    QVERIFY(control->width() >= control->fontMetrics().horizontalAdvance(caption));

    const int fitted = control->width();
    fitCaption(control);
    QCOMPARE(control->width(), fitted);
}

QTEST_MAIN(tst_WindowText)
#include "tst_window_text.moc"
