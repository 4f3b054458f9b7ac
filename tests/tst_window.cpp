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

using namespace Qt::StringLiterals;

namespace {

void pressEnter(TForm1 &form)
{
    QTest::keyClick(control<QLineEdit>(form, u"Cmd"_s), Qt::Key_Return);
}

QRect groupTitleRect(const QGroupBox *group)
{
    QStyleOptionGroupBox option;
    option.initFrom(group);
    option.text = group->title();
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    return group->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, group);
}

}  // namespace

class tst_Window final : public QObject
{
    Q_OBJECT

private slots:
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
    std::unique_ptr<QTemporaryDir> m_dir;
    QString iniPath() const { return m_dir->filePath(u"admin.ini"_s); }
};

void tst_Window::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    LastCommand.clear();
}

void tst_Window::startUpState_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QVariant>("expected");

    const auto row = [](const char *tag, const QString &name, const QByteArray &property, const QVariant &value) {
        QTest::newRow(tag) << name << property << value;
    };
    row("Connect caption", u"Connect"_s, "text", u"Connect"_s);
    row("Connect enabled", u"Connect"_s, "enabled", true);
    row("Exit caption", u"ExitButton"_s, "text", u"Exit"_s);
    row("Exit enabled", u"ExitButton"_s, "enabled", true);
    row("Refresh caption", u"Refresh"_s, "text", u"Refresh"_s);
    row("Refresh disabled", u"Refresh"_s, "enabled", false);
    row("Shutdown caption", u"Shutdown"_s, "text", u"Shutdown"_s);
    row("Shutdown disabled", u"Shutdown"_s, "enabled", false);
    row("Auto caption", u"Auto"_s, "text", u"Auto (every 5 sec)"_s);
    row("Auto unchecked", u"Auto"_s, "checked", false);
    row("Memo empty", u"Memo"_s, "plainText", QString());
    row("Memo editable", u"Memo"_s, "readOnly", false);
    row("Cmd empty", u"Cmd"_s, "text", QString());
    row("Pass empty", u"Pass"_s, "text", QString());
    // No admin.ini: both come up empty, not with the layout's defaults.
    row("Host empty without admin.ini", u"Host"_s, "text", QString());
    row("Port empty without admin.ini", u"Port"_s, "text", QString());
    row("Label1", u"Label1"_s, "text", u"Server command:"_s);
    row("Label2", u"Label2"_s, "text", u"Password:"_s);
    row("Label3", u"Label3"_s, "text", u"IP"_s);
    row("Label4", u"Label4"_s, "text", u"Port"_s);
    row("MapName", u"MapName"_s, "text", u"Map:"_s);
    row("Time", u"Time"_s, "text", u"Time"_s);
    row("Limit", u"Limit"_s, "text", u"Score Limit:"_s);
    row("GameMode", u"GameMode"_s, "text", u"Game Mode:"_s);
    for (int t = 1; t <= 4; ++t) {
        const QString name = u"team%1"_s.arg(t);
        QTest::newRow(qPrintable(name)) << name << QByteArray("text") << QVariant(name);
    }
    row("GroupBox1 title", u"GroupBox1"_s, "title", u"Game:"_s);
    row("GroupBox2 title", u"GroupBox2"_s, "title", u"Remote Server:"_s);
    row("GroupBox3 title", u"GroupBox3"_s, "title", u"Team scores:"_s);
}

void tst_Window::startUpState()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, property);
    QFETCH(QVariant, expected);

    TForm1 form(iniPath());
    const QWidget *widget = control<QWidget>(form, name);
    QCOMPARE(widget->property(property.constData()), expected);
    QVERIFY(form.errorBoxes().idle());
}

