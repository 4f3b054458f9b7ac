// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Unit1.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class QPlainTextEdit;
class QTreeWidget;

namespace TestSupport {

// The window's child of that type and name. A missing one ends the run: every
// test after it would only fail for the same reason.
template <typename T>
T *control(const QWidget &window, const QString &name)
{
    T *widget = window.findChild<T *>(name);
    if (!widget)
        qFatal("no %s named %s in the window", T::staticMetaObject.className(), qPrintable(name));
    return widget;
}

// The main window with its settings file in a scratch directory of its own.
// It is not shown: a test shows it when it needs to.
class ConsoleWindow final
{
    Q_DISABLE_COPY_MOVE(ConsoleWindow)

public:
    // settingsName: the settings file's path inside the scratch directory.
    explicit ConsoleWindow(const QString &settingsName = QStringLiteral("admin.ini"));
    ~ConsoleWindow();

    bool isValid() const;  // the scratch directory was made
    QString settingsPath() const;

    TForm1 &form();
    // Destroys the window; the scratch directory stays, to look at what it left.
    void destroyForm();

    template <typename T>
    T *control(const QString &name)
    {
        return TestSupport::control<T>(form(), name);
    }

    Admin::AdminClient *client();
    QPlainTextEdit *memo();
    QStringList memoLines();  // as shown, one a line; an empty pane has none
    QTreeWidget *players();
    QString label(const QString &name);

    // Online: Connect reads Disconnect, Refresh and Shutdown are enabled.
    // Offline: the opposite on all three.
    bool onlineLook();
    bool offlineLook();

    // Types 127.0.0.1, the port and the password into their fields.
    void aimAt(quint16 port, const QString &password);

private:
    QTemporaryDir m_settings;
    QString m_settingsPath;
    std::unique_ptr<TForm1> m_form;
};

}  // namespace TestSupport
