// SPDX-License-Identifier: GPL-3.0-or-later
// The main window as it comes up and goes away: controls, layout, settings
// file at start and close, the error box, captions that fit, the console.

#include "Unit1.h"
#include "support/ConsoleWindow.h"
#include "support/Files.h"
#include "version.h"
#include "window/CaptionFit.h"
#include "window/ErrorBoxQueue.h"

#include <QAccessible>
#include <QCheckBox>
#include <QFile>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyleFactory>
#include <QStyleOptionGroupBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QTreeWidget>

#include <memory>

using Admin::AdminClient;
using TestSupport::control;
using TestSupport::readFile;
using TestSupport::writeFile;
using Window::captionShortfall;
using Window::ErrorBoxQueue;

namespace {

// Sends Return straight to the Cmd field, so the form's own handler takes the text just as it
// would from an operator. The console tests put their line into Cmd first and then call this; it
// works on a form that was never shown, which two of them rely on.
void pressEnter(TForm1 &form)
{
    QTest::keyClick(control<QLineEdit>(form, QStringLiteral("Cmd")), Qt::Key_Return);
}

// Asks the current style where it would draw the group's title, since QGroupBox offers no public
// call for that. The rectangle is in the group's own coordinates, the same ones its direct
// children's geometry uses, so captionsFit can compare the two without mapping.
QRect groupTitleRect(const QGroupBox *group)
{
    QStyleOptionGroupBox option;
    // initFrom supplies the general widget state, such as rectangle, direction and font metrics,
    // but knows nothing of a title. The text must be set as well, or the style would measure an
    // empty caption.
    option.initFrom(group);
    option.text = group->title();
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    return group->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, group);
}

}  // namespace

// Qt Test finds the private slots through the meta-object and runs them in order, feeding each
// test from the slot of the same name with "_data", where there is one. A test builds its own
// TForm1 on the stack with a settings path inside m_dir, so forms share no file. Whatever has to
// be on disk at start must be written before the form is constructed, because the constructor
// already reads it.
class TestWindow final : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and again before each data row, so rows of one
    // table do not see each other's files either.
    void init();

    void startUpState_data();
    void startUpState();
    void layout_data();
    void layout();
    void playerListColumns();
    void windowSettings();
    void focusOrderAndBuddies();
    void accessibleNames_data();
    void accessibleNames();
    void passwordShowsStars_data();
    void passwordShowsStars();

    void loadsSettings_data();
    void loadsSettings();
    void unreadableSettingsShowErrorAndKeepDefaults();
    void startUpErrorIsDismissedBeforeTheWindowShows();
    void closeSavesSettings();
    void closeWithUnwritableSettingsReportsOnceAndCloses();

    void badPortShowsErrorBox_data();
    void badPortShowsErrorBox();
    void errorsWhileABoxIsOpenWaitTheirTurn();

    void captionsFit();
    void consoleFollowsUnlessScrolledUp();
    void consoleShowsControlCharacters();
    void consoleKeepsTheNewestLines();

private:
    // Owns the directory of the running test. Assigning a new one in init() deletes the previous
    // directory with everything in it, and the last goes with the test object.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Only names the file and does not create it. A test that writes nothing there starts the form
    // without an admin.ini. The path stays the same within one run of a test, so it can be read
    // back after closing.
    QString iniPath() const { return m_dir->filePath(QStringLiteral("admin.ini")); }
};

void TestWindow::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // A failed check here makes Qt Test skip the test function, so no form is started on a
    // directory that does not exist.
    QVERIFY(m_dir->isValid());
    // LastCommand lives outside the form and so outlasts it. Without this a test could see the
    // command entered by the one before.
    LastCommand.clear();
}

