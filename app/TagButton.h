#pragma once

#include <QPushButton>

// A push button that carries an integer of its own: the role buttons keep their
// role's on/off state in it.
class TagButton : public QPushButton
{
    Q_OBJECT
public:
    using QPushButton::QPushButton;

    int Tag = 0;
};
