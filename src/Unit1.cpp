// SPDX-License-Identifier: GPL-3.0-or-later
#include "Unit1.h"

#include "admin/ProtocolLines.h"
#include "settings/AdminIni.h"
#include "text/Cp1252.h"
#include "ui_Unit1.h"
#include "version.h"
#include "window/AccessibleNames.h"
#include "window/CaptionCellDelegate.h"
#include "window/CaptionFit.h"
#include "window/ClassicGroupBoxStyle.h"
#include "window/ColumnMinimumWidths.h"
#include "window/ConsoleFind.h"
#include "window/ConsoleText.h"
#include "window/ScreenText.h"
#include "window/WholeEditLimit.h"

#include <QAbstractButton>
#include <QAction>
#include <QClipboard>
#include <QCloseEvent>
#include <QCursor>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPalette>
#include <QScreen>
#include <QShortcut>

#include <array>

// Builds the console window and passes its events to the TCP client, the connection logic and the
// settings file. The constructor sets up the controls, connects signals and starts both timers
// before it loads the settings, so that a load error can already be shown. Typed lines and the
// player menu's commands both end in CmdKeyPress, which sends or echoes them and records them for
// recall. In the other direction m_connection works on the window through its AdminView methods,
// with applyBlock filling the list and labels. Errors go through m_errorBoxes, whose allClosed
// signal also completes a delayed start or close.
TForm1 *Form1 = nullptr;
TRefreshBlock RefreshBlock{};
QString LastCommand;

namespace {

const QString DesignFontFamily = QStringLiteral("MS Sans Serif");
constexpr int DesignFontPointSize = 8;
constexpr QSize ClientSize{590, 425};
const QString SaveAsCaption = QStringLiteral("Save As\u2026");
const QString ConsoleFileName = QStringLiteral("console.txt");

// One column of the player list in pixels: the width it starts with and the limit handed to
// keepMinimumWidths.
struct Column
{
    int width;
    int minimum;  // 0: none
};

// Player Name, Score, Deaths, Ping, Team, IP, Number.
constexpr std::array<Column, 7> PlayerColumns{{
    {125, 125},
    {50, 50},
    {50, 0},
    {50, 50},
    {40, 40},
    {100, 100},
    {50, 50},
}};

// Gives size 8 in either case; only the family falls back to the desktop's general font. It needs
// a running QApplication, as QFontDatabase does.
QFont windowFont()
{
    // Only a font that is really installed under the design name; a
    // substitute that fontconfig would pick for it could be anything.
    const bool haveDesignFont = QFontDatabase::families().contains(DesignFontFamily, Qt::CaseInsensitive);
    QFont font(haveDesignFont ? DesignFontFamily : QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
    font.setPointSize(DesignFontPointSize);
    return font;
}

// Shift and the keypad flag do not count, so Shift+Enter and the keypad's Enter are plain keys,
// while Ctrl+Backspace stays with the line edit.
bool isPlainKey(const QKeyEvent *event)
{
    return !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
}

}  // namespace

// Client is declared before m_connection, which takes a reference to it. The window hands itself
// over as the view here too, but its controls exist only after setupUi, so no AdminView method may
// run before that. The members that have the window as parent are destroyed before QObject deletes
// its children, so none is deleted twice.
TForm1::TForm1(const QString &settingsPath, QWidget *parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::TForm1>())
    , m_settingsPath(settingsPath)
    , Client(this)
    , m_connection(*this, Client, RefreshBlock, this)
    , Timer(this)
    , RefreshTimer(this)
    , PlayerPopup(this)
    , m_errorBoxes(this)
{
    ui->setupUi(this);
    setUpWindow();
    setUpPlayerList();
    setUpPlayerPopup();
    fitCaptions();
    Window::nameAfterCaptions(this);

    keepOnOneLine(ui->Host);
    keepOnOneLine(ui->Port);
    keepOnOneLine(ui->Pass);
    keepOnOneLine(ui->Cmd);
    // The filter sees Enter, Backspace, Up and Down before the line edit acts on them.
    ui->Cmd->installEventFilter(this);
    Window::refuseOverlongEdits(ui->Cmd, CommandMaxLength);

    Client.setObjectName(QStringLiteral("Client"));
    m_connection.setObjectName(QStringLiteral("AdminConnection"));
    connect(ui->Connect, &QPushButton::clicked, this, &TForm1::ConnectClick);
    connect(&Client, &Admin::AdminClient::connected, this, &TForm1::ClientConnected);
    connect(&Client, &Admin::AdminClient::disconnected, this, &TForm1::ClientDisconnected);
    connect(ui->ExitButton, &QPushButton::clicked, this, &TForm1::ExitButtonClick);
    connect(ui->Refresh, &QPushButton::clicked, this, &TForm1::RefreshClick);
    connect(ui->Shutdown, &QPushButton::clicked, this, &TForm1::ShutdownClick);
    connect(Kick1, &QAction::triggered, this, &TForm1::Kick1Click);
    connect(Ban1, &QAction::triggered, this, &TForm1::Ban1Click);
    connect(Admin1, &QAction::triggered, this, &TForm1::Admin1Click);
    connect(&m_errorBoxes, &Window::ErrorBoxQueue::allClosed, this, &TForm1::onErrorBoxesClosed);
    auto *find = new QShortcut(QKeySequence::Find, this, this, &TForm1::MemoFind);
    find->setObjectName(QStringLiteral("FindShortcut"));
    ui->Memo->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui->Memo, &QWidget::customContextMenuRequested, this, &TForm1::MemoContextPopup);
    connect(ui->Cmd, &QLineEdit::inputRejected, this, [this] {
        showError(QStringLiteral("Text too long for the command line: it takes at most %1 characters.")
                      .arg(CommandMaxLength));
    });