void TestWindow::startUpState_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QVariant>("expected");

    // The value travels as a QVariant so that captions, flags and the console text fit one column.
    // The comparison in startUpState is between variants, so a flag has to be given as a bool and
    // a caption as a QString.
    const auto row = [](const char *tag, const QString &name, const QByteArray &property, const QVariant &value) {
        QTest::newRow(tag) << name << property << value;
    };
    row("Connect caption", QStringLiteral("Connect"), "text", QStringLiteral("Connect"));
    row("Connect enabled", QStringLiteral("Connect"), "enabled", true);
    row("Exit caption", QStringLiteral("ExitButton"), "text", QStringLiteral("Exit"));
    row("Exit enabled", QStringLiteral("ExitButton"), "enabled", true);
    row("Refresh caption", QStringLiteral("Refresh"), "text", QStringLiteral("Refresh"));
    row("Refresh disabled", QStringLiteral("Refresh"), "enabled", false);
    row("Shutdown caption", QStringLiteral("Shutdown"), "text", QStringLiteral("Shutdown"));
    row("Shutdown disabled", QStringLiteral("Shutdown"), "enabled", false);
    row("Auto caption", QStringLiteral("Auto"), "text", QStringLiteral("Auto (every 5 sec)"));
    row("Auto unchecked", QStringLiteral("Auto"), "checked", false);
    row("Memo empty", QStringLiteral("Memo"), "plainText", QString());
    row("Memo editable", QStringLiteral("Memo"), "readOnly", false);
    row("Cmd empty", QStringLiteral("Cmd"), "text", QString());
    row("Pass empty", QStringLiteral("Pass"), "text", QString());
    // No admin.ini: both come up empty, not with the layout's defaults.
    row("Host empty without admin.ini", QStringLiteral("Host"), "text", QString());
    row("Port empty without admin.ini", QStringLiteral("Port"), "text", QString());
    row("Label1", QStringLiteral("Label1"), "text", QStringLiteral("Server command:"));
    row("Label2", QStringLiteral("Label2"), "text", QStringLiteral("Password:"));
    row("Label3", QStringLiteral("Label3"), "text", QStringLiteral("IP"));
    row("Label4", QStringLiteral("Label4"), "text", QStringLiteral("Port"));
    row("MapName", QStringLiteral("MapName"), "text", QStringLiteral("Map:"));
    row("Time", QStringLiteral("Time"), "text", QStringLiteral("Time"));
    row("Limit", QStringLiteral("Limit"), "text", QStringLiteral("Score Limit:"));
    row("GameMode", QStringLiteral("GameMode"), "text", QStringLiteral("Game Mode:"));
    // The four score labels start with their own object names as captions, "team1" to "team4", so
    // one string serves as tag, name and expected text. Qt Test copies the tag, so the temporary
    // from qPrintable need not live on.
    for (int t = 1; t <= 4; ++t) {
        const QString name = QStringLiteral("team%1").arg(t);
        QTest::newRow(qPrintable(name)) << name << QByteArray("text") << QVariant(name);
    }
    row("GroupBox1 title", QStringLiteral("GroupBox1"), "title", QStringLiteral("Game:"));
    row("GroupBox2 title", QStringLiteral("GroupBox2"), "title", QStringLiteral("Remote Server:"));
    row("GroupBox3 title", QStringLiteral("GroupBox3"), "title", QStringLiteral("Team scores:"));
}

void TestWindow::startUpState()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, property);
    QFETCH(QVariant, expected);

    TForm1 form(iniPath());
    const QWidget *widget = control<QWidget>(form, name);
    // Reads the property by name through the meta-object, which lets one test cover different
    // widget classes. A name the widget does not have yields an invalid variant and fails the
    // comparison rather than passing unnoticed.
    QCOMPARE(widget->property(property.constData()), expected);
    // A missing admin.ini is a normal first start and raises no box. One that exists but cannot be
    // read does, as unreadableSettingsShowErrorAndKeepDefaults checks.
    QVERIFY(form.errorBoxes().idle());
}

// Positions exactly as designed, at 96 dpi. Sizes are exact where no caption
// can make a control grow; labels size themselves to their text.
void TestWindow::layout_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("designed");
    QTest::addColumn<bool>("exactSize");

    // The rectangle is x, y, width, height relative to the parent named in the row, not to the
    // window. The last flag tells layout() whether the size must match too.
    const auto row = [](const QString &name, const QString &parent, QRect designed, bool exact) {
        QTest::newRow(qPrintable(name)) << name << parent << designed << exact;
    };
    row(QStringLiteral("GroupBox2"), QStringLiteral("TForm1"), {0, 0, 585, 49}, true);
    row(QStringLiteral("Memo"), QStringLiteral("TForm1"), {0, 56, 345, 329}, true);
    row(QStringLiteral("Label1"), QStringLiteral("TForm1"), {0, 384, 83, 13}, false);
    row(QStringLiteral("Cmd"), QStringLiteral("TForm1"), {0, 400, 345, 21}, true);
    // Its lower edge is at 50 + 375 = 425, exactly the height of the window, so any growth
    // downwards would fail the containment check in layout().
    row(QStringLiteral("GroupBox1"), QStringLiteral("TForm1"), {352, 50, 233, 375}, true);
    row(QStringLiteral("Label3"), QStringLiteral("GroupBox2"), {8, 24, 10, 13}, false);
    row(QStringLiteral("Host"), QStringLiteral("GroupBox2"), {24, 24, 105, 21}, true);
    row(QStringLiteral("Label4"), QStringLiteral("GroupBox2"), {136, 24, 19, 13}, false);
    row(QStringLiteral("Port"), QStringLiteral("GroupBox2"), {160, 24, 41, 21}, true);
    row(QStringLiteral("Label2"), QStringLiteral("GroupBox2"), {208, 24, 49, 13}, false);
    row(QStringLiteral("Pass"), QStringLiteral("GroupBox2"), {264, 24, 81, 21}, true);
    row(QStringLiteral("Connect"), QStringLiteral("GroupBox2"), {376, 16, 97, 27}, false);
    row(QStringLiteral("ExitButton"), QStringLiteral("GroupBox2"), {504, 16, 73, 27}, false);
    row(QStringLiteral("Refresh"), QStringLiteral("GroupBox1"), {40, 8, 75, 25}, false);
    row(QStringLiteral("Auto"), QStringLiteral("GroupBox1"), {40, 32, 113, 17}, false);
    row(QStringLiteral("Shutdown"), QStringLiteral("GroupBox1"), {168, 8, 57, 25}, false);
    row(QStringLiteral("PlayerList"), QStringLiteral("GroupBox1"), {8, 48, 217, 233}, true);
    row(QStringLiteral("GroupBox3"), QStringLiteral("GroupBox1"), {8, 288, 89, 81}, false);
    row(QStringLiteral("MapName"), QStringLiteral("GroupBox1"), {104, 296, 24, 13}, false);
    row(QStringLiteral("Time"), QStringLiteral("GroupBox1"), {104, 312, 23, 13}, false);
    row(QStringLiteral("Limit"), QStringLiteral("GroupBox1"), {104, 328, 55, 13}, false);
    row(QStringLiteral("GameMode"), QStringLiteral("GroupBox1"), {104, 344, 61, 13}, false);
    // The rows start at y = 16, 32, 48 and 64. The last ends at 64 + 13 = 77 by design, inside the
    // 81 pixels of GroupBox3.
    for (int t = 1; t <= 4; ++t)
        row(QStringLiteral("team%1").arg(t), QStringLiteral("GroupBox3"), {8, 16 * t, 29, 13}, false);
}

