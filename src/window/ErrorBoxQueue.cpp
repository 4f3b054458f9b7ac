// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/ErrorBoxQueue.h"

#include "admin/ErrorText.h"
#include "version.h"

#include <QMessageBox>
#include <QWidget>

namespace Window {

ErrorBoxQueue::ErrorBoxQueue(QWidget *parent)
    : QObject(parent)
    , m_parent(parent)
{
}

ErrorBoxQueue::~ErrorBoxQueue()
{
    delete m_box;
}

QMessageBox *ErrorBoxQueue::currentBox() const
{
    return m_box;
}

qsizetype ErrorBoxQueue::waiting() const
{
    return m_waiting.size();
}

bool ErrorBoxQueue::idle() const
{
    return !m_box && m_waiting.isEmpty();
}

void ErrorBoxQueue::show(const QString &error)
{
    const QString text = Admin::errorBoxText(error);
    // A box that says what the newest one already says tells nothing new, and
    // a server that repeats a fault must not pile boxes up behind it.
    const QString newest = !m_waiting.isEmpty() ? m_waiting.last() : m_box ? m_box->text() : QString();
    if (text == newest)
        return;
    m_waiting.enqueue(text);
    if (!m_box)
        openNext();
}

void ErrorBoxQueue::openNext()
{
    if (m_waiting.isEmpty())
        return;
    const QString text = m_waiting.dequeue();
    auto *box =
        new QMessageBox(QMessageBox::Critical, QString::fromUtf8(AppInfo::Name), text, QMessageBox::Ok, m_parent);
    // Server and file texts are shown as they are, never as markup.
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    m_box = box;
    connect(box, &QDialog::finished, this, &ErrorBoxQueue::onFinished);
    box->open();
    emit shown(text);
}

void ErrorBoxQueue::onFinished()
{
    m_box = nullptr;
    if (m_waiting.isEmpty())
        emit allClosed();
    else
        openNext();
}

}  // namespace Window
