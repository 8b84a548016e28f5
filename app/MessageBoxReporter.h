#pragma once

#include "app/ErrorReporter.h"
#include "app/StderrLimiter.h"
#include "texts/SteadyTimeline.h"

#include <QHash>
#include <QPointer>
#include <functional>
#include <memory>

class QMessageBox;
class QWidget;

// Shows each error in a stop box with one OK button, titled with the application
// title. The box does not block: timers and sockets go on while it is open. So that
// no peer can flood the screen, a text whose box is still open opens no second one,
// and no more than MaxOpenBoxes are open at once; an error not shown as a box goes,
// with its time, to the standard error stream instead, so that none is silent; that
// stream is bounded in turn (StderrLimiter).
class MessageBoxReporter : public ErrorReporter
{
public:
    static constexpr int MaxOpenBoxes = 3;
    // How far each further open box lies from the one before, down and right.
    static constexpr int BoxOffset = 32;

    explicit MessageBoxReporter(QWidget *parent = nullptr);

    // Where the errors not shown as a box go; the standard error stream unless a test
    // puts its own in.
    void setOverflow(std::function<void(const QString &line)> overflow);

protected:
    void show(const QString &text) override;

private:
    QWidget *m_parent;
    QHash<QString, QPointer<QMessageBox>> m_open;
    std::function<void(const QString &line)> m_overflow;
    std::shared_ptr<texts::SteadyTimeline> m_stderrTimeline
        = texts::SteadyTimeline::forThisThread();
    StderrLimiter m_stderr { *m_stderrTimeline };
};