void TestWindow::layout()
{
    QFETCH(QString, name);
    QFETCH(QString, parent);
    QFETCH(QRect, designed);
    QFETCH(bool, exactSize);

    TForm1 form(iniPath());
    const QWidget *widget = control<QWidget>(form, name);
    // Checked before the position, because pos() is relative to the parent: the right numbers
    // under the wrong parent would put the control somewhere else. Controls directly on the form
    // have "TForm1" as the parent's name.
    QCOMPARE(widget->parentWidget()->objectName(), parent);
    QCOMPARE(widget->pos(), designed.topLeft());
    // There are three cases. Exact rows must keep the designed size. Buttons, the check box and
    // GroupBox3 may become wider but not taller, so Refresh may be 90 by 25 but not 75 by 26.
    // Labels are held to their position and, like the rest, to the bounds of their parent.
    if (exactSize) {
        QCOMPARE(widget->size(), designed.size());
    } else if (!qobject_cast<const QLabel *>(widget)) {
        QVERIFY(widget->width() >= designed.width());
        QCOMPARE(widget->height(), designed.height());
    }
    // Whatever grew still lies inside its parent.
    QVERIFY2(widget->parentWidget()->rect().contains(widget->geometry()),
             qPrintable(QStringLiteral("%1 sticks out of %2").arg(name, parent)));
}

