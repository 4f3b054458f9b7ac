// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/WholeEditLimit.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDropEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QValidator>

#include <limits>

namespace Window {

namespace {

// Sees every edit: an Invalid verdict makes the field undo the whole edit
// that led to it. The field inserts the text first, though, at a cost that
// grows with its length (a 1 MiB paste stalls the window for about 100 ms).
class LengthValidator final : public QValidator
{
public:
    LengthValidator(int maximum, QObject *parent)
        : QValidator(parent)
        , m_maximum(maximum)
    {
    }

    State validate(QString &input, int &) const override { return input.size() > m_maximum ? Invalid : Acceptable; }

private:
    int m_maximum;
};

// Refuses the usual pastes (the clipboard's by key, the selection's by the
// middle button) and drops from elsewhere before the field inserts anything,
// so a huge one costs no more than a short one. Context-menu pastes, moves
// within the field and input methods are left to the validator.
class PasteGuard final : public QObject
{
public:
    PasteGuard(QLineEdit *edit, int maximum)
        : QObject(edit)
        , m_edit(edit)
        , m_maximum(maximum)
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_edit || m_edit->isReadOnly())
            return false;
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->matches(QKeySequence::Paste))
            return refused(QClipboard::Clipboard);
        if (event->type() == QEvent::MouseButtonRelease
            && static_cast<QMouseEvent *>(event)->button() == Qt::MiddleButton
            && QGuiApplication::clipboard()->supportsSelection())
            return refused(QClipboard::Selection);
        if (event->type() == QEvent::Drop)
            return refused(static_cast<QDropEvent *>(event));
        return false;
    }

private:
    bool refused(QClipboard::Mode mode)
    {
        const qsizetype pasted = QGuiApplication::clipboard()->text(mode).size();
        return refusedIfOver(m_edit->text().size() - m_edit->selectedText().size() + pasted);
    }

    bool refused(QDropEvent *drop)
    {
        if (drop->source() == m_edit || !drop->mimeData()->hasText())
            return false;
        if (!refusedIfOver(m_edit->text().size() + drop->mimeData()->text().size()))
            return false;
        drop->setDropAction(Qt::IgnoreAction);
        drop->accept();
        // Lets the field take down its drop marker, as for a drag that left.
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(m_edit, &leave);
        return true;
    }

    bool refusedIfOver(qsizetype length)
    {
        if (length <= m_maximum)
            return false;
        emit m_edit->inputRejected();
        return true;
    }

    QLineEdit *m_edit;
    int m_maximum;
};

}  // namespace

void refuseOverlongEdits(QLineEdit *edit, int maximum)
{
    // The validator must see the whole edit, so the field itself cuts nothing.
    edit->setMaxLength(std::numeric_limits<int>::max());
    edit->setValidator(new LengthValidator(maximum, edit));
    edit->installEventFilter(new PasteGuard(edit, maximum));
}

}  // namespace Window
