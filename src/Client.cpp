// SPDX-License-Identifier: GPL-3.0-or-later
#include "Unit1.h"
#include "admin/Secret.h"
#include "version.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // The password typed into the window stays in memory for reconnecting.
    Admin::keepOutOfCoreDumps();
    QApplication app(argc, argv);
    // The name outside the window (task bar, settings). No display name: on
    // X11 it would be appended to the window's caption, which names the
    // program already.
    QApplication::setApplicationName(QString::fromUtf8(AppInfo::Name));
    // Lets Wayland desktops match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(QString::fromUtf8(AppInfo::AppId));

    Form1 = new TForm1;
    Form1->showAfterStartUpErrors();
    const int result = app.exec();
    // Destroying the window closes an open connection without the farewell.
    delete Form1;
    Form1 = nullptr;
    return result;
}