    Timer.setObjectName(QStringLiteral("Timer"));
    Timer.setInterval(PollInterval);
    connect(&Timer, &QTimer::timeout, this, &TForm1::TimerTimer);
    // Both timers run from here on, connected or not, and first fire once the event loop runs.
    // With 500 ms and 5000 ms there are about ten polls to one automatic refresh.
    Timer.start();
    RefreshTimer.setObjectName(QStringLiteral("RefreshTimer"));
    RefreshTimer.setInterval(RefreshInterval);
    connect(&RefreshTimer, &QTimer::timeout, this, &TForm1::RefreshTimerTimer);
    RefreshTimer.start();

    // Comes last because a failed load shows an error box: the queue and its allClosed connection
    // must be in place by then.
    FormCreate();
}

// Defined here, where Ui::TForm1 is a complete type; the unique_ptr could not delete it from the
// header.
TForm1::~TForm1() = default;

void TForm1::showAfterStartUpErrors()
{
    // With no box open allClosed would not come, so the window is shown directly. Otherwise the
    // connection serves a single time; a lasting one would show the window again after every later
    // error.
    if (m_errorBoxes.idle())
        show();
    else
        connect(&m_errorBoxes, &Window::ErrorBoxQueue::allClosed, this, &QWidget::show, Qt::SingleShotConnection);
}