// Positions exactly as designed, at 96 dpi. Sizes are exact where no caption
// can make a control grow; labels size themselves to their text.
void tst_Window::layout_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("designed");
    QTest::addColumn<bool>("exactSize");

    const auto row = [](const QString &name, const QString &parent, QRect designed, bool exact) {
        QTest::newRow(qPrintable(name)) << name << parent << designed << exact;
    };
    row(u"GroupBox2"_s, u"TForm1"_s, {0, 0, 585, 49}, true);
    row(u"Memo"_s, u"TForm1"_s, {0, 56, 345, 329}, true);
    row(u"Label1"_s, u"TForm1"_s, {0, 384, 83, 13}, false);
    row(u"Cmd"_s, u"TForm1"_s, {0, 400, 345, 21}, true);
    row(u"GroupBox1"_s, u"TForm1"_s, {352, 50, 233, 375}, true);
    row(u"Label3"_s, u"GroupBox2"_s, {8, 24, 10, 13}, false);
    row(u"Host"_s, u"GroupBox2"_s, {24, 24, 105, 21}, true);
    row(u"Label4"_s, u"GroupBox2"_s, {136, 24, 19, 13}, false);
    row(u"Port"_s, u"GroupBox2"_s, {160, 24, 41, 21}, true);
    row(u"Label2"_s, u"GroupBox2"_s, {208, 24, 49, 13}, false);
    row(u"Pass"_s, u"GroupBox2"_s, {264, 24, 81, 21}, true);
    row(u"Connect"_s, u"GroupBox2"_s, {376, 16, 97, 27}, false);
    row(u"ExitButton"_s, u"GroupBox2"_s, {504, 16, 73, 27}, false);
    row(u"Refresh"_s, u"GroupBox1"_s, {40, 8, 75, 25}, false);
    row(u"Auto"_s, u"GroupBox1"_s, {40, 32, 113, 17}, false);
    row(u"Shutdown"_s, u"GroupBox1"_s, {168, 8, 57, 25}, false);
    row(u"PlayerList"_s, u"GroupBox1"_s, {8, 48, 217, 233}, true);
    row(u"GroupBox3"_s, u"GroupBox1"_s, {8, 288, 89, 81}, false);
    row(u"MapName"_s, u"GroupBox1"_s, {104, 296, 24, 13}, false);
    row(u"Time"_s, u"GroupBox1"_s, {104, 312, 23, 13}, false);
    row(u"Limit"_s, u"GroupBox1"_s, {104, 328, 55, 13}, false);
    row(u"GameMode"_s, u"GroupBox1"_s, {104, 344, 61, 13}, false);
    for (int t = 1; t <= 4; ++t)
        row(u"team%1"_s.arg(t), u"GroupBox3"_s, {8, 16 * t, 29, 13}, false);
}

void tst_Window::layout()
{
    QFETCH(QString, name);
    QFETCH(QString, parent);
    QFETCH(QRect, designed);
    QFETCH(bool, exactSize);

    TForm1 form(iniPath());
    const QWidget *widget = control<QWidget>(form, name);
    QCOMPARE(widget->parentWidget()->objectName(), parent);
    QCOMPARE(widget->pos(), designed.topLeft());
    if (exactSize) {
        QCOMPARE(widget->size(), designed.size());
    } else if (!qobject_cast<const QLabel *>(widget)) {
        QVERIFY(widget->width() >= designed.width());
        QCOMPARE(widget->height(), designed.height());
    }
    // Whatever grew still lies inside its parent.
    QVERIFY2(widget->parentWidget()->rect().contains(widget->geometry()),
             qPrintable(u"%1 sticks out of %2"_s.arg(name, parent)));
}

void tst_Window::playerListColumns()
{
    TForm1 form(iniPath());
    auto *list = control<QTreeWidget>(form, u"PlayerList"_s);
    QHeaderView *header = list->header();

    const QStringList captions{u"Player Name"_s, u"Score"_s, u"Deaths"_s, u"Ping"_s, u"Team"_s, u"IP"_s, u"Number"_s};
    const QList<int> widths{125, 50, 50, 50, 40, 100, 50};
    const QList<int> minimums{125, 50, 0, 50, 40, 100, 50};
    QCOMPARE(list->columnCount(), 7);
    for (int column = 0; column < 7; ++column) {
        QCOMPARE(list->headerItem()->text(column), captions.at(column));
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
        header->resizeSection(column, 3);
        QCOMPARE(header->sectionSize(column), std::max(3, minimums.at(column)));
    }
}

