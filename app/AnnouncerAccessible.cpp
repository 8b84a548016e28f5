/*
 * Gives Qt's accessibility layer an interface for Announcer whose name is read live from the
 * widget, so it is already the new text when present() shows it.
 */
#include "app/AnnouncerAccessible.h"

#include "app/Announcer.h"

AnnouncerAccessible::AnnouncerAccessible(Announcer *announcer)
    : QAccessibleWidget(announcer, QAccessible::Notification)
{ }

QAccessibleInterface *AnnouncerAccessible::create(const QString &className, QObject *object)
{
    auto *announcer = qobject_cast<Announcer *>(object);
    // Qt also offers the names of base classes; only Announcer's own is answered.
    if (announcer && className == QLatin1String(Announcer::staticMetaObject.className()))
        return new AnnouncerAccessible(announcer);
    return nullptr;
}

QString AnnouncerAccessible::text(QAccessible::Text kind) const
{
    if (kind == QAccessible::Name)
        return static_cast<const Announcer *>(object())->text();
    return QAccessibleWidget::text(kind);
}

QAccessible::State AnnouncerAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    state.focusable = false;
    return state;
}
