#pragma once

#include <QIcon>
#include <QList>

// The two 16 x 16 person images of the user list: index 0 a client (red body),
// index 1 the host (white body). Drawn as vectors, so they stay crisp at any
// device pixel ratio.
class UserImages
{
public:
    enum Index { ClientImage = 0, HostImage = 1 };
    static constexpr int Size = 16;

    int count() const { return 2; }
    QIcon icon(int index) const;

    // One image drawn at the given device pixel ratio (Size * ratio pixels wide).
    static QPixmap draw(Index index, qreal devicePixelRatio);

private:
    mutable QList<QIcon> m_icons; // drawn on first use
};
