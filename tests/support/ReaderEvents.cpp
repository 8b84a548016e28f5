/*
 * Records the accessibility events Qt sends about one object. Qt's update handler is a plain
 * function with no context, so the constructor publishes the recorder through a file-wide pointer
 * before it installs the handler and switches accessibility on; the destructor undoes this in
 * reverse order. Only one recorder may live at a time, since they would share that pointer.
 */
#include "support/ReaderEvents.h"

#include <QtGui/private/qguiapplication_p.h>
#include <QtGui/qpa/qplatformaccessibility.h>
#include <QtGui/qpa/qplatformintegration.h>
#include <algorithm>

namespace {

ReaderEvents *current = nullptr;

void setActive(bool active)
{
    // A platform without accessibility support gives null here, and nothing is switched.
    if (QPlatformAccessibility *platform
        = QGuiApplicationPrivate::platformIntegration()->accessibility())
        platform->setActive(active);
}

} // namespace

ReaderEvents::ReaderEvents(QObject *object)
    : m_object(object)
{
    current = this;
    m_previous = QAccessible::installUpdateHandler(&ReaderEvents::record);
    setActive(true);
}

ReaderEvents::~ReaderEvents()
{
    setActive(false);
    QAccessible::installUpdateHandler(m_previous);
    current = nullptr;
}

std::vector<ReaderEvents::Event> ReaderEvents::of(QAccessible::Event type) const
{
    std::vector<Event> found;
    std::copy_if(events.begin(), events.end(), std::back_inserter(found),
        [type](const Event &event) { return event.type == type; });
    return found;
}

void ReaderEvents::record(QAccessibleEvent *event)
{
    if (!current || event->object() != current->m_object)
        return;
    Event entry { event->type(), -1, -1, -1, -1, QString() };
    // The casts do not exclude each other: Qt's selection, insert and remove events derive from
    // the cursor event, so their entries carry a cursor position too. What an event lacks stays
    // -1.
    if (auto *cursor = dynamic_cast<QAccessibleTextCursorEvent *>(event))
        entry.cursor = cursor->cursorPosition();
    if (auto *selection = dynamic_cast<QAccessibleTextSelectionEvent *>(event)) {
        entry.selectionStart = selection->selectionStart();
        entry.selectionEnd = selection->selectionEnd();
    }
    if (auto *inserted = dynamic_cast<QAccessibleTextInsertEvent *>(event)) {
        entry.changeAt = inserted->changePosition();
        entry.text = inserted->textInserted();
    }
    if (auto *removed = dynamic_cast<QAccessibleTextRemoveEvent *>(event)) {
        entry.changeAt = removed->changePosition();
        entry.text = removed->textRemoved();
    }
    current->events.push_back(entry);
}
