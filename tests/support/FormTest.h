#pragma once

#include "app/MainUnit.h"
#include "support/RecordingReporter.h"

#include <QObject>
#include <QStringList>
#include <memory>

// The base of the suites that drive a real chat window: before every test a new window,
// shown, whose errors are recorded instead of shown in boxes; after it, none.
class FormTest : public QObject
{
    Q_OBJECT
protected:
    // What a suite adds to the new window before each test.
    virtual void prepare() { }

    // The chat area's lines.
    QStringList log() const;

    std::unique_ptr<TForm1> form;
    RecordingReporter errors;

private Q_SLOTS:
    void init();
    void cleanup();
};
