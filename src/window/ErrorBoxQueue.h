// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QString>

class QMessageBox;
class QWidget;

namespace Window {

// The console's error box: the program's name as caption, stop icon, OK only, the
// error's text as plain text with the full stop of Admin::errorBoxText().
//
// Boxes are opened without a nested event loop, so the timers and the socket
// go on while one is up. An error that comes while a box is open waits and
// is shown when that box has been closed, one box at a time; one that only
// repeats the newest box's text is dropped.
class ErrorBoxQueue final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ErrorBoxQueue)

public:
    // Boxes are window-modal to parent.
    explicit ErrorBoxQueue(QWidget *parent);
    ~ErrorBoxQueue() override;

    void show(const QString &error);

    QMessageBox *currentBox() const;  // the box that is up, if any
    qsizetype waiting() const;        // errors behind it
    bool idle() const;

signals:
    void shown(const QString &text);  // a box went up with this text
    void allClosed();                 // the last box has been closed, none waits

private:
    void openNext();
    void onFinished();

    QWidget *m_parent;
    QPointer<QMessageBox> m_box;
    // Not capped: every error comes from one operator action or from the end
    // of one connection, and a box blocks the window, so few can pile up.
    QQueue<QString> m_waiting;
};

}  // namespace Window
