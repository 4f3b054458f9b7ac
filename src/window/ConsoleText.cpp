// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/ConsoleText.h"

#include "settings/WholeFile.h"

#include <QTextBlock>
#include <QTextDocument>

QByteArray Window::consoleFileText(const QTextDocument &document)
{
    QByteArray bytes;
    // An empty document still has one block, so without this check the loop would write a lone
    // line feed.
    if (document.isEmpty())
        return bytes;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        bytes += block.text().toUtf8();
        // text() leaves out the block separator; blocks "a" and "b" give four bytes, both lines
        // ended.
        bytes += '\n';
    }
    return bytes;
}

QString Window::saveConsoleText(const QTextDocument &document, const QString &path)
{
    return Settings::writeWholeFile(path, consoleFileText(document)) ? QString() : Settings::unableToWrite(path);
}
