// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/ConsoleFind.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QShortcut>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>

namespace {

// Matches highlighted at most: those in view, which a pane this size never
// holds more of. A one-letter search in a pane of wide lines stays cheap.
constexpr int MaxHighlights = 500;
constexpr int BarMargin = 2;
const QString NotFound = QStringLiteral("Not found");

// Readable on the pane's black: dim for the other matches, bright for the
// one being looked at.
const QColor OtherMatchBackground(0x60, 0x60, 0x00);
const QColor OtherMatchText(0xff, 0xff, 0xff);
const QColor CurrentMatchBackground(0xff, 0xff, 0x00);
const QColor CurrentMatchText(0x00, 0x00, 0x00);

// The window's colours, every role of them set, so that none comes down
// from the console's black and green.
QPalette windowColours(const QPalette &window)
{
    QPalette colours;
    for (int group = 0; group < QPalette::NColorGroups; ++group) {
        for (int role = 0; role < QPalette::NColorRoles; ++role) {
            const auto g = QPalette::ColorGroup(group);
            const auto r = QPalette::ColorRole(role);
            colours.setBrush(g, r, window.brush(g, r));
        }
    }
    return colours;
}

QToolButton *toolButton(QWidget *parent, const QString &name, const QString &tip)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

}  // namespace

namespace Window {

ConsoleFind::ConsoleFind(QPlainTextEdit *pane)
    : QFrame(pane)
    , m_pane(pane)
    , m_field(new QLineEdit(this))
    , m_status(new QLabel(this))
    , m_matchCase(new QCheckBox(QStringLiteral("Match case"), this))
{
    setObjectName(QStringLiteral("ConsoleFind"));
    setFrameShape(QFrame::Panel);
    setFrameShadow(QFrame::Raised);
    setPalette(windowColours(pane->parentWidget() ? pane->parentWidget()->palette() : QApplication::palette()));
    setAutoFillBackground(true);
    setFont(pane->font());

    m_field->setObjectName(QStringLiteral("FindText"));
    m_field->setAccessibleName(QStringLiteral("Find"));
    m_field->setPlaceholderText(QStringLiteral("Find"));
    m_field->setClearButtonEnabled(false);
    m_status->setObjectName(QStringLiteral("FindStatus"));
    m_status->setTextFormat(Qt::PlainText);
    m_matchCase->setObjectName(QStringLiteral("MatchCase"));
    m_matchCase->setFocusPolicy(Qt::NoFocus);

    QToolButton *previous = toolButton(this, QStringLiteral("FindPrevious"), QStringLiteral("Previous (Shift+F3)"));
    previous->setArrowType(Qt::UpArrow);
    QToolButton *next = toolButton(this, QStringLiteral("FindNext"), QStringLiteral("Next (F3)"));
    next->setArrowType(Qt::DownArrow);
    QToolButton *close = toolButton(this, QStringLiteral("FindClose"), QStringLiteral("Close (Escape)"));
    close->setText(QStringLiteral("\u00d7"));

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(BarMargin, BarMargin, BarMargin, BarMargin);
    row->setSpacing(BarMargin);
    row->addWidget(m_field, 1);
    row->addWidget(m_status);
    row->addWidget(previous);
    row->addWidget(next);
    row->addWidget(m_matchCase);
    row->addWidget(close);

    connect(m_field, &QLineEdit::textEdited, this, [this] { search(false, true); });
    connect(m_matchCase, &QCheckBox::toggled, this, [this] { search(false, true); });
    connect(previous, &QToolButton::clicked, this, &ConsoleFind::findPrevious);
    connect(next, &QToolButton::clicked, this, &ConsoleFind::findNext);
    connect(close, &QToolButton::clicked, this, &ConsoleFind::closeBar);
    // Only while the bar is shown: a hidden widget's shortcuts are off.
    auto *f3 = new QShortcut(QKeySequence(Qt::Key_F3), this, this, &ConsoleFind::findNext);
    f3->setContext(Qt::WindowShortcut);
    auto *shiftF3 = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3), this, this, &ConsoleFind::findPrevious);
    shiftF3->setContext(Qt::WindowShortcut);

    m_field->installEventFilter(this);
    m_pane->installEventFilter(this);
    connect(m_pane->verticalScrollBar(), &QScrollBar::valueChanged, this, &ConsoleFind::highlight);
    // Lines come in bursts; the highlights follow once per burst.
    connect(m_pane->document(), &QTextDocument::contentsChanged, this, [this] {
        if (!isVisible() || m_highlightPending)
            return;
        m_highlightPending = true;
        QTimer::singleShot(0, this, [this] {
            m_highlightPending = false;
            highlight();
        });
    });
    hide();
}

ConsoleFind::~ConsoleFind() = default;

QLineEdit *ConsoleFind::field() const
{
    return m_field;
}

QTextCursor ConsoleFind::currentMatch() const
{
    return m_match;
}

QString ConsoleFind::status() const
{
    return m_status->text();
}

void ConsoleFind::open()
{
    QWidget *focus = QApplication::focusWidget();
    if (focus && !isAncestorOf(focus))
        m_focusBack = focus;
    const QString selected = m_pane->textCursor().selectedText();
    const bool oneLine = !selected.isEmpty() && !selected.contains(QChar::ParagraphSeparator);
    if (!isVisible()) {
        // Scrolling past the end lets the last lines come up from under
        // the bar.
        m_pane->setCenterOnScroll(true);
        place();
        show();
        raise();
    }
    m_field->setFocus(Qt::ShortcutFocusReason);
    if (oneLine && selected != m_field->text()) {
        m_field->setText(selected);
        m_match = m_pane->textCursor();
        search(false, true);
    } else if (!m_field->text().isEmpty() && !m_match.hasSelection()) {
        search(false, true);
    } else {
        highlight();
    }
    m_field->selectAll();
}

