#pragma once

#include <QRect>
#include <QScrollBar>

// The chat area's scroll bar. Lines come every poll, and each changes its range: what
// is painted again is where its handle was and is now, not the whole bar, and nothing
// once the handle is at its least and follows the end, where it does not move a pixel.
class ChatScrollBar : public QScrollBar
{
    Q_OBJECT

public:
    explicit ChatScrollBar(Qt::Orientation orientation, QWidget *parent = nullptr);

    // Range and value set together (lines came, the view follows them) are judged
    // together at release, not each on its own.
    void hold();
    void release();

protected:
    void sliderChange(SliderChange change) override;
    void paintEvent(QPaintEvent *event) override;

private:
    struct Look
    {
        QRect handle;
        bool atMinimum = false;
        bool atMaximum = false;
        bool operator==(const Look &) const = default;
    };
    Look look() const;

    Look m_shown;
    bool m_painted = false;
    bool m_holding = false;
    bool m_changedWhileHeld = false;
};