void TestWindow::playerListColumns()
{
    TForm1 form(iniPath());
    auto *list = control<QTreeWidget>(form, QStringLiteral("PlayerList"));
    QHeaderView *header = list->header();

    const QStringList captions{QStringLiteral("Player Name"), QStringLiteral("Score"), QStringLiteral("Deaths"),
                               QStringLiteral("Ping"),        QStringLiteral("Team"),  QStringLiteral("IP"),
                               QStringLiteral("Number")};
    const QList<int> widths{125, 50, 50, 50, 40, 100, 50};
    // The narrowest each column may become, in the order of the captions. It equals the starting
    // width except for "Deaths", which may shrink freely.
    const QList<int> minimums{125, 50, 0, 50, 40, 100, 50};
    QCOMPARE(list->columnCount(), 7);
    for (int column = 0; column < 7; ++column) {
        QCOMPARE(list->headerItem()->text(column), captions.at(column));
        // The widths add up to 465 pixels in a list 217 wide, so they are real column widths and
        // not shares of the space available.
        QCOMPARE(header->sectionSize(column), widths.at(column));
    }
    QCOMPARE(list->topLevelItemCount(), 0);
    QVERIFY(!header->isHidden());
    QVERIFY(!header->sectionsClickable());
    QVERIFY(!header->stretchLastSection());
    QVERIFY(!list->isSortingEnabled());
    QVERIFY(!list->rootIsDecorated());
    QCOMPARE(list->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(list->editTriggers(), QAbstractItemView::NoEditTriggers);

    // Dragging a column narrower stops at its minimum; "Deaths" has none.
    for (int column = 0; column < 7; ++column) {
        // Asks for 3 pixels, below every non-zero minimum. "Score" must therefore come back as
        // max(3, 50) = 50, while "Deaths" gives max(3, 0) = 3 and shows that the limit is set per
        // column.
        header->resizeSection(column, 3);
        QCOMPARE(header->sectionSize(column), std::max(3, minimums.at(column)));
    }
}

// The window is shown and exposed first because the frame, and with it frameGeometry(), is not
// known before the window system has placed the window.
void TestWindow::windowSettings()
{
    TForm1 form(iniPath());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    QCOMPARE(form.windowTitle(), QString::fromUtf8(AppInfo::Name) + u' ' + QString::fromUtf8(AppInfo::Version));
    // Size, minimum and maximum being equal is what keeps the window from being resized. The
    // missing maximize button below belongs to the same rule.
    QCOMPARE(form.size(), QSize(590, 425));
    QCOMPARE(form.minimumSize(), QSize(590, 425));
    QCOMPARE(form.maximumSize(), QSize(590, 425));
    const Qt::WindowFlags flags = form.windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowSystemMenuHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowContextHelpButtonHint));

    // Centred on the desktop; the frame, unknown before the first show, may
    // shift it by its own width.
    const QRect available = form.screen()->availableGeometry();
    // The offset is taken from the outer frame, while the tolerance is the larger of the frame's
    // extra width and height, plus one for the rounding of integer centres. With a frame adding 2
    // by 30 pixels, up to 31 pixels either way are accepted.
    const QPoint off = form.frameGeometry().center() - available.center();
    const int frame =
        std::max(form.frameGeometry().width() - form.width(), form.frameGeometry().height() - form.height());
    QVERIFY2(qAbs(off.x()) <= frame + 1 && qAbs(off.y()) <= frame + 1,
             qPrintable(QStringLiteral("off centre by %1, %2").arg(off.x()).arg(off.y())));

    // An image that cannot be loaded from the resources is null and has size 0 by 0, so the size
    // check also proves that the icon was built in.
    const QImage icon(QStringLiteral(":/vantor-admin.png"));
    QCOMPARE(icon.size(), QSize(32, 32));
    QVERIFY(!icon.hasAlphaChannel());
    QVERIFY(!form.windowIcon().isNull());
    QVERIFY(form.windowIcon().availableSizes().contains(QSize(32, 32)));

    // The expected family depends on the machine: the design font where it is installed, otherwise
    // the system's general font. The point size is 8 in both cases.
    const bool haveDesignFont =
        QFontDatabase::families().contains(QStringLiteral("MS Sans Serif"), Qt::CaseInsensitive);
    const QString family = haveDesignFont ? QStringLiteral("MS Sans Serif")
                                          : QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    QCOMPARE(form.font().family(), family);
    QCOMPARE(form.font().pointSize(), 8);
    QCOMPARE(control<QWidget>(form, QStringLiteral("Memo"))->font(), form.font());

    QCOMPARE(form.palette().color(QPalette::Window), form.palette().color(QPalette::Button));
    const QPalette console = control<QPlainTextEdit>(form, QStringLiteral("Memo"))->palette();
    QCOMPARE(console.color(QPalette::Base), QColor(0, 0, 0));
    QCOMPARE(console.color(QPalette::Text), QColor(0, 255, 0));
    auto *memo = control<QPlainTextEdit>(form, QStringLiteral("Memo"));
    // Long lines wrap at the pane's width, so no horizontal bar is needed. The vertical one must
    // not be switched off, as the console has to be scrolled back.
    QCOMPARE(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QCOMPARE(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QVERIFY(memo->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff);

    // Both timers already run on a form that has made no connection. The second one's 5000 ms
    // match the "every 5 sec" in the caption of Auto, although that box starts unchecked.
    const auto *timer = control<QTimer>(form, QStringLiteral("Timer"));
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), 500);
    const auto *refreshTimer = control<QTimer>(form, QStringLiteral("RefreshTimer"));
    QVERIFY(refreshTimer->isActive());
    QCOMPARE(refreshTimer->interval(), 5000);

    const auto *popup = control<QMenu>(form, QStringLiteral("PlayerPopup"));
    // Joining name and caption into one list lets a single comparison pin the entries, their order
    // and that there are no others.
    QStringList items;
    for (const QAction *action : popup->actions())
        items << action->objectName() + u'=' + action->text();
    QCOMPARE(items,
             (QStringList{QStringLiteral("Kick1=Kick"), QStringLiteral("Ban1=Ban"), QStringLiteral("Admin1=Admin")}));
}

// Keyboard focus exists only in an active window; until then focusWidget() may be null. So this
// test waits for activation, where others are content with exposure.
void TestWindow::focusOrderAndBuddies()
{
    TForm1 form(iniPath());
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));

    const QStringList order{QStringLiteral("Memo"), QStringLiteral("Cmd"),     QStringLiteral("PlayerList"),
                            QStringLiteral("Auto"), QStringLiteral("Host"),    QStringLiteral("Port"),
                            QStringLiteral("Pass"), QStringLiteral("Connect"), QStringLiteral("ExitButton")};
    // Refresh and Shutdown are disabled at start and so are skipped.
    QCOMPARE(QApplication::focusWidget()->objectName(), order.first());
    QStringList visited{QApplication::focusWidget()->objectName()};
    // Eight presses of Tab visit the nine controls, the first having focus already. The console
    // comes first, so it has to pass Tab on: if it took the key as text, the focus would stay on
    // Memo and the lists would differ.
    for (int i = 1; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget()->objectName();
    }
    // Compared as a whole at the end, so that a failure concerns the complete order and not just
    // the first wrong step.
    QCOMPARE(visited, order);

    // A buddy ties a label to the field beside it. The same pairs return in accessibleNames, where
    // Host is spoken as "IP" and Cmd as "Server command:".
    QCOMPARE(control<QLabel>(form, QStringLiteral("Label3"))->buddy(), control<QWidget>(form, QStringLiteral("Host")));
    QCOMPARE(control<QLabel>(form, QStringLiteral("Label4"))->buddy(), control<QWidget>(form, QStringLiteral("Port")));
    QCOMPARE(control<QLabel>(form, QStringLiteral("Label2"))->buddy(), control<QWidget>(form, QStringLiteral("Pass")));
    QCOMPARE(control<QLabel>(form, QStringLiteral("Label1"))->buddy(), control<QWidget>(form, QStringLiteral("Cmd")));
}