void TForm1::setUpWindow()
{
    // CustomizeWindowHint switches off the default decorations, so the title bar has just what is
    // named here. There is no maximize button, in keeping with the fixed size.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFixedSize(ClientSize);
    setWindowTitle(QStringLiteral("%1 %2").arg(QString::fromUtf8(AppInfo::Name), QString::fromUtf8(AppInfo::Version)));
    // The window's icon is the program's icon: the error boxes, its children, show it too.
    setWindowIcon(QIcon(QStringLiteral(":/vantor-admin.png")));
    // The controls inherit this font, so captions can be measured only after this line;
    // fitCaptions and setUpPlayerPopup rely on that order.
    setFont(windowFont());

    // setStyle does not take ownership, so one style object can serve all three boxes.
    auto *groupStyle = new Window::ClassicGroupBoxStyle(this);
    for (QGroupBox *group : {ui->GroupBox1, ui->GroupBox2, ui->GroupBox3})
        group->setStyle(groupStyle);

    QPalette windowPalette = palette();
    // The window's background takes the button brush, so the area between the controls has the
    // same colour as the buttons' palette entry.
    windowPalette.setBrush(QPalette::Window, windowPalette.brush(QPalette::Button));
    setPalette(windowPalette);
    setAutoFillBackground(true);

    QPalette console = ui->Memo->palette();
    console.setColor(QPalette::Base, Qt::black);
    console.setColor(QPalette::Text, QColor(0, 255, 0));
    ui->Memo->setPalette(console);
    // Also ends the pane's undo history, which would keep every line again.
    ui->Memo->setMaximumBlockCount(ConsoleCapacity);

    // Centres within the area that panels leave free. A free area of 1920 by 1080 at the origin
    // puts the 590 by 425 window's top left corner at 665, 327. Without a screen the position is
    // left to the window system.
    if (const QScreen *desktop = screen()) {
        QRect centred(QPoint(), size());
        centred.moveCenter(desktop->availableGeometry().center());
        move(centred.topLeft());
    }
    ui->Memo->setFocus();
}

void TForm1::setUpPlayerList()
{
    QHeaderView *header = ui->PlayerList->header();
    header->setSectionsClickable(false);
    header->setSectionsMovable(false);
    // The header's own minimum applies to all columns alike. At zero it no longer holds back the
    // third column, which has no minimum of its own; the others get theirs from keepMinimumWidths.
    header->setMinimumSectionSize(0);
    QList<int> minimums;
    // The index in the table is the column number, so the table must stay in the order of the
    // header's columns.
    for (int column = 0; column < int(PlayerColumns.size()); ++column) {
        header->resizeSection(column, PlayerColumns[column].width);
        minimums.append(PlayerColumns[column].minimum);
    }
    Window::keepMinimumWidths(header, minimums);
    ui->PlayerList->setItemDelegate(new Window::CaptionCellDelegate(ui->PlayerList));
    // Right clicks and the menu key are handled by the filter, so that one
    // click opens the menu once.
    ui->PlayerList->viewport()->setContextMenuPolicy(Qt::PreventContextMenu);
    // Two filters are needed: mouse presses go to the viewport, key presses to the list itself.
    ui->PlayerList->viewport()->installEventFilter(this);
    ui->PlayerList->installEventFilter(this);
}

// Must run before the constructor connects the three actions, which are null until now, and after
// setUpWindow, whose font the menu copies. The menu owns the actions.
void TForm1::setUpPlayerPopup()
{
    PlayerPopup.setObjectName(QStringLiteral("PlayerPopup"));
    Kick1 = PlayerPopup.addAction(QStringLiteral("Kick"));
    Kick1->setObjectName(QStringLiteral("Kick1"));
    Ban1 = PlayerPopup.addAction(QStringLiteral("Ban"));
    Ban1->setObjectName(QStringLiteral("Ban1"));
    Admin1 = PlayerPopup.addAction(QStringLiteral("Admin"));
    Admin1->setObjectName(QStringLiteral("Admin1"));
    PlayerPopup.setFont(font());
}

// Fits only the captions present now. Text that changes later is fitted where it is set, in
// setLabelText and setConnectCaption.
void TForm1::fitCaptions()
{
    // Labels size themselves to their text; the rest only ever grow.
    const auto labels = findChildren<QLabel *>();
    for (QLabel *label : labels)
        label->adjustSize();
    const auto buttons = findChildren<QAbstractButton *>();
    for (QAbstractButton *button : buttons)
        Window::fitCaption(button);
    const auto groups = findChildren<QGroupBox *>();
    for (QGroupBox *group : groups)
        Window::fitCaption(group);
}

