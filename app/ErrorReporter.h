#pragma once

#include <QString>

// The one way errors reach the user. report() applies the rule of the original
// program's message boxes (a full stop is added when the message ends in a character
// above "."), then show() puts the text in front of the user.
class ErrorReporter
{
public:
    virtual ~ErrorReporter() = default;

    void report(const QString &message) { show(boxText(message)); }

    static QString boxText(const QString &message);

protected:
    virtual void show(const QString &text) = 0;
};