// What a screen reader says for each control: its own caption, or the label
// beside it, never the title of the group around it.
void TestWindow::accessibleNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("spoken");

    QTest::newRow("Remote Server group") << QStringLiteral("GroupBox2") << QStringLiteral("Remote Server:");
    QTest::newRow("Game group") << QStringLiteral("GroupBox1") << QStringLiteral("Game:");
    QTest::newRow("team-score group inside Game") << QStringLiteral("GroupBox3") << QStringLiteral("Team scores:");
    QTest::newRow("address") << QStringLiteral("Host") << QStringLiteral("IP");
    QTest::newRow("port") << QStringLiteral("Port") << QStringLiteral("Port");
    QTest::newRow("password") << QStringLiteral("Pass") << QStringLiteral("Password:");
    QTest::newRow("command line") << QStringLiteral("Cmd") << QStringLiteral("Server command:");
    // No caption of their own: named for what they hold.
    QTest::newRow("console pane") << QStringLiteral("Memo") << QStringLiteral("Console");
    QTest::newRow("player list inside Game") << QStringLiteral("PlayerList") << QStringLiteral("Player list");
}

void TestWindow::accessibleNames()
{
    QFETCH(QString, name);
    QFETCH(QString, spoken);

    TForm1 form(iniPath());
    // The interface belongs to Qt's accessibility cache, so it is not deleted here. It may be
    // null, hence the check before it is used.
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(control<QWidget>(form, name));
    QVERIFY(accessible);
    QCOMPARE(accessible->text(QAccessible::Name), spoken);
}

// Whatever style draws the field, and whatever style sheet the desktop lays
// over the application, or a style switched while the window is up.
void TestWindow::passwordShowsStars_data()
{
    // An empty style leaves the application's own in place. The last column decides whether the
    // style is set before the form is built or once it is on screen.
    QTest::addColumn<QString>("style");
    QTest::addColumn<QString>("appStyleSheet");
    QTest::addColumn<bool>("switchAfterShow");

    QTest::newRow("application style") << QString() << QString() << false;
    // The rows depend on the styles this machine offers, two for each. The key goes in through
    // "%s" because addRow treats its first argument as a format string.
    for (const QString &key : QStyleFactory::keys()) {
        QTest::addRow("%s", qPrintable(key)) << key << QString() << false;
        QTest::addRow("%s after show", qPrintable(key)) << key << QString() << true;
    }
    QTest::newRow("application style sheet") << QString() << QStringLiteral("QLineEdit { color: navy; }") << false;
}

void TestWindow::passwordShowsStars()
{
    QFETCH(QString, style);
    QFETCH(QString, appStyleSheet);
    QFETCH(bool, switchAfterShow);

    // Style and style sheet belong to the whole application, so the name is read before anything
    // changes. The guard restores both even when a failed QCOMPARE returns early. It is declared
    // before the form and so runs after the form is gone.
    const QString appStyle = QApplication::style()->name();
    const auto restore = qScopeGuard([&] {
        qApp->setStyleSheet(QString());
        QApplication::setStyle(appStyle);
    });
    qApp->setStyleSheet(appStyleSheet);
    if (!style.isEmpty() && !switchAfterShow)
        QApplication::setStyle(style);
    TForm1 form(iniPath());
    form.show();
    // By now the field has been set up under the old style. Qt takes the password character from
    // the style, so a switch at this point could replace the star if it were chosen just once.
    if (switchAfterShow)
        QApplication::setStyle(style);

    auto *pass = control<QLineEdit>(form, QStringLiteral("Pass"));
    // Six characters including a blank must give six stars, while text() still returns what was
    // typed.
    QTest::keyClicks(pass, QStringLiteral("s3cr t"));
    QCOMPARE(pass->text(), QStringLiteral("s3cr t"));
    QCOMPARE(pass->displayText(), QStringLiteral("******"));
}