// Server text goes through visibleControls first, so a control character in a map name is not
// drawn raw. Without the resize a longer text would be cut off at the old width.
void TForm1::setLabelText(QLabel *label, const QString &text)
{
    label->setText(Text::visibleControls(text));
    label->adjustSize();
}

void TForm1::keepOnOneLine(QLineEdit *edit)
{
    // Only edits by the operator (typing, paste, drop) can bring line breaks;
    // text set by the program, such as a player's name, stays byte for byte.
    connect(edit, &QLineEdit::textEdited, this, [edit](const QString &text) {
        const Window::FlatLine flat = Window::flattenLineBreaks(text, edit->cursorPosition());
        // An edit without line breaks must not reach setText, which would clear the undo history
        // and the selection.
        if (flat.text == text)
            return;
        // setText does not emit textEdited, so this handler does not call itself. It does move the
        // cursor to the end, hence the next step.
        edit->setText(flat.text);
        edit->setCursorPosition(flat.cursor);
    });
}

QString TForm1::settingsPath() const
{
    return m_settingsPath.isEmpty() ? Settings::adminIniLocation() : m_settingsPath;
}

Window::ErrorBoxQueue &TForm1::errorBoxes()
{
    return m_errorBoxes;
}

Window::ConsoleFind *TForm1::consoleFind() const
{
    return m_find;
}

// ---- Settings

void TForm1::FormCreate()
{
    LoadConfig(settingsPath());
}

void TForm1::LoadConfig(const QString &FileName)
{
    const Settings::AdminIniRead read = Settings::readAdminIni(FileName);
    // On failure both fields keep the text they had.
    if (!read.ok) {
        showError(read.error);
        return;
    }
    ui->Host->setText(read.values.ip);
    ui->Port->setText(read.values.port);
}

QString TForm1::SaveConfig(const QString &FileName)
{
    // The password is not passed on, and LoadConfig does not fill it in either.
    return Settings::writeAdminIni(FileName, {ui->Host->text(), ui->Port->text()});
}

void TForm1::closeEvent(QCloseEvent *event)
{
    FormClose(*event);
}

// A close event arrives accepted, so returning lets the window close and only ignore() keeps it
// open. A failed save takes two passes: the first ignores the event, sets the flag and shows the
// box; dismissing the box makes onErrorBoxesClosed call close(), and the second pass finds the
// flag, clears it and leaves without trying to save again.
void TForm1::FormClose(QCloseEvent &event)
{
    if (m_closeAfterErrorBox) {
        m_closeAfterErrorBox = false;
        return;
    }
    const QString error = SaveConfig(settingsPath());
    if (error.isEmpty())
        return;
    // The operator learns once that the file was not written and is then let
    // go, rather than being kept in a window that cannot be closed.
    event.ignore();
    // Set before the box is shown, so that the flag is there whenever allClosed arrives.
    m_closeAfterErrorBox = true;
    showError(error);
}

void TForm1::onErrorBoxesClosed()
{
    // The signal comes after unrelated errors too; only the flag tells that a close is waiting. If
    // several boxes are queued, the close waits for the last one.
    if (m_closeAfterErrorBox)
        close();
}

// ---- Connection

void TForm1::ConnectClick()
{
    m_connection.ConnectClick();
}

void TForm1::ClientConnected()
{
    m_connection.ClientConnected();
}

void TForm1::ClientDisconnected()
{
    m_connection.ClientDisconnected();
}

void TForm1::TimerTimer()
{
    m_connection.TimerTimer();
}

