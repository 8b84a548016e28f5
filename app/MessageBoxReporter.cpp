#include "app/MessageBoxReporter.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QMessageBox>

MessageBoxReporter::MessageBoxReporter(QWidget *parent)
    : m_parent(parent)
    , m_overflow([this](const QString &line) { m_stderr.add(line); })
{ }

void MessageBoxReporter::setOverflow(std::function<void(const QString &)> overflow)
{
    m_overflow = std::move(overflow);
}

void MessageBoxReporter::show(const QString &text)
{
    for (auto it = m_open.begin(); it != m_open.end();)
        it = it.value().isNull() ? m_open.erase(it) : std::next(it);
    if (m_open.contains(text) || m_open.size() >= MaxOpenBoxes) {
        m_overflow(QDateTime::currentDateTime().toString(Qt::ISODateWithMs) + u' '
            + QGuiApplication::applicationDisplayName() + QStringLiteral(": ") + text);
        return;
    }
    auto *box = new QMessageBox(QMessageBox::Critical, QGuiApplication::applicationDisplayName(),
        text, QMessageBox::Ok, m_parent);
    // Messages can carry text from the network or the user: never rich text.
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::ApplicationModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Each box opened while others are open lies a title bar's height lower and further
    // right than the one before, so that they are seen as several.
    const int shift = BoxOffset * int(m_open.size());
    m_open.insert(text, box);
    box->show();
    if (shift > 0)
        box->move(box->pos() + QPoint(shift, shift));
}