void TestWindow::loadsSettings_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");

    // This file uses CRLF line ends and the last row plain LF; both have to be read.
    QTest::newRow("both") << QByteArray("[ADMIN]\r\nIP=10.1.2.3\r\nPort=4711\r\n") << QStringLiteral("10.1.2.3")
                          << QStringLiteral("4711");
    // A missing key leaves its field empty. The layout's defaults do not step in for part of a
    // file.
    QTest::newRow("only the address") << QByteArray("[ADMIN]\r\nIP=game.example\r\n") << QStringLiteral("game.example")
                                      << QString();
    QTest::newRow("no ADMIN section") << QByteArray("[OTHER]\r\nIP=1.1.1.1\r\n") << QString() << QString();
    // The port is carried over as text without a check, and no box appears on loading. It is
    // judged on connecting, as badPortShowsErrorBox shows.
    QTest::newRow("port that is no number") << QByteArray("[ADMIN]\nPort=abc\n") << QString() << QStringLiteral("abc");
}

void TestWindow::loadsSettings()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, host);
    QFETCH(QString, port);

    // Must come before the form, whose constructor fills the fields; a file written later would
    // not be seen.
    QVERIFY(writeFile(iniPath(), file));
    TForm1 form(iniPath());
    QCOMPARE(control<QLineEdit>(form, QStringLiteral("Host"))->text(), host);
    QCOMPARE(control<QLineEdit>(form, QStringLiteral("Port"))->text(), port);
    QVERIFY(form.errorBoxes().idle());
}

void TestWindow::unreadableSettingsShowErrorAndKeepDefaults()
{
    // A directory where the file should be: it exists but cannot be read.
    QVERIFY(QDir().mkpath(iniPath()));
    TForm1 form(iniPath());

    // After a failed read the layout's address and port stay in the fields. This differs from a
    // missing file, which leaves both empty.
    QCOMPARE(control<QLineEdit>(form, QStringLiteral("Host"))->text(), QStringLiteral("127.0.0.1"));
    QCOMPARE(control<QLineEdit>(form, QStringLiteral("Port"))->text(), QStringLiteral("23073"));
    // The box is already current when the constructor returns, without the form being shown or the
    // event loop run.
    QMessageBox *box = form.errorBoxes().currentBox();
    QVERIFY(box);
    QCOMPARE(box->text(), QStringLiteral("Cannot open file %1.").arg(iniPath()));
}

// The box is answered first; only then does the window come up, with the
// layout's address and port.
void TestWindow::startUpErrorIsDismissedBeforeTheWindowShows()
{
    QVERIFY(QDir().mkpath(iniPath()));
    TForm1 form(iniPath());
    // With an error box pending, this call must not show the form yet; it comes up when the box is
    // answered. QTRY_VERIFY below runs the event loop until the box is on screen.
    form.showAfterStartUpErrors();

    QMessageBox *box = form.errorBoxes().currentBox();
    QVERIFY(box);
    QTRY_VERIFY(box->isVisible());
    QVERIFY(!form.isVisible());
    QCOMPARE(box->text(), QStringLiteral("Cannot open file %1.").arg(iniPath()));
    QCOMPARE(box->windowTitle(), QStringLiteral("Vantor Admin"));
    QCOMPARE(box->icon(), QMessageBox::Critical);
    QCOMPARE(box->standardButtons(), QMessageBox::Ok);

    // The click is handled before it returns, so the form must be visible on the next line without
    // waiting. The box is not touched again after this point.
    box->button(QMessageBox::Ok)->click();
    QVERIFY(form.isVisible());
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(control<QLineEdit>(form, QStringLiteral("Host"))->text(), QStringLiteral("127.0.0.1"));
    QCOMPARE(control<QLineEdit>(form, QStringLiteral("Port"))->text(), QStringLiteral("23073"));
    QVERIFY(form.errorBoxes().idle());

    // A later box leaves the window where it is.
    control<QLineEdit>(form, QStringLiteral("Port"))->setText(QStringLiteral("x"));
    // Raises a box with the port "x" while the window is up, to show that answering the start-up
    // box was a one-time trigger and later answers neither hide nor depend on it.
    form.ConnectClick();
    form.errorBoxes().currentBox()->button(QMessageBox::Ok)->click();
    QVERIFY(form.isVisible());
}

void TestWindow::closeSavesSettings()
{
    TForm1 form(iniPath());
    form.show();
    QTest::keyClicks(control<QLineEdit>(form, QStringLiteral("Host")), QStringLiteral("10.0.0.5"));
    QTest::keyClicks(control<QLineEdit>(form, QStringLiteral("Port")), QStringLiteral("4000"));
    QTest::keyClicks(control<QLineEdit>(form, QStringLiteral("Pass")), QStringLiteral("never stored"));

    // True means the close was accepted, which goes with the settings having been written. The
    // next test covers the refusal.
    QVERIFY(form.close());
    QVERIFY(!form.isVisible());
    // Compares the complete bytes, which fixes the section, the key order and the CRLF line ends,
    // and proves that the typed password does not reach the file.
    QCOMPARE(readFile(iniPath()), QByteArray("[ADMIN]\r\nIP=10.0.0.5\r\nPort=4000\r\n"));
    QVERIFY(form.errorBoxes().idle());
}

