#pragma once

#include "chat/Clock.h"

namespace chat {

class SystemClock final : public Clock
{
public:
    QTime timeOfDay() const override { return QTime::currentTime(); }
};

} // namespace chat
