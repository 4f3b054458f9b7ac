// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

class QTextDocument;

namespace Window {

// The console pane's text as a file: UTF-8, one line per server line (a
// long line that the pane wraps is still one), each ended by a line feed.
// An empty pane is an empty file.
QByteArray consoleFileText(const QTextDocument &document);

// Saves consoleFileText() at `path`, all of it or nothing, the way admin.ini
// is saved. The error text, naming the file, or an empty text.
QString saveConsoleText(const QTextDocument &document, const QString &path);

}  // namespace Window