void TestWindow::closeWithUnwritableSettingsReportsOnceAndCloses()
{
    // The subdirectory "missing" is never created, so the file cannot be written there. Loading
    // from it is still an ordinary start without a file.
    const QString path = m_dir->filePath(QStringLiteral("missing/admin.ini"));
    TForm1 form(path);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QSignalSpy shown(&form.errorBoxes(), &ErrorBoxQueue::shown);

    // The first close is refused, so that the operator sees the error while the window still
    // stands.
    QVERIFY(!form.close());
    QVERIFY(form.isVisible());
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.at(0).at(0).toString(), QStringLiteral("Unable to write to %1.").arg(path));

    form.errorBoxes().currentBox()->button(QMessageBox::Ok)->click();
    // Answering the box closes the window without a second request. The close may come through the
    // event loop, so it is waited for. The count below must stay at one: closing again may not
    // report the same failure again.
    QTRY_VERIFY(!form.isVisible());
    QCOMPARE(shown.size(), 1);
    QVERIFY(!QFile::exists(path));
}

void TestWindow::badPortShowsErrorBox_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("text");

    QTest::newRow("letters") << QStringLiteral("abc") << QStringLiteral("'abc' is not a valid integer value.");
    QTest::newRow("empty") << QString() << QStringLiteral("'' is not a valid integer value.");
    // The blank is neither trimmed nor accepted, and the message quotes the input exactly as
    // typed.
    QTest::newRow("trailing blank") << QStringLiteral("23073 ")
                                    << QStringLiteral("'23073 ' is not a valid integer value.");
}

void TestWindow::badPortShowsErrorBox()
{
    QFETCH(QString, port);
    QFETCH(QString, text);

    TForm1 form(iniPath());
    control<QLineEdit>(form, QStringLiteral("Host"))->setText(QStringLiteral("127.0.0.1"));
    control<QLineEdit>(form, QStringLiteral("Port"))->setText(port);
    QSignalSpy shown(&form.errorBoxes(), &ErrorBoxQueue::shown);

    // The click returns while the box is still open, so the box does not run a loop of its own
    // that would block the test here.
    QTest::mouseClick(control<QPushButton>(form, QStringLiteral("Connect")), Qt::LeftButton);
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.at(0).at(0).toString(), text);
    // The caption and the client's state show that the port is checked before any attempt to
    // connect begins.
    QCOMPARE(control<QPushButton>(form, QStringLiteral("Connect"))->text(), QStringLiteral("Connect"));
    QVERIFY(!control<AdminClient>(form, QStringLiteral("Client"))->connecting());
}

void TestWindow::errorsWhileABoxIsOpenWaitTheirTurn()
{
    TForm1 form(iniPath());
    form.show();
    auto *port = control<QLineEdit>(form, QStringLiteral("Port"));
    QSignalSpy shown(&form.errorBoxes(), &ErrorBoxQueue::shown);

    // The box is modal, so the second error comes from the handler directly,
    // as a timer tick's would.
    port->setText(QStringLiteral("one"));
    form.ConnectClick();
    // Changing the field between the two errors tells their messages apart and shows that each
    // text is fixed when the error occurs, not when its box opens.
    port->setText(QStringLiteral("two"));
    form.ConnectClick();
    QCOMPARE(shown.size(), 1);
    // waiting() leaves out the box on screen: two errors give one shown and one waiting.
    QCOMPARE(form.errorBoxes().waiting(), 1);

    QMessageBox *first = form.errorBoxes().currentBox();
    QCOMPARE(first->text(), QStringLiteral("'one' is not a valid integer value."));
    QVERIFY(first->isVisible());
    // Answering the first box brings up the second within the same click, so the checks below need
    // no waiting. The next box is fetched afresh, as the pointer to the first is no longer used.
    first->button(QMessageBox::Ok)->click();

    QCOMPARE(shown.size(), 2);
    QCOMPARE(form.errorBoxes().currentBox()->text(), QStringLiteral("'two' is not a valid integer value."));
    form.errorBoxes().currentBox()->button(QMessageBox::Ok)->click();
    QVERIFY(form.errorBoxes().idle());
    QVERIFY(form.isVisible());
}