void tst_Window::windowSettings()
{
    TForm1 form(iniPath());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    QCOMPARE(form.windowTitle(), QString::fromUtf8(AppInfo::Name) + u' ' + QString::fromUtf8(AppInfo::Version));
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
    const QPoint off = form.frameGeometry().center() - available.center();
    const int frame =
        std::max(form.frameGeometry().width() - form.width(), form.frameGeometry().height() - form.height());
    QVERIFY2(qAbs(off.x()) <= frame + 1 && qAbs(off.y()) <= frame + 1,
             qPrintable(u"off centre by %1, %2"_s.arg(off.x()).arg(off.y())));

    const QImage icon(u":/vantor-admin.png"_s);
    QCOMPARE(icon.size(), QSize(32, 32));
    QVERIFY(!icon.hasAlphaChannel());
    QVERIFY(!form.windowIcon().isNull());
    QVERIFY(form.windowIcon().availableSizes().contains(QSize(32, 32)));

    const bool haveDesignFont = QFontDatabase::families().contains(u"MS Sans Serif"_s, Qt::CaseInsensitive);
    const QString family =
        haveDesignFont ? u"MS Sans Serif"_s : QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    QCOMPARE(form.font().family(), family);
    QCOMPARE(form.font().pointSize(), 8);
    QCOMPARE(control<QWidget>(form, u"Memo"_s)->font(), form.font());

    QCOMPARE(form.palette().color(QPalette::Window), form.palette().color(QPalette::Button));
    const QPalette console = control<QPlainTextEdit>(form, u"Memo"_s)->palette();
    QCOMPARE(console.color(QPalette::Base), QColor(0, 0, 0));
    QCOMPARE(console.color(QPalette::Text), QColor(0, 255, 0));
    auto *memo = control<QPlainTextEdit>(form, u"Memo"_s);
    QCOMPARE(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QCOMPARE(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QVERIFY(memo->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff);

    const auto *timer = control<QTimer>(form, u"Timer"_s);
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), 500);
    const auto *refreshTimer = control<QTimer>(form, u"RefreshTimer"_s);
    QVERIFY(refreshTimer->isActive());
    QCOMPARE(refreshTimer->interval(), 5000);

    const auto *popup = control<QMenu>(form, u"PlayerPopup"_s);
    QStringList items;
    for (const QAction *action : popup->actions())
        items << action->objectName() + u'=' + action->text();
    QCOMPARE(items, (QStringList{u"Kick1=Kick"_s, u"Ban1=Ban"_s, u"Admin1=Admin"_s}));
}

void tst_Window::focusOrderAndBuddies()
{
    TForm1 form(iniPath());
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));

    const QStringList order{u"Memo"_s, u"Cmd"_s,  u"PlayerList"_s, u"Auto"_s,      u"Host"_s,
                            u"Port"_s, u"Pass"_s, u"Connect"_s,    u"ExitButton"_s};
    // Refresh and Shutdown are disabled at start and so are skipped.
    QCOMPARE(QApplication::focusWidget()->objectName(), order.first());
    QStringList visited{QApplication::focusWidget()->objectName()};
    for (int i = 1; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(visited, order);

    QCOMPARE(control<QLabel>(form, u"Label3"_s)->buddy(), control<QWidget>(form, u"Host"_s));
    QCOMPARE(control<QLabel>(form, u"Label4"_s)->buddy(), control<QWidget>(form, u"Port"_s));
    QCOMPARE(control<QLabel>(form, u"Label2"_s)->buddy(), control<QWidget>(form, u"Pass"_s));
    QCOMPARE(control<QLabel>(form, u"Label1"_s)->buddy(), control<QWidget>(form, u"Cmd"_s));
}

// What a screen reader says for each control: its own caption, or the label
// beside it, never the title of the group around it.
void tst_Window::accessibleNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("spoken");

    QTest::newRow("Remote Server group") << u"GroupBox2"_s << u"Remote Server:"_s;
    QTest::newRow("Game group") << u"GroupBox1"_s << u"Game:"_s;
    QTest::newRow("team-score group inside Game") << u"GroupBox3"_s << u"Team scores:"_s;
    QTest::newRow("address") << u"Host"_s << u"IP"_s;
    QTest::newRow("port") << u"Port"_s << u"Port"_s;
    QTest::newRow("password") << u"Pass"_s << u"Password:"_s;
    QTest::newRow("command line") << u"Cmd"_s << u"Server command:"_s;
    // No caption of their own: named for what they hold.
    QTest::newRow("console pane") << u"Memo"_s << u"Console"_s;
    QTest::newRow("player list inside Game") << u"PlayerList"_s << u"Player list"_s;
}

