#pragma once

#include <QString>

// The one way errors reach the user. report() words the box text (a full stop is
// added when the message ends in a character above ".", so "... value" and "... 111"
// end in one while "... on API 'send'" stays as it is), then show() puts it in front
// of the user.
class ErrorReporter
{
public:
    virtual ~ErrorReporter() = default;

    void report(const QString &message) { show(boxText(message)); }

    static QString boxText(const QString &message);

protected:
    virtual void show(const QString &text) = 0;
};