void ConsoleFind::closeBar()
{
    if (!isVisible())
        return;
    hide();
    m_pane->setExtraSelections({});
    // The match found is what the operator goes back to: selected, so that
    // Ctrl+C in the pane copies it.
    if (m_match.hasSelection())
        m_pane->setTextCursor(m_match);
    m_pane->setCenterOnScroll(false);
    m_status->clear();
    QWidget *back = m_focusBack ? m_focusBack.data() : m_pane;
    back->setFocus(Qt::OtherFocusReason);
    m_focusBack.clear();
}

void ConsoleFind::findNext()
{
    search(false, false);
}

void ConsoleFind::findPrevious()
{
    search(true, false);
}

QTextDocument::FindFlags ConsoleFind::flags() const
{
    return m_matchCase->isChecked() ? QTextDocument::FindCaseSensitively : QTextDocument::FindFlags();
}

// fromMatchStart: the text to find changed, so the current match may grow
// where it stands; otherwise the search steps past it.
void ConsoleFind::search(bool backward, bool fromMatchStart)
{
    const QString text = m_field->text();
    QTextDocument *document = m_pane->document();
    if (text.isEmpty()) {
        m_match = QTextCursor();
        m_status->clear();
        highlight();
        return;
    }

    QTextCursor from;
    if (m_match.hasSelection()) {
        from = m_match;
        if (fromMatchStart)
            from.setPosition(m_match.selectionStart());
    } else {
        // Nothing found yet: start with what is in view.
        from = m_pane->cursorForPosition(QPoint(0, 0));
        from.movePosition(QTextCursor::StartOfBlock);
    }
    QTextDocument::FindFlags findFlags = flags();
    if (backward)
        findFlags |= QTextDocument::FindBackward;
    QTextCursor found = document->find(text, from, findFlags);
    if (found.isNull()) {
        // Round the end.
        QTextCursor edge(document);
        edge.movePosition(backward ? QTextCursor::End : QTextCursor::Start);
        found = document->find(text, edge, findFlags);
    }
    m_match = found;
    m_status->setText(found.isNull() ? NotFound : QString());
    showMatch();
}

void ConsoleFind::showMatch()
{
    if (m_match.hasSelection()) {
        // The caret goes to the match, unselected: the pane's selection
        // colour would hide the match's own.
        QTextCursor caret = m_match;
        caret.setPosition(m_match.selectionStart());
        m_pane->setTextCursor(caret);
        const QRect at = m_pane->cursorRect(m_match);
        const int visibleBottom = m_pane->viewport()->height() - (isVisible() ? height() : 0);
        if (at.top() < 0 || at.bottom() > visibleBottom)
            m_pane->centerCursor();
    }
    highlight();
}

void ConsoleFind::highlight()
{
    if (!isVisible())
        return;
    QList<QTextEdit::ExtraSelection> selections;
    const QString text = m_field->text();
    if (!text.isEmpty()) {
        const QRect view = m_pane->viewport()->rect();
        QTextCursor first = m_pane->cursorForPosition(view.topLeft());
        first.movePosition(QTextCursor::StartOfBlock);
        QTextCursor last = m_pane->cursorForPosition(view.bottomRight());
        last.movePosition(QTextCursor::EndOfBlock);
        QTextEdit::ExtraSelection other;
        other.format.setBackground(OtherMatchBackground);
        other.format.setForeground(OtherMatchText);
        QTextCursor at = first;
        while (selections.size() < MaxHighlights) {
            at = m_pane->document()->find(text, at, flags());
            if (at.isNull() || at.selectionEnd() > last.position())
                break;
            if (at.selectionStart() != m_match.selectionStart() || !m_match.hasSelection()) {
                other.cursor = at;
                selections.append(other);
            }
        }
    }
    if (m_match.hasSelection()) {
        QTextEdit::ExtraSelection current;
        current.format.setBackground(CurrentMatchBackground);
        current.format.setForeground(CurrentMatchText);
        current.cursor = m_match;
        selections.append(current);
    }
    m_pane->setExtraSelections(selections);
}

void ConsoleFind::keepViewWhile(const std::function<void()> &append)
{
    if (!isVisible()) {
        append();
        return;
    }
    QScrollBar *bar = m_pane->verticalScrollBar();
    // The top line in view, as a cursor that follows the text: when the
    // oldest lines are dropped, everything moves up by their lines.
    const QTextCursor top = m_pane->cursorForPosition(QPoint(0, 0));
    const int topLine = top.block().firstLineNumber();
    const int value = bar->value();
    append();
    bar->setValue(value + top.block().firstLineNumber() - topLine);
}

void ConsoleFind::place()
{
    const QRect view = m_pane->viewport()->geometry();
    const int height = sizeHint().height();
    setGeometry(view.left(), view.bottom() + 1 - height, view.width(), height);
}

bool ConsoleFind::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_pane && event->type() == QEvent::Resize && isVisible())
        place();
    // The operator may have clicked into the pane to read on; Escape there
    // still closes the bar.
    if (watched == m_pane && event->type() == QEvent::KeyPress && isVisible()
        && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        closeBar();
        return true;
    }
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            search(key->modifiers().testFlag(Qt::ShiftModifier), false);
            return true;
        case Qt::Key_Escape:
            closeBar();
            return true;
        default:
            break;
        }
    }
    return QFrame::eventFilter(watched, event);
}

}  // namespace Window
