#include "app/ChatScrollBar.h"

#include <QStyle>
#include <QStyleOptionSlider>
#include <utility>

ChatScrollBar::ChatScrollBar(Qt::Orientation orientation, QWidget *parent)
    : QScrollBar(orientation, parent)
{ }

void ChatScrollBar::hold()
{
    m_holding = true;
}

void ChatScrollBar::release()
{
    m_holding = false;
    if (std::exchange(m_changedWhileHeld, false))
        sliderChange(SliderValueChange);
}

void ChatScrollBar::sliderChange(SliderChange change)
{
    if (m_holding) {
        m_changedWhileHeld = true;
        return;
    }
    // What a style draws of a scroll bar follows from where its handle is and whether
    // it is at an end; the rest (hover, press, size) brings its own repaint. A bar that
    // shows itself only when it moves is left to do so.
    const Look now = look();
    if (!m_painted || now.atMinimum != m_shown.atMinimum || now.atMaximum != m_shown.atMaximum
        || style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, this)) {
        QScrollBar::sliderChange(change);
        return;
    }
    // Only the handle moved or changed its size: the groove around stays as it is, and
    // so does what is painted of it; an edge's shadow is painted with the handle.
    if (now.handle != m_shown.handle)
        update((now.handle | m_shown.handle).adjusted(-2, -2, 2, 2));
}

void ChatScrollBar::paintEvent(QPaintEvent *event)
{
    m_shown = look();
    m_painted = true;
    QScrollBar::paintEvent(event);
}

ChatScrollBar::Look ChatScrollBar::look() const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    return Look { style()->subControlRect(
                      QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
        value() == minimum(), value() == maximum() };
}
