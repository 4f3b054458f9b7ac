#include "Unit1.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // The name outside the window (task bar, settings). No display name: on
    // X11 it would be appended to the caption "Vantor Admin 1.2".
    QApplication::setApplicationName(QStringLiteral("Vantor Admin"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/vantor-admin.png")));
    // Lets Wayland desktops match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.example.VantorAdmin"));

    Form1 = new TForm1;
    Form1->showAfterStartUpErrors();
    const int result = app.exec();
    // Destroying the window closes an open connection without the farewell.
    delete Form1;
    Form1 = nullptr;
    return result;
}