// At the font this machine really uses, no caption is cut: labels, buttons,
// the check box and the group titles, which no control may cover either.
void TestWindow::captionsFit()
{
    TForm1 form(iniPath());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    QList<QWidget *> captioned;
    // findChildren goes down through all levels, so the labels inside GroupBox3 are included. The
    // check box counts as a QAbstractButton.
    for (QWidget *widget : form.findChildren<QWidget *>()) {
        if (qobject_cast<QLabel *>(widget) || qobject_cast<QAbstractButton *>(widget)
            || qobject_cast<QGroupBox *>(widget))
            captioned << widget;
    }
    // Twelve labels are Label1 to Label4, MapName, Time, Limit, GameMode and the four teams. The
    // fixed total keeps the loop below from passing on an empty or incomplete list, and has to be
    // raised when a captioned control is added.
    QCOMPARE(captioned.size(), 12 + 5 + 3);  // labels, buttons and check box, groups
    for (const QWidget *widget : std::as_const(captioned))
        QVERIFY2(captionShortfall(widget) == 0, qPrintable(widget->objectName()));

    for (const QGroupBox *group : form.findChildren<QGroupBox *>()) {
        const QRect title = groupTitleRect(group);
        QVERIFY(group->rect().contains(title));
        // Only direct children have geometry in the same coordinates as the title. Those of
        // GroupBox3 are compared when that group has its own turn. Refresh is the close case,
        // starting just 40 pixels in and 8 down inside GroupBox1.
        for (const QWidget *inside : group->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            QVERIFY2(
                !inside->geometry().intersects(title),
                qPrintable(QStringLiteral("%1 covers the title of %2").arg(inside->objectName(), group->objectName())));
    }
}

// The console scrolls to each new line unless the operator has scrolled up.
void TestWindow::consoleFollowsUnlessScrolledUp()
{
    TForm1 form(iniPath());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto *cmd = control<QLineEdit>(form, QStringLiteral("Cmd"));
    QScrollBar *bar = control<QPlainTextEdit>(form, QStringLiteral("Memo"))->verticalScrollBar();

    // Sixty lines in a pane 329 pixels high overflow as soon as a line is taller than about five
    // and a half pixels.
    for (int i = 0; i < 60; ++i) {
        cmd->setText(QStringLiteral("line %1").arg(i));
        pressEnter(form);
    }
    // Without a scroll range, value and maximum would both be 0 and the next comparison would pass
    // without proving anything.
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());

    // The bar of a QPlainTextEdit counts lines, not pixels, so this is the fourth line from the
    // top, far from the end.
    bar->setValue(3);
    cmd->setText(QStringLiteral("while reading"));
    pressEnter(form);
    QCOMPARE(bar->value(), 3);

    // Going back to the end by hand is enough to make the pane follow again; no other reset is
    // needed.
    bar->setValue(bar->maximum());
    const int before = bar->maximum();
    cmd->setText(QStringLiteral("back at the end"));
    pressEnter(form);
    // Proves that the new line lengthened the text, so that being at the maximum means the pane
    // moved and did not merely stay put.
    QVERIFY(bar->maximum() > before);
    QCOMPARE(bar->value(), bar->maximum());
}

void TestWindow::consoleShowsControlCharacters()
{
    TForm1 form(iniPath());
    auto *memo = control<QPlainTextEdit>(form, QStringLiteral("Memo"));
    // Holds an escape character and a NUL in the middle. QStringLiteral carries its length, so the
    // NUL does not end the string.
    control<QLineEdit>(form, QStringLiteral("Cmd"))->setText(QStringLiteral("a\u001bb\u0000c"));
    pressEnter(form);
    // One block means that neither character broke the line, and that the first entry fills the
    // empty document without leaving a blank line around it.
    QCOMPARE(memo->blockCount(), 1);
    // Each control character appears as its Unicode control picture, 0x2400 plus its code: 0x1b
    // becomes U+241B and 0 becomes U+2400. Only the display is changed; LastCommand below keeps
    // the characters as entered.
    QCOMPARE(memo->toPlainText(), QStringLiteral("a\u241bb\u2400c"));
    QCOMPARE(LastCommand, QStringLiteral("a\u001bb\u0000c"));
}

// The pane keeps the newest 100,000 lines; an append beyond them drops the
// oldest, one for one.
void TestWindow::consoleKeepsTheNewestLines()
{
    TForm1 form(iniPath());
    auto *memo = control<QPlainTextEdit>(form, QStringLiteral("Memo"));
    QCOMPARE(memo->maximumBlockCount(), 100000);

    QStringList old;
    old.reserve(100000);
    for (int i = 0; i < 100000; ++i)
        old << QStringLiteral("old %1").arg(i);
    // Fills the pane in one step instead of 100,000 key presses. join() puts no line break after
    // the last entry, so the text has exactly as many blocks as entries and sits right at the
    // limit.
    memo->setPlainText(old.join(u'\n'));
    QCOMPARE(memo->blockCount(), 100000);

    for (int i = 1; i <= 3; ++i) {
        control<QLineEdit>(form, QStringLiteral("Cmd"))->setText(QStringLiteral("new %1").arg(i));
        pressEnter(form);
    }
    QCOMPARE(memo->blockCount(), 100000);
    // Three new lines push out "old 0", "old 1" and "old 2", which leaves "old 3" on top while the
    // total stays at 100,000.
    QCOMPARE(memo->document()->firstBlock().text(), QStringLiteral("old 3"));
    QCOMPARE(memo->document()->lastBlock().text(), QStringLiteral("new 3"));
    QCOMPARE(memo->document()->lastBlock().previous().text(), QStringLiteral("new 2"));
    // Nor does an undo history keep what the pane let go.
    QCOMPARE(memo->document()->availableUndoSteps(), 0);
}

// Supplies main() with a QApplication, which the widgets need, and runs the slots. The moc include
// after it is required because a class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_MAIN(TestWindow)
#include "tst_window.moc"
