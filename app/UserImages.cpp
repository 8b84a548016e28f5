#include "app/UserImages.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

QIcon UserImages::icon(int index) const
{
    if (index < 0 || index >= count())
        return QIcon();
    // Drawn when the list first shows a user: a window that never joins a chat never
    // draws them.
    if (m_icons.isEmpty()) {
        for (Index image : { ClientImage, HostImage }) {
            QIcon drawn;
            for (qreal ratio : { 1.0, 2.0, 3.0 })
                drawn.addPixmap(draw(image, ratio));
            m_icons.append(drawn);
        }
    }
    return m_icons.at(index);
}

QPixmap UserImages::draw(Index index, qreal devicePixelRatio)
{
    const int pixels = qRound(Size * devicePixelRatio);
    QPixmap pixmap(pixels, pixels);
    pixmap.fill(Qt::transparent);
    pixmap.setDevicePixelRatio(devicePixelRatio);

    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QPen outline(QColor(48, 48, 48), 0.8);

    // Shoulders and body, cut flat where the band begins.
    QPainterPath body;
    body.addRoundedRect(QRectF(2.5, 9.0, 11.0, 8.0), 4.0, 4.0);
    QPainterPath above;
    above.addRect(QRectF(0, 0, Size, 13.5));
    body = body.intersected(above);
    p.setPen(outline);
    p.setBrush(index == HostImage ? QColor(255, 255, 255) : QColor(220, 30, 30));
    p.drawPath(body);

    // The dark grey band under the body.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(64, 64, 64));
    p.drawRoundedRect(QRectF(2.5, 13.5, 11.0, 2.0), 0.6, 0.6);

    // Head.
    const QRectF head(5.0, 1.0, 6.0, 7.0);
    p.setPen(outline);
    p.setBrush(QColor(250, 214, 170));
    p.drawEllipse(head);

    // Grey shade on the right of the figure.
    QPainterPath figure = body;
    figure.addEllipse(head);
    QPainterPath right;
    right.addRect(QRectF(9.5, 0, Size, Size));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(96, 96, 96, 90));
    p.drawPath(figure.intersected(right));
    return pixmap;
}
