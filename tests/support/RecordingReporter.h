#pragma once

#include "app/ErrorReporter.h"

#include <QStringList>

// Keeps every error text instead of showing a box.
class RecordingReporter : public ErrorReporter
{
public:
    QStringList texts;

protected:
    void show(const QString &text) override { texts.append(text); }
};
