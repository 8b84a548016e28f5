#pragma once

#include "app/ErrorReporter.h"

class QWidget;

// Shows each error in its own stop box with one OK button, titled with the
// application title. The box does not block: timers and sockets go on while it is
// open, and a further error opens a further box.
class MessageBoxReporter : public ErrorReporter
{
public:
    explicit MessageBoxReporter(QWidget *parent = nullptr)
        : m_parent(parent)
    { }

protected:
    void show(const QString &text) override;

private:
    QWidget *m_parent;
};