// ---- Operator commands

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->Cmd && event->type() == QEvent::KeyPress)
        return cmdKeyEvent(static_cast<QKeyEvent *>(event));

    if (watched == ui->PlayerList->viewport() && event->type() == QEvent::MouseButtonPress) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        // Other buttons go on to the list, which selects as usual.
        if (mouse->button() != Qt::RightButton) {
            PlayerListMouseDown(mouse->button());
            return false;
        }
        // The list's own part of a right click: the row under the mouse
        // becomes the one the menu acts on.
        if (QTreeWidgetItem *item = ui->PlayerList->itemAt(mouse->position().toPoint()))
            ui->PlayerList->setCurrentItem(item, 0);
        // A click below the last row finds no item and leaves the selection as it was. The press
        // is consumed here, so the list does not handle it a second time.
        ui->PlayerList->setFocus(Qt::MouseFocusReason);
        PlayerListMouseDown(mouse->button());
        return true;
    }

    if (watched == ui->PlayerList && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Taken before the list's own copy, which would use the current cell and so could copy a
        // column other than the name.
        if (key->matches(QKeySequence::Copy)) {
            PlayerListCopy();
            return true;
        }
        if (key->key() == Qt::Key_Menu || (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier)) {
            popUpPlayerMenuAtSelection();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Turns a key press into the character that CmdKeyPress expects. The result is the filter's
// answer: true keeps the key from the line edit, false lets it edit as usual.
bool TForm1::cmdKeyEvent(QKeyEvent *event)
{
    if (!isPlainKey(event))
        return false;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        QChar key = u'\r';
        CmdKeyPress(key);
        return true;
    }
    case Qt::Key_Backspace: {
        QChar key = u'\b';
        CmdKeyPress(key);
        // A cleared key is a backspace that recalled: it deletes nothing.
        return key.isNull();
    }
    case Qt::Key_Up:
    case Qt::Key_Down: {
        const QString current = ui->Cmd->text();
        const QString shown = event->key() == Qt::Key_Up ? m_history.older(current) : m_history.newer(current);
        // At the end of the history the text stays the same; skipping setText then keeps the
        // cursor and the undo history.
        if (shown != current)
            ui->Cmd->setText(shown);
        return true;
    }
    default:
        return false;
    }
}

// Takes the line from the command field rather than as an argument, so playerCommand can reuse it
// by filling the field first. Key is passed by reference so that it can be cleared to report a
// handled Backspace.
void TForm1::CmdKeyPress(QChar &Key)
{
    if (Key == u'\r') {
        const QString text = ui->Cmd->text();
        // A line that cannot be sent stays in the command line, and
        // LastCommand keeps what it had.
        bool done = true;
        // Connected() stays true after the server has gone until its loss has been dealt with,
        // while WriteLn already refuses. In that gap done becomes false and the text is kept.
        // Without a connection the line is only echoed in the pane, which counts as done.
        if (Client.Connected())
            done = Client.WriteLn(Text::Cp1252::fromText(text));
        else
            appendConsoleLine(text);
        if (done) {
            // An empty line counts as well: when connected it goes out as a bare line end, and
            // LastCommand becomes empty.
            LastCommand = text;
            m_history.add(text);
            ui->Cmd->clear();
        }
    }
    if (Key == u'\b' && ui->Cmd->text().isEmpty()) {
        ui->Cmd->setText(LastCommand);
        // Tells cmdKeyEvent to consume the key. Otherwise the line edit would still act on it, and
        // a recalled "status" would at once become "statu".
        Key = QChar();
    }
}

void TForm1::RefreshClick()
{
    // applyBlock only appends, so the old rows must go first or players would be listed twice.
    // Without a connection WriteLn sends nothing and the list stays empty.
    ui->PlayerList->clear();
    Client.WriteLn(Admin::ProtocolLines::Refresh);
}

void TForm1::RefreshTimerTimer()
{
    // While minimized the list keeps its last rows; after restoring, the next tick is at most five
    // seconds away.
    if (ui->Auto->isChecked() && !isMinimized())
        RefreshClick();
}

void TForm1::ShutdownClick()
{
    Client.WriteLn(Admin::ProtocolLines::Shutdown);
}