void tst_Window::accessibleNames()
{
    QFETCH(QString, name);
    QFETCH(QString, spoken);

    TForm1 form(iniPath());
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(control<QWidget>(form, name));
    QVERIFY(accessible);
    QCOMPARE(accessible->text(QAccessible::Name), spoken);
}

// Whatever style draws the field, and whatever style sheet the desktop lays
// over the application, or a style switched while the window is up.
void tst_Window::passwordShowsStars_data()
{
    QTest::addColumn<QString>("style");
    QTest::addColumn<QString>("appStyleSheet");
    QTest::addColumn<bool>("switchAfterShow");

    QTest::newRow("application style") << QString() << QString() << false;
    for (const QString &key : QStyleFactory::keys()) {
        QTest::addRow("%s", qPrintable(key)) << key << QString() << false;
        QTest::addRow("%s after show", qPrintable(key)) << key << QString() << true;
    }
    QTest::newRow("application style sheet") << QString() << u"QLineEdit { color: navy; }"_s << false;
}

void tst_Window::passwordShowsStars()
{
    QFETCH(QString, style);
    QFETCH(QString, appStyleSheet);
    QFETCH(bool, switchAfterShow);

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
    if (switchAfterShow)
        QApplication::setStyle(style);

    auto *pass = control<QLineEdit>(form, u"Pass"_s);
    QTest::keyClicks(pass, u"s3cr t"_s);
    QCOMPARE(pass->text(), u"s3cr t"_s);
    QCOMPARE(pass->displayText(), u"******"_s);
}

void tst_Window::loadsSettings_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");

    QTest::newRow("both") << QByteArray("[ADMIN]\r\nIP=10.1.2.3\r\nPort=4711\r\n") << u"10.1.2.3"_s << u"4711"_s;
    QTest::newRow("only the address") << QByteArray("[ADMIN]\r\nIP=game.example\r\n") << u"game.example"_s << QString();
    QTest::newRow("no ADMIN section") << QByteArray("[OTHER]\r\nIP=1.1.1.1\r\n") << QString() << QString();
    QTest::newRow("port that is no number") << QByteArray("[ADMIN]\nPort=abc\n") << QString() << u"abc"_s;
}

void tst_Window::loadsSettings()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, host);
    QFETCH(QString, port);

    QVERIFY(writeFile(iniPath(), file));
    TForm1 form(iniPath());
    QCOMPARE(control<QLineEdit>(form, u"Host"_s)->text(), host);
    QCOMPARE(control<QLineEdit>(form, u"Port"_s)->text(), port);
    QVERIFY(form.errorBoxes().idle());
}

void tst_Window::unreadableSettingsShowErrorAndKeepDefaults()
{
    // A directory where the file should be: it exists but cannot be read.
    QVERIFY(QDir().mkpath(iniPath()));
    TForm1 form(iniPath());

    QCOMPARE(control<QLineEdit>(form, u"Host"_s)->text(), u"127.0.0.1"_s);
    QCOMPARE(control<QLineEdit>(form, u"Port"_s)->text(), u"23073"_s);
    QMessageBox *box = form.errorBoxes().currentBox();
    QVERIFY(box);
    QCOMPARE(box->text(), u"Cannot open file %1."_s.arg(iniPath()));
}

