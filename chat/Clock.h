#pragma once

#include <QTime>

namespace chat {

// Where the roles read the time of day: the system's in the program, a hand-set one in
// tests. Waits and gaps read the timeline instead.
class Clock
{
public:
    virtual ~Clock() = default;

    // The local time of day, for the chat lines.
    virtual QTime timeOfDay() const = 0;
};

} // namespace chat
