// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFrame>
#include <QPointer>
#include <QTextCursor>
#include <QTextDocument>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace Window {

// Find in the console pane: a bar laid over the pane's bottom edge while it
// is open, and no part of the window before its first use. The search is
// incremental and ignores letter case unless "Match case" is on; Enter and F3
// go to the next match, Shift+Enter and Shift+F3 to the previous one, both
// round the end; Escape closes the bar and gives the focus back. The matches
// in view are highlighted, the current one brightest; when the bar closes it
// is left selected in the pane, so Ctrl+C there copies it.
class ConsoleFind final : public QFrame
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ConsoleFind)

public:
    explicit ConsoleFind(QPlainTextEdit *pane);
    ~ConsoleFind() override;

    // Shows the bar with the focus in its field, the pane's selection (when
    // it is one line) as the text to find.
    void open();
    void closeBar();
    void findNext();
    void findPrevious();

    // Runs `append`, which adds lines to the pane, without moving the view
    // while the bar is open: the match being looked at stays where it is,
    // even when the oldest lines make way for the new ones.
    void keepViewWhile(const std::function<void()> &append);

    QLineEdit *field() const;
    QTextCursor currentMatch() const;  // no selection: none
    QString status() const;            // "Not found", or empty

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void search(bool backward, bool fromMatchStart);
    void showMatch();
    void highlight();
    void place();
    QTextDocument::FindFlags flags() const;

    QPlainTextEdit *m_pane;
    QLineEdit *m_field;
    QLabel *m_status;
    QCheckBox *m_matchCase;
    QPointer<QWidget> m_focusBack;
    QTextCursor m_match;  // the current match, follows edits of the pane
    bool m_highlightPending = false;
};

}  // namespace Window