// The box is answered first; only then does the window come up, with the
// layout's address and port.
void tst_Window::startUpErrorIsDismissedBeforeTheWindowShows()
{
    QVERIFY(QDir().mkpath(iniPath()));
    TForm1 form(iniPath());
    form.showAfterStartUpErrors();

    QMessageBox *box = form.errorBoxes().currentBox();
    QVERIFY(box);
    QTRY_VERIFY(box->isVisible());
    QVERIFY(!form.isVisible());
    QCOMPARE(box->text(), u"Cannot open file %1."_s.arg(iniPath()));
    QCOMPARE(box->windowTitle(), u"Vantor Admin"_s);
    QCOMPARE(box->icon(), QMessageBox::Critical);
    QCOMPARE(box->standardButtons(), QMessageBox::Ok);

    box->button(QMessageBox::Ok)->click();
    QVERIFY(form.isVisible());
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(control<QLineEdit>(form, u"Host"_s)->text(), u"127.0.0.1"_s);
    QCOMPARE(control<QLineEdit>(form, u"Port"_s)->text(), u"23073"_s);
    QVERIFY(form.errorBoxes().idle());

    // A later box leaves the window where it is.
    control<QLineEdit>(form, u"Port"_s)->setText(u"x"_s);
    form.ConnectClick();
    form.errorBoxes().currentBox()->button(QMessageBox::Ok)->click();
    QVERIFY(form.isVisible());
}

void tst_Window::closeSavesSettings()
{
    TForm1 form(iniPath());
    form.show();
    QTest::keyClicks(control<QLineEdit>(form, u"Host"_s), u"10.0.0.5"_s);
    QTest::keyClicks(control<QLineEdit>(form, u"Port"_s), u"4000"_s);
    QTest::keyClicks(control<QLineEdit>(form, u"Pass"_s), u"never stored"_s);

    QVERIFY(form.close());
    QVERIFY(!form.isVisible());
    QCOMPARE(readFile(iniPath()), QByteArray("[ADMIN]\r\nIP=10.0.0.5\r\nPort=4000\r\n"));
    QVERIFY(form.errorBoxes().idle());
}

void tst_Window::closeWithUnwritableSettingsReportsOnceAndCloses()
{
    const QString path = m_dir->filePath(u"missing/admin.ini"_s);
    TForm1 form(path);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QSignalSpy shown(&form.errorBoxes(), &ErrorBoxQueue::shown);

    QVERIFY(!form.close());
    QVERIFY(form.isVisible());
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.at(0).at(0).toString(), u"Unable to write to %1."_s.arg(path));

    form.errorBoxes().currentBox()->button(QMessageBox::Ok)->click();
    QTRY_VERIFY(!form.isVisible());
    QCOMPARE(shown.size(), 1);
    QVERIFY(!QFile::exists(path));
}

void tst_Window::badPortShowsErrorBox_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("text");

    QTest::newRow("letters") << u"abc"_s << u"'abc' is not a valid integer value."_s;
    QTest::newRow("empty") << QString() << u"'' is not a valid integer value."_s;
    QTest::newRow("trailing blank") << u"23073 "_s << u"'23073 ' is not a valid integer value."_s;
}

void tst_Window::badPortShowsErrorBox()
{
    QFETCH(QString, port);
    QFETCH(QString, text);

    TForm1 form(iniPath());
    control<QLineEdit>(form, u"Host"_s)->setText(u"127.0.0.1"_s);
    control<QLineEdit>(form, u"Port"_s)->setText(port);
    QSignalSpy shown(&form.errorBoxes(), &ErrorBoxQueue::shown);

    QTest::mouseClick(control<QPushButton>(form, u"Connect"_s), Qt::LeftButton);
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.at(0).at(0).toString(), text);
    QCOMPARE(control<QPushButton>(form, u"Connect"_s)->text(), u"Connect"_s);
    QVERIFY(!control<AdminClient>(form, u"Client"_s)->connecting());
}

void tst_Window::errorsWhileABoxIsOpenWaitTheirTurn()
{
    TForm1 form(iniPath());
    form.show();
    auto *port = control<QLineEdit>(form, u"Port"_s);
    QSignalSpy shown(&form.errorBoxes(), &ErrorBoxQueue::shown);

    // The box is modal, so the second error comes from the handler directly,
    // as a timer tick's would.
    port->setText(u"one"_s);
    form.ConnectClick();
    port->setText(u"two"_s);
    form.ConnectClick();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(form.errorBoxes().waiting(), 1);

    QMessageBox *first = form.errorBoxes().currentBox();
    QCOMPARE(first->text(), u"'one' is not a valid integer value."_s);
    QVERIFY(first->isVisible());
    first->button(QMessageBox::Ok)->click();

    QCOMPARE(shown.size(), 2);
    QCOMPARE(form.errorBoxes().currentBox()->text(), u"'two' is not a valid integer value."_s);
    form.errorBoxes().currentBox()->button(QMessageBox::Ok)->click();
    QVERIFY(form.errorBoxes().idle());
    QVERIFY(form.isVisible());
}

