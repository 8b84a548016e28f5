#pragma once

#include <QAccessible>
#include <QString>
#include <vector>

class QObject;

// What a screen reader is told of one object while this lives: Qt's accessibility
// is switched on as a platform bridge switches it on when a reader starts, and every
// event about the object is kept, with what it carries.
class ReaderEvents
{
public:
    struct Event
    {
        QAccessible::Event type;
        int cursor = -1;
        int selectionStart = -1;
        int selectionEnd = -1;
        // Where text came in or went, and that text.
        int changeAt = -1;
        QString text;
        bool operator==(const Event &) const = default;
    };

    explicit ReaderEvents(QObject *object);
    ~ReaderEvents();
    ReaderEvents(const ReaderEvents &) = delete;
    ReaderEvents &operator=(const ReaderEvents &) = delete;

    std::vector<Event> events;
    // Only the events of one type.
    std::vector<Event> of(QAccessible::Event type) const;

private:
    static void record(QAccessibleEvent *event);

    QObject *m_object;
    QAccessible::UpdateHandler m_previous;
};
