// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "admin/AdminClient.h"
#include "admin/AdminConnection.h"
#include "admin/AdminView.h"
#include "admin/RefreshBlock.h"
#include "window/CommandHistory.h"
#include "window/ErrorBoxQueue.h"

#include <QByteArray>
#include <QMenu>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <memory>

class QAction;
class QShortcut;
class QCloseEvent;
class QKeyEvent;
class QLabel;
class QLineEdit;

namespace Ui {
class TForm1;
}

namespace Window {
class ConsoleFind;
}

// The console's one window: every control, the TCP client, the two timers and
// the player menu, with one handler per event. The handlers stay thin; the
// connection logic lives in admin/, the settings file in settings/.
//
// The controls, the handlers and the globals below (RefreshBlock,
// LastCommand) keep the names the console's design gives them (Client,
// Timer, Kick1, ConnectClick ...), so they carry no m_; `ui` is Designer's
// usual name. Everything else the window keeps is m_-prefixed.
class TForm1 final : public QWidget, private Admin::AdminView
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TForm1)

public:
    static constexpr int PollInterval = 500;      // ms, the tick that reads the server's lines
    static constexpr int RefreshInterval = 5000;  // ms, the automatic refresh
    // Lines the console pane keeps; beyond it the oldest go first, so a
    // long run costs bounded memory.
    static constexpr int ConsoleCapacity = 100000;
    // The longest text the command line takes. Each edit re-lays out the
    // whole line, which at a megabyte stalls the window for half a second;
    // a longer paste is refused whole, with a box, never cut.
    static constexpr int CommandMaxLength = 32767;

    // settingsPath: where admin.ini is read and written; empty for the usual
    // place, computed anew at each load and save.
    explicit TForm1(const QString &settingsPath = QString(), QWidget *parent = nullptr);
    ~TForm1() override;

    // Shows the window, but only once the operator has dismissed the error
    // boxes of its creation (an unreadable admin.ini): they are part of the
    // start-up, not of the running window.
    void showAfterStartUpErrors();

    void FormCreate();
    void FormClose(QCloseEvent &event);
    void ConnectClick();
    void ClientConnected();
    void ClientDisconnected();
    void TimerTimer();
    void CmdKeyPress(QChar &Key);
    void ExitButtonClick();
    void RefreshClick();
    void ShutdownClick();
    void PlayerListMouseDown(Qt::MouseButton Button);
    void Kick1Click();
    void Ban1Click();
    void Admin1Click();
    void RefreshTimerTimer();

    // Helpers beyond the design, made on first use so that the window is as
    // designed until then: find in the console pane (Ctrl+F), the pane's
    // menu with "Save As…", and Ctrl+C in the player list.
    void MemoFind();
    void MemoContextPopup(const QPoint &pos);
    void MemoSaveAsClick();
    // The pane's text into the file at `path`; an error box when that fails.
    bool SaveConsole(const QString &path);
    void PlayerListCopy();

    void LoadConfig(const QString &FileName);
    // The error text, or an empty text when both values were written.
    [[nodiscard]] QString SaveConfig(const QString &FileName);

    QString settingsPath() const;
    Window::ErrorBoxQueue &errorBoxes();
    Window::ConsoleFind *consoleFind() const;  // null until the first Ctrl+F

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // AdminView
    QString hostText() const override;
    QString portText() const override;
    QString passText() const override;
    void appendConsoleLine(const QString &line) override;
    void setConnectCaption(const QString &caption) override;
    void setRefreshEnabled(bool enabled) override;
    void setShutdownEnabled(bool enabled) override;
    void applyBlock(const Admin::DecodedBlock &block) override;
    void showError(const QString &error) override;
    void showConnectionError(const Admin::ConnectionError &error) override;

    void setUpWindow();
    void setUpPlayerList();
    void setUpPlayerPopup();
    void fitCaptions();
    void setLabelText(QLabel *label, const QString &text);
    void keepOnOneLine(QLineEdit *edit);
    void playerCommand(const QByteArray &prefix);
    int selectedRow() const;
    void popUpPlayerMenu(const QPoint &globalPos);
    void popUpPlayerMenuAtSelection();
    bool cmdKeyEvent(QKeyEvent *event);
    void onErrorBoxesClosed();

    std::unique_ptr<Ui::TForm1> ui;
    QString m_settingsPath;
    Admin::AdminClient Client;
    Admin::AdminConnection m_connection;
    QTimer Timer;
    QTimer RefreshTimer;
    QMenu PlayerPopup;
    QAction *Kick1 = nullptr;
    QAction *Ban1 = nullptr;
    QAction *Admin1 = nullptr;
    Window::ErrorBoxQueue m_errorBoxes;
    Window::CommandHistory m_history;
    Window::ConsoleFind *m_find = nullptr;
    // Set when a close has shown its failed save; the next close goes through.
    bool m_closeAfterErrorBox = false;
};

extern TForm1 *Form1;
// The last status block read, 1188 zero bytes until the first one.
extern TRefreshBlock RefreshBlock;
// What the most recent completed Enter took from the command line.
extern QString LastCommand;