void TForm1::ExitButtonClick()
{
    // Disconnect emits disconnected() before it closes the socket, so a farewell line written by a
    // handler still goes out. This comes before the save, so a failed save leaves the window open
    // but offline.
    if (Client.Connected())
        Client.Disconnect();
    // The close-after-box flag is not set here, so after a failed save the window stays open once
    // the box is dismissed. After a good save close() runs FormClose, which writes the same two
    // values again.
    if (const QString error = SaveConfig(settingsPath()); !error.isEmpty()) {
        showError(error);
        return;
    }
    close();
}

void TForm1::PlayerListMouseDown(Qt::MouseButton Button)
{
    if (Button == Qt::RightButton)
        popUpPlayerMenu(QCursor::pos());
}

void TForm1::popUpPlayerMenu(const QPoint &globalPos)
{
    // A request while the menu is open is dropped, so the menu does not jump to a new place.
    if (!PlayerPopup.isVisible())
        PlayerPopup.popup(globalPos);
}

void TForm1::popUpPlayerMenuAtSelection()
{
    const int row = selectedRow();
    // Without a selection the empty rectangle is invalid, and the menu opens at the top left of
    // the list instead of under a row.
    const QRect cell = row < 0 ? QRect() : ui->PlayerList->visualItemRect(ui->PlayerList->topLevelItem(row));
    popUpPlayerMenu(ui->PlayerList->viewport()->mapToGlobal(cell.isValid() ? cell.bottomLeft() : QPoint()));
}

void TForm1::Kick1Click()
{
    playerCommand(Admin::ProtocolLines::KickPrefix);
}

void TForm1::Ban1Click()
{
    playerCommand(Admin::ProtocolLines::BanPrefix);
}

void TForm1::Admin1Click()
{
    playerCommand(Admin::ProtocolLines::AdminPrefix);
}

// Returns -1 when nothing is selected; callers must check before using it as an index.
int TForm1::selectedRow() const
{
    const QList<QTreeWidgetItem *> selected = ui->PlayerList->selectedItems();
    return selected.isEmpty() ? -1 : ui->PlayerList->indexOfTopLevelItem(selected.first());
}

void TForm1::playerCommand(const QByteArray &prefix)
{
    // The menu does not stop the timers, so an automatic refresh can empty the list while it is
    // open. The row is therefore looked up only now, and a selection that has gone means no
    // command is sent.
    const int rows = ui->PlayerList->topLevelItemCount();
    if (rows == 0)
        return;
    const int index = selectedRow();
    if (index < 0 || index > rows - 1)
        return;
    // The name as the server sent it, not as the list draws it.
    const QByteArray name = ui->PlayerList->topLevelItem(index)->data(0, Qt::UserRole).toByteArray();
    // A line break inside the name would end the command early, and the rest of the name would
    // reach the server as a command line of its own.
    if (name.contains('\r') || name.contains('\n'))
        return;
    // Windows-1252 maps every byte to one character and back, so the line
    // that goes out is exactly the prefix and the name's bytes.
    ui->Cmd->setText(Text::Cp1252::toText(prefix + name));
    // Handled as if the operator had typed it: it replaces what was in the command line, enters
    // the history and LastCommand, stays in the field if it cannot be sent, and is only echoed
    // when offline.
    QChar key = u'\r';
    CmdKeyPress(key);
}

// ---- Helpers: find, save, copy

void TForm1::MemoFind()
{
    // Made once and then kept; from then on appendConsoleLine routes each new line through it.
    if (!m_find)
        m_find = new Window::ConsoleFind(ui->Memo);
    m_find->open();
}

void TForm1::MemoContextPopup(const QPoint &pos)
{
    QMenu *menu = ui->Memo->createStandardContextMenu(pos);
    // The caller owns this menu, and popup() returns while it is still open, so it has to delete
    // itself on closing.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setObjectName(QStringLiteral("MemoPopup"));
    menu->addSeparator();
    QAction *saveAs = menu->addAction(SaveAsCaption);
    saveAs->setObjectName(QStringLiteral("SaveAs1"));
    connect(saveAs, &QAction::triggered, this, &TForm1::MemoSaveAsClick);
    menu->popup(ui->Memo->viewport()->mapToGlobal(pos));
}