// At the font this machine really uses, no caption is cut: labels, buttons,
// the check box and the group titles, which no control may cover either.
void tst_Window::captionsFit()
{
    TForm1 form(iniPath());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    QList<QWidget *> captioned;
    for (QWidget *widget : form.findChildren<QWidget *>()) {
        if (qobject_cast<QLabel *>(widget) || qobject_cast<QAbstractButton *>(widget)
            || qobject_cast<QGroupBox *>(widget))
            captioned << widget;
    }
    QCOMPARE(captioned.size(), 12 + 5 + 3);  // labels, buttons and check box, groups
    for (const QWidget *widget : std::as_const(captioned))
        QVERIFY2(captionShortfall(widget) == 0, qPrintable(widget->objectName()));

    for (const QGroupBox *group : form.findChildren<QGroupBox *>()) {
        const QRect title = groupTitleRect(group);
        QVERIFY(group->rect().contains(title));
        for (const QWidget *inside : group->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            QVERIFY2(!inside->geometry().intersects(title),
                     qPrintable(u"%1 covers the title of %2"_s.arg(inside->objectName(), group->objectName())));
    }
}

// The console scrolls to each new line unless the operator has scrolled up.
void tst_Window::consoleFollowsUnlessScrolledUp()
{
    TForm1 form(iniPath());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto *cmd = control<QLineEdit>(form, u"Cmd"_s);
    QScrollBar *bar = control<QPlainTextEdit>(form, u"Memo"_s)->verticalScrollBar();

    for (int i = 0; i < 60; ++i) {
        cmd->setText(u"line %1"_s.arg(i));
        pressEnter(form);
    }
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());

    bar->setValue(3);
    cmd->setText(u"while reading"_s);
    pressEnter(form);
    QCOMPARE(bar->value(), 3);

    bar->setValue(bar->maximum());
    const int before = bar->maximum();
    cmd->setText(u"back at the end"_s);
    pressEnter(form);
    QVERIFY(bar->maximum() > before);
    QCOMPARE(bar->value(), bar->maximum());
}

void tst_Window::consoleShowsControlCharacters()
{
    TForm1 form(iniPath());
    auto *memo = control<QPlainTextEdit>(form, u"Memo"_s);
    control<QLineEdit>(form, u"Cmd"_s)->setText(u"a\u001bb\u0000c"_s);
    pressEnter(form);
    QCOMPARE(memo->blockCount(), 1);
    QCOMPARE(memo->toPlainText(), u"a\u241bb\u2400c"_s);
    QCOMPARE(LastCommand, u"a\u001bb\u0000c"_s);
}

// The pane keeps the newest 100,000 lines; an append beyond them drops the
// oldest, one for one.
void tst_Window::consoleKeepsTheNewestLines()
{
    TForm1 form(iniPath());
    auto *memo = control<QPlainTextEdit>(form, u"Memo"_s);
    QCOMPARE(memo->maximumBlockCount(), 100000);

    QStringList old;
    old.reserve(100000);
    for (int i = 0; i < 100000; ++i)
        old << u"old %1"_s.arg(i);
    memo->setPlainText(old.join(u'\n'));
    QCOMPARE(memo->blockCount(), 100000);

    for (int i = 1; i <= 3; ++i) {
        control<QLineEdit>(form, u"Cmd"_s)->setText(u"new %1"_s.arg(i));
        pressEnter(form);
    }
    QCOMPARE(memo->blockCount(), 100000);
    QCOMPARE(memo->document()->firstBlock().text(), u"old 3"_s);
    QCOMPARE(memo->document()->lastBlock().text(), u"new 3"_s);
    QCOMPARE(memo->document()->lastBlock().previous().text(), u"new 2"_s);
    // Nor does an undo history keep what the pane let go.
    QCOMPARE(memo->document()->availableUndoSteps(), 0);
}

QTEST_MAIN(tst_Window)
#include "tst_window.moc"
