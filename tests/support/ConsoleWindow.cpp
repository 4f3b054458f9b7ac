// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/ConsoleWindow.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTreeWidget>

namespace TestSupport {

// Builds the real window on a settings path in a scratch directory and reaches its controls by
// object name. The directory is declared before the path and the window, so it exists when they
// are made. Every control lookup goes through form(), so none may follow destroyForm().
ConsoleWindow::ConsoleWindow(const QString &settingsName)
    : m_settingsPath(m_settings.filePath(settingsName))
    , m_form(std::make_unique<TForm1>(m_settingsPath))
{
}

// Members go in reverse order: the window first, while its settings directory still exists, then
// the directory.
ConsoleWindow::~ConsoleWindow() = default;

bool ConsoleWindow::isValid() const
{
    return m_settings.isValid();
}

QString ConsoleWindow::settingsPath() const
{
    return m_settingsPath;
}

TForm1 &ConsoleWindow::form()
{
    // Ends the run with a clear message instead of dereferencing a null pointer.
    if (!m_form)
        qFatal("ConsoleWindow: the window was destroyed");
    return *m_form;
}

void ConsoleWindow::destroyForm()
{
    // settingsPath() stays usable afterwards, so a test can read the file the window left.
    m_form.reset();
}

Admin::AdminClient *ConsoleWindow::client()
{
    return control<Admin::AdminClient>(QStringLiteral("Client"));
}

QPlainTextEdit *ConsoleWindow::memo()
{
    return control<QPlainTextEdit>(QStringLiteral("Memo"));
}

QStringList ConsoleWindow::memoLines()
{
    QStringList lines;
    for (QTextBlock block = memo()->document()->begin(); block.isValid(); block = block.next())
        lines << block.text();
    // Only a single empty block counts as empty; a pane with two empty lines still gives two.
    if (lines == QStringList{QString()})
        lines.clear();  // an empty pane still has its one empty block
    return lines;
}

QTreeWidget *ConsoleWindow::players()
{
    return control<QTreeWidget>(QStringLiteral("PlayerList"));
}

QString ConsoleWindow::label(const QString &name)
{
    return control<QLabel>(name)->text();
}

bool ConsoleWindow::onlineLook()
{
    // "Connect" here is the button's object name, which stays the same while its caption changes
    // to "Disconnect".
    return control<QPushButton>(QStringLiteral("Connect"))->text() == QStringLiteral("Disconnect")
        && control<QPushButton>(QStringLiteral("Refresh"))->isEnabled()
        && control<QPushButton>(QStringLiteral("Shutdown"))->isEnabled();
}

bool ConsoleWindow::offlineLook()
{
    return control<QPushButton>(QStringLiteral("Connect"))->text() == QStringLiteral("Connect")
        && !control<QPushButton>(QStringLiteral("Refresh"))->isEnabled()
        && !control<QPushButton>(QStringLiteral("Shutdown"))->isEnabled();
}

void ConsoleWindow::aimAt(quint16 port, const QString &password)
{
    // Only fills in the fields; the test still has to click Connect.
    control<QLineEdit>(QStringLiteral("Host"))->setText(QStringLiteral("127.0.0.1"));
    control<QLineEdit>(QStringLiteral("Port"))->setText(QString::number(port));
    control<QLineEdit>(QStringLiteral("Pass"))->setText(password);
}

}  // namespace TestSupport