void TForm1::MemoSaveAsClick()
{
    const QString path = QFileDialog::getSaveFileName(this, SaveAsCaption, ConsoleFileName,
                                                      QStringLiteral("Text files (*.txt);;All files (*)"));
    // An empty path means the dialog was cancelled. The timers ran on while it was open, so the
    // file gets the pane's text as it is now, not as it was at the click.
    if (!path.isEmpty())
        SaveConsole(path);
}

bool TForm1::SaveConsole(const QString &path)
{
    const QString error = Window::saveConsoleText(*ui->Memo->document(), path);
    if (!error.isEmpty())
        showError(error);
    return error.isEmpty();
}

void TForm1::PlayerListCopy()
{
    // The name as the list shows it: a control character that the server
    // put in a name must not reach a terminal through a paste.
    const int row = selectedRow();
    // With no row selected the clipboard keeps what it holds.
    if (row >= 0)
        QGuiApplication::clipboard()->setText(ui->PlayerList->topLevelItem(row)->text(0));
}

// ---- AdminView

QString TForm1::hostText() const
{
    return ui->Host->text();
}

QString TForm1::portText() const
{
    return ui->Port->text();
}

QString TForm1::passText() const
{
    return ui->Pass->text();
}

void TForm1::appendConsoleLine(const QString &line)
{
    // QPlainTextEdit follows the new line only while the last line is in
    // view, so an operator who scrolled up to read is left there.
    const QString shown = Text::visibleControls(line);
    if (m_find)
        m_find->keepViewWhile([&] { ui->Memo->appendPlainText(shown); });
    else
        ui->Memo->appendPlainText(shown);
}

void TForm1::setConnectCaption(const QString &caption)
{
    ui->Connect->setText(caption);
    Window::fitCaption(ui->Connect);
}

void TForm1::setRefreshEnabled(bool enabled)
{
    ui->Refresh->setEnabled(enabled);
}

void TForm1::setShutdownEnabled(bool enabled)
{
    ui->Shutdown->setEnabled(enabled);
}

// Adds the block's rows after those already in the list and relies on RefreshClick to have cleared
// it. The items are collected first and inserted in one call, after which the list owns them.
void TForm1::applyBlock(const Admin::DecodedBlock &block)
{
    QList<QTreeWidgetItem *> items;
    items.reserve(block.rows.size());
    for (const Admin::PlayerRow &row : block.rows) {
        auto *item = new QTreeWidgetItem(QStringList{Text::visibleControls(row.caption)} + row.subItems);
        // Column 0 shows a cleaned caption, which may differ from the real name. The raw bytes are
        // kept beside it for playerCommand, since the server would not recognise the drawn form.
        item->setData(0, Qt::UserRole, row.name);
        items.append(item);
    }
    ui->PlayerList->addTopLevelItems(items);

    setLabelText(ui->MapName, block.mapName);
    const std::array<QLabel *, 4> teams{ui->team1, ui->team2, ui->team3, ui->team4};
    for (size_t t = 0; t < teams.size(); ++t)
        setLabelText(teams[t], block.teamScores[t]);
    setLabelText(ui->Time, block.time);
    setLabelText(ui->Limit, block.limit);
    // A block without a game mode leaves the label's earlier text in place.
    if (block.gameMode)
        setLabelText(ui->GameMode, *block.gameMode);
}

void TForm1::showError(const QString &error)
{
    m_errorBoxes.show(error);
}

void TForm1::showConnectionError(const Admin::ConnectionError &error)
{
    // Only the text is used; the kind of error makes no difference to the window.
    m_errorBoxes.show(error.text);
}
